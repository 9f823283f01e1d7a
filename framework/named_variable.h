// Named variables: 32-bit cells that an add-on publishes under a name, found
// through the lookup_named_variable service and then read and written where
// they lie.
#pragma once

#include "elements.h"

// The cell the last lookup into `variable` found, or nullptr. The add-on
// reads and writes the cell from its own side, so every access through the
// pointer is a real 32-bit read or write.
inline volatile uint32_t* named_cell(const ModuleVariable& variable) {
    return static_cast<volatile uint32_t*>(variable.value_pointer);
}

// Looks `name` up into `variable` and returns the cell, or nullptr while the
// name is not published. The record's pointer is cleared first: whether the
// simulator clears it for a name that is not published is not known, and a
// name withdrawn since the last lookup must not leave its old cell to be
// written through. `name` must lie in module data, like the gauge's name:
// the module has no read-only section. A found cell stays valid while the
// add-on runs; a gauge that keeps one looks it up again after its
// gauge_initialize, since an aircraft change may have reloaded the add-on.
inline volatile uint32_t* lookup_named_cell(ModuleVariable& variable, const char* name) {
    variable.value_pointer = nullptr;
    panel_services().lookup_named_variable(&variable, name);
    return named_cell(variable);
}

// The lookup alone: `variable` keeps whatever the simulator leaves in it.
inline volatile uint32_t* lookup_named_cell_as_left(ModuleVariable& variable, const char* name) {
    panel_services().lookup_named_variable(&variable, name);
    return named_cell(variable);
}
