// The floors of `make bench`: for each kind of call a module answers, the
// least it could be, written by hand as bare stdcall routines that make the
// same service calls as the gauges' routines and nothing more.
#include "framework/elements.h"

namespace {
ElementHeader* floor_root = nullptr; // the cell a gauge's callbacks read
ModuleVariable possible_var = {};
ModuleVariable toggle_var = {};
char possible_name[] = "TARVELLO_FLY_HOLDING_POSSIBLE";
char toggle_name[] = "TARVELLO_FLY_HOLDING_TOGGLE";
} // namespace

extern "C" {

void __stdcall floor_update() {
    ImportTable[0].table->update_element_list(floor_root);
}

void __stdcall floor_generate(uint32_t value) {
    ImportTable[0].table->generate_element_list(floor_root, value);
}

void __stdcall floor_draw() {
    ImportTable[0].table->plot_element_list(floor_root);
}

double __stdcall floor_value(ModuleVariable*) {
    return 1.0;
}

// holding_click's two lookups, one read and one write.
int32_t __stdcall floor_click(void*, uint32_t) {
    ImportTable[0].table->lookup_named_variable(&possible_var, possible_name);
    if (!possible_var.value_pointer ||
        !*static_cast<volatile uint32_t*>(possible_var.value_pointer))
        return 1;
    ImportTable[0].table->lookup_named_variable(&toggle_var, toggle_name);
    if (toggle_var.value_pointer)
        *static_cast<volatile uint32_t*>(toggle_var.value_pointer) = 1;
    return 1;
}

void __stdcall floor_set_root(ElementHeader* root) {
    floor_root = root;
}
}

constinit ModuleLinkage Linkage = {0x13, nullptr, nullptr, {}, {nullptr, nullptr}};
