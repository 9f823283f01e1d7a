#include "services/world_services.h"
#include "common/names.h"

#include "calls/call_log.h"
#include "module/module_image.h"
#include "services/service_context.h"
#include "world/simulated_world.h"

namespace host {

void WorldServices::toggle_panel_window(uint32_t window) {
    bool open = context_.world().windows.toggle(window);
    context_.log_service("toggle_panel_window", {window},
                         "window " + std::to_string(window) + " toggled (now " +
                             (open ? "open" : "closed") + ")");
}

void WorldServices::lookup_named_variable(ModuleVariable* variable, const char* name) {
    const ModuleImage& image = context_.image();
    if (!image.writable(variable, sizeof(ModuleVariable)) || !image.readable(name, 1)) {
        context_.log_service("lookup_named_variable", {word(variable), word(name)});
        context_.fault("lookup_named_variable got a record or name outside the module's data");
        return;
    }
    std::string text;
    for (const char* p = name; image.readable(p) && *p && text.size() < 256; ++p)
        text += *p;
    names_looked_up_.insert(text);
    uint32_t* cell = context_.world().named.cell(text);
    variable->value_pointer = cell;
    context_.log_service("lookup_named_variable", {word(variable), word(name)},
                         "\"" + text + "\" " + (cell ? "found" : "not published"));
}

} // namespace host
