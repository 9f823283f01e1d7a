// The PanelServices table a host stores into a module's ImportTable. Each
// slot a module may call leads, through one stdcall entry, to the handler
// whose call into its module is in progress on this thread; every other
// slot, and a span of words past the table's end, traps, and so does every
// slot of a table that has been replaced.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/elements.h"
#include "framework/mouse_rects.h"

namespace host {

// What a module's service calls reach: the bodies of the slots it may call.
class ServiceHandler {
  public:
    virtual ~ServiceHandler() = default;
    virtual void query_element_list(ElementHeader* root) = 0;
    virtual void install_element_list(ElementHeader* root, uint32_t install_value) = 0;
    virtual void initialize_element_list(ElementHeader* root) = 0;
    virtual void update_element_list(ElementHeader* root) = 0;
    virtual void generate_element_list(ElementHeader* root, uint32_t generate_value) = 0;
    virtual void plot_element_list(ElementHeader* root) = 0;
    virtual void kill_element_list(ElementHeader* root) = 0;
    virtual void install_mouse_rects(MouseRect* first, GaugeHeader* header,
                                     uint32_t* image_word_1) = 0;
    virtual void register_mouse_rects(MouseRect* first, GaugeHeader* header) = 0;
    virtual void unregister_mouse_rects(MouseRect* first, GaugeHeader* header) = 0;
    virtual void toggle_panel_window(uint32_t window) = 0;
    virtual void lookup_named_variable(ModuleVariable* variable, const char* name) = 0;
    // A call of a trapping slot.
    virtual void fault(const std::string& what) = 0;
};

// While it lives, `handler` serves the services called on this thread: a
// host makes one around each call into its module.
class ServingScope {
  public:
    explicit ServingScope(ServiceHandler& handler);
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

  private:
    ServiceHandler* outer_;
    unsigned long outer_thread_;
};

// Two tables in turn: the one replaced traps until it is live again, so a
// module that kept the old address is caught, and a long run allocates nothing.
class ServiceTables {
  public:
    static constexpr int slots = 64;          // the simulator's table
    static constexpr int trapped_words = 256; // its slots and the words after it

    ServiceTables();
    PanelServices* live() const;
    void replace();

  private:
    using Table = std::array<void*, trapped_words>;
    std::array<std::unique_ptr<Table>, 2> tables_;
    int live_ = 0;
};

} // namespace host
