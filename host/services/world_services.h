// The services through which a gauge reaches the world around it:
// toggle_panel_window and lookup_named_variable.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "framework/elements.h"

namespace host {

class ServiceContext;

class WorldServices {
  public:
    explicit WorldServices(ServiceContext& context) : context_(context) {}

    void toggle_panel_window(uint32_t window);
    void lookup_named_variable(ModuleVariable* variable, const char* name);

    // Every name the gauge has looked up so far.
    const std::set<std::string>& names_looked_up() const { return names_looked_up_; }

  private:
    ServiceContext& context_;
    std::set<std::string> names_looked_up_;
};

} // namespace host
