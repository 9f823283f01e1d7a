/*
 * Serves window toggles and named variable lookups, and keeps count of how the gauge uses the
 * variables it looked up. A lookup points the module's record straight at the world's cell, so
 * later writes bypass the host; they are found by comparing cells around a module call, with
 * module_call_begins before it and module_call_ended after.
 */
#include "services/world_services.h"

#include <algorithm>

#include "common/names.h"

#include "calls/call_log.h"
#include "module/gauge_records.h"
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
    // The whole record must be writable because its value_pointer is set below; the name's length
    // is unknown here, so its later bytes are checked one by one as they are read.
    if (!image.writable(variable, sizeof(ModuleVariable)) || !image.readable(name, 1)) {
        context_.log_service("lookup_named_variable", {word(variable), word(name)});
        context_.fault("lookup_named_variable got a record or name outside the module's data");
        return;
    }
    std::string text;
    const char* p = name;
    // Runs to one character past the limit, so a name of exactly the longest length passes and a
    // longer one is told apart without reading all of it.
    for (; image.readable(p) && *p && text.size() <= longest_variable_name; ++p)
        text += *p;
    if (text.size() > longest_variable_name) {
        context_.log_service("lookup_named_variable", {word(variable), word(name)});
        context_.fault("lookup_named_variable got a name longer than " +
                       std::to_string(longest_variable_name) + " characters (\"" +
                       printable(text.substr(0, 40)) + "...\"), past what panelhost reads");
        return;
    }
    names_looked_up_.insert(text);
    uint32_t* cell = context_.world().named.cell(text);
    variable->value_pointer = cell;
    auto use = std::find_if(uses_.begin(), uses_.end(),
                            [&](const NamedVariableUse& u) { return u.name == text; });
    if (use == uses_.end())
        use = uses_.insert(uses_.end(), NamedVariableUse{text});
    ++use->lookups;
    // Tells of the latest lookup, while `cell` keeps the last one found. The value is taken here
    // because a cell first found during a call had no part in module_call_begins.
    use->found = cell != nullptr;
    if (cell) {
        use->cell = cell;
        use->before = *cell;
    }
    context_.log_service("lookup_named_variable", {word(variable), word(name)},
                         "\"" + text + "\" " + (cell ? "found" : "not published"));
}

void WorldServices::module_call_begins() {
    for (NamedVariableUse& use : uses_)
        if (use.cell)
            use.before = *use.cell;
}

// Compares values, so it counts calls that changed a cell, not single stores: from 5, writing 7
// and then 9 gives one write of 5 to 9, and writing 7 and then 5 gives none.
std::vector<NamedVariableWrite> WorldServices::module_call_ended() {
    std::vector<NamedVariableWrite> writes;
    for (NamedVariableUse& use : uses_)
        if (use.cell && *use.cell != use.before) {
            ++use.writes;
            writes.push_back({use.name, use.before, *use.cell});
            use.before = *use.cell;
        }
    return writes;
}

std::vector<std::string> describe_named_variable_uses(const std::vector<NamedVariableUse>& uses) {
    auto times = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); };
    std::vector<std::string> lines;
    for (const NamedVariableUse& use : uses) {
        std::string line = use.name + ": looked up " + times(use.lookups) + ", " +
                           (use.found ? "found" : "not published at the last lookup");
        // A counted write implies a cell, as module_call_ended skips uses without one.
        if (use.writes)
            line += ", written by " + std::to_string(use.writes) + " of the gauge's calls, now " +
                    std::to_string(*use.cell);
        else if (use.cell)
            line += ", not written, now " + std::to_string(*use.cell);
        lines.push_back(line);
    }
    return lines;
}

} // namespace host
