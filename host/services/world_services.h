// The services through which a gauge reaches the world around it:
// toggle_panel_window and lookup_named_variable, and what the gauge does
// with the named variables it looks up.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "framework/elements.h"

namespace host {

class ServiceContext;

// A named variable as one gauge uses it. The gauge reads and writes the
// cell where it lies, so a read leaves no trace; a write shows as a value
// that changed while one of the gauge's calls ran.
struct NamedVariableUse {
    std::string name;
    uint32_t lookups = 0;
    bool found = false;       // by the last lookup
    uint32_t* cell = nullptr; // what the last lookup that found it handed over
    uint64_t writes = 0;      // the gauge's calls that changed the value
    uint32_t before = 0;      // the value as the call now running began
};

// One write, as the call that made it ended.
struct NamedVariableWrite {
    std::string name;
    uint32_t was, now;
};

class WorldServices {
  public:
    explicit WorldServices(ServiceContext& context) : context_(context) {}

    void toggle_panel_window(uint32_t window);
    void lookup_named_variable(ModuleVariable* variable, const char* name);

    // Every name the gauge has looked up so far.
    const std::set<std::string>& names_looked_up() const { return names_looked_up_; }
    // The same, in the order of their first lookup, with what became of them.
    const std::vector<NamedVariableUse>& named_variable_uses() const { return uses_; }

    // Around each call of the host's into the module (not the value
    // callbacks it makes from inside one): what the call wrote.
    void module_call_begins();
    std::vector<NamedVariableWrite> module_call_ended();

  private:
    ServiceContext& context_;
    std::set<std::string> names_looked_up_;
    std::vector<NamedVariableUse> uses_;
};

// "TARVELLO_FLY_HOLDING: looked up 1 time, found, not written" and so on,
// one line for each name the gauge looked up.
std::vector<std::string> describe_named_variable_uses(const std::vector<NamedVariableUse>& uses);

} // namespace host
