// The simulator's side of a gauge's mouse rectangles: the list installed,
// registered and unregistered, checked at each step, and the click areas it
// holds while registered.
#pragma once

#include <vector>

#include "framework/mouse_rects.h"

namespace host {

class ElementServices;
class ServiceContext;

class MouseServices {
  public:
    MouseServices(ServiceContext& context, const ElementServices& elements)
        : context_(context), elements_(elements) {}

    void install_mouse_rects(MouseRect* first, GaugeHeader* header, uint32_t* image_word_1);
    void register_mouse_rects(MouseRect* first, GaugeHeader* header);
    void unregister_mouse_rects(MouseRect* first, GaugeHeader* header);

    // The registered list's first record, or null.
    const MouseRect* registered() const { return registered_; }
    // Its child areas, as checked at registration.
    const std::vector<MouseRect*>& areas() const { return areas_; }

  private:
    ServiceContext& context_;
    const ElementServices& elements_;
    MouseRect* installed_ = nullptr;
    MouseRect* registered_ = nullptr;
    GaugeHeader* registered_header_ = nullptr;
    std::vector<MouseRect*> areas_;
};

} // namespace host
