// The module's whole binding to the simulator: the exported Linkage and
// ImportTable records, and the simulator's table of panel services.
//
// Every record the simulator reads, in this header and the others of the
// framework, is little-endian, 32 bits a field unless stated, and packed on
// 4-byte boundaries: each header holds its records between
// `#pragma pack(push, 4)` and `#pragma pack(pop)`, so a 64-bit float may sit
// at an offset that is not a multiple of 8, and asserts every size and offset.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "gauge modules are 32-bit");

struct ElementHeader;
struct GaugeHeader;
struct ModuleVariable;
struct MouseRect;

using ModuleRoutine = void(__stdcall*)();

#pragma pack(push, 4)

// The Linkage record. One gauge per module, so the header list holds one
// address and the zero word that ends it.
struct ModuleLinkage {
    uint32_t linkage_code; // 0x13; read by the simulator only
    ModuleRoutine module_init;
    ModuleRoutine module_deinit;
    uint32_t reserved[3];
    GaugeHeader* gauge_headers[2];
};
static_assert(sizeof(ModuleLinkage) == 32);
static_assert(offsetof(ModuleLinkage, linkage_code) == 0);
static_assert(offsetof(ModuleLinkage, module_init) == 4);
static_assert(offsetof(ModuleLinkage, module_deinit) == 8);
static_assert(offsetof(ModuleLinkage, reserved) == 12);
static_assert(offsetof(ModuleLinkage, gauge_headers) == 24);

inline constexpr uint32_t module_linkage_code = 0x13;

struct PanelServices;

// One entry of ImportTable: the simulator writes `table` for the code asked.
struct ImportEntry {
    uint32_t code;        // 0x0F asks for the panel services; 0 ends the list
    PanelServices* table; // 0 in the file
};
static_assert(sizeof(ImportEntry) == 8);
static_assert(offsetof(ImportEntry, code) == 0);
static_assert(offsetof(ImportEntry, table) == 4);

inline constexpr uint32_t import_code_panel_services = 0x0F;

using ImportTableRecord = ImportEntry[2];
static_assert(sizeof(ImportTableRecord) == 16);

// The simulator's table of service routines; slot i at byte offset 4 * i.
// Only the slots the modules call are typed; the others are opaque words,
// and no module calls them. Every slot removes its own arguments. A module
// never uses a result, never copies the table or its address, and reads the
// address from ImportTable at every call. What each slot leaves that the
// module may rely on, and what it must not:
struct PanelServices {
    uint32_t slots_0_to_23[24];
    // root: the address in the root cell. Nothing to rely on.
    void(__stdcall* query_element_list)(ElementHeader* root);
    // Fills the root StaticImageElement's image_reference before it returns;
    // the module reads it right after. The simulator owns the tree from here.
    void(__stdcall* install_element_list)(ElementHeader* root, uint32_t install_value);
    // Nothing to rely on; image_flags stay the module's to change.
    void(__stdcall* initialize_element_list)(ElementHeader* root);
    // Stores each element variable's value and asks its value callbacks,
    // during the call or later: a module must not assume when.
    void(__stdcall* update_element_list)(ElementHeader* root);
    // Nothing to rely on; the generate value goes on unchanged.
    void(__stdcall* generate_element_list)(ElementHeader* root, uint32_t generate_value);
    // Draws the tree as its flags say. Nothing to rely on.
    void(__stdcall* plot_element_list)(ElementHeader* root);
    uint32_t slot_30;
    // The tree is the module's again once it returns; the mouse rectangles
    // must be unregistered first.
    void(__stdcall* kill_element_list)(ElementHeader* root);
    // image_record_word_1: image_reference + 4, read after install_element_list.
    // The list stays where it is, unchanged, until it is unregistered.
    void(__stdcall* install_mouse_rects)(MouseRect* first, GaugeHeader* header,
                                         uint32_t* image_record_word_1);
    // From this call on the areas' callbacks may be called, until unregistered.
    void(__stdcall* register_mouse_rects)(MouseRect* first, GaugeHeader* header);
    // Takes the very list and header addresses that registration took.
    void(__stdcall* unregister_mouse_rects)(MouseRect* first, GaugeHeader* header);
    // Nothing to rely on: what the window is, and whether it opens, is the panel's.
    void(__stdcall* toggle_panel_window)(uint32_t window_number);
    uint32_t slots_36_to_38[3];
    // Leaves the named 32-bit cell's address in variable->value_pointer when
    // the name is published. A zero field after the call means "not now"; a
    // module must not rely on the field being cleared when a name goes.
    void(__stdcall* lookup_named_variable)(ModuleVariable* variable, const char* name);
};
static_assert(offsetof(PanelServices, query_element_list) == 96);
static_assert(offsetof(PanelServices, install_element_list) == 100);
static_assert(offsetof(PanelServices, initialize_element_list) == 104);
static_assert(offsetof(PanelServices, update_element_list) == 108);
static_assert(offsetof(PanelServices, generate_element_list) == 112);
static_assert(offsetof(PanelServices, plot_element_list) == 116);
static_assert(offsetof(PanelServices, kill_element_list) == 124);
static_assert(offsetof(PanelServices, install_mouse_rects) == 128);
static_assert(offsetof(PanelServices, register_mouse_rects) == 132);
static_assert(offsetof(PanelServices, unregister_mouse_rects) == 136);
static_assert(offsetof(PanelServices, toggle_panel_window) == 140);
static_assert(offsetof(PanelServices, lookup_named_variable) == 156);
static_assert(sizeof(PanelServices) == 160);

#pragma pack(pop)

// The two exports of every module (see gauge_module.def).
extern "C" ImportTableRecord ImportTable;
extern "C" ModuleLinkage Linkage;

// The simulator may store a new table address between any two calls, so the
// address is read from ImportTable at the moment of every service call.
inline const PanelServices& panel_services() {
    return **static_cast<PanelServices* const volatile*>(&ImportTable[0].table);
}

constexpr ModuleLinkage module_linkage(ModuleRoutine init, ModuleRoutine deinit,
                                       GaugeHeader* header) {
    return ModuleLinkage{module_linkage_code, init, deinit, {0, 0, 0}, {header, nullptr}};
}
