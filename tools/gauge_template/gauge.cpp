// @NAME@: a push button whose lamp lights on one click and goes dark on the
// next. Every record the simulator reads is in this file; the framework's
// headers say what each field is, and docs/gauge-developers.md of the kit
// walks through them.
#include "framework/gauge_kit_version.h"
#include "framework/standard_callbacks.h"

static_assert(GAUGE_KIT_VERSION >= 10000, "@NAME@ is written for gauge kit 1.0 or later");

namespace @NAME@ {

extern GaugeHeader gauge_header;
extern ElementHeader* root_cell[2];
extern MouseRectList<1> mouse_rects;

// Module data lives as long as the module is loaded: from click to click,
// and across the gauge's initialize calls, so initialize starts it afresh.
constinit int32_t lamp_lit = 0;

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = @NAME@::root_cell[0];
    static constexpr MouseRect& mouse_rects = @NAME@::mouse_rects.parent;
    static void initialize() {
        lamp_lit = 0;
    }
};

// 0.0 shows the icon's image 0 (bitmap 0x2000), 1.0 its image 1 (0x2003).
double __stdcall lamp_value(ModuleVariable* /*variable*/) {
    return lamp_lit;
}

int32_t __stdcall button_click(void* /*position*/, uint32_t /*mouse_flags*/) {
    lamp_lit = !lamp_lit;
    return 1;
}

// Strings lie in module data: a module has no read-only section.
constinit char gauge_name[] = "@NAME@";

constinit FailureList lamp_failures = standard_failure_list;

// The lamp, 16 x 8 pixels, placed 12 pixels in from the face's left edge and
// 4 down; black pixels of its images are not drawn.
constinit IconElement lamp = icon_element(
    element_header_at(element_icon, 0x2000, 12, 4, &gauge_header, nullptr, &lamp_failures.entry,
                      image_transparent),
    &lamp_value, 2);

constinit ChildList root_children = {&lamp.header, nullptr};

// Bitmap 0x1000, the button's face: its size is the gauge's picture.
constinit StaticImageElement root_element = {
    element_header(element_static_image, 0x1000, &gauge_header, root_children, nullptr, 0),
    nullptr,
    {},
};

constinit ElementHeader* root_cell[2] = {&root_element.header, nullptr};

// The whole face is the button.
constinit MouseRectList<1> mouse_rects =
    mouse_rect_list({mouse_child_area(0, 0, 40, 24, &button_click)});

constinit GaugeHeader gauge_header = standard_gauge_header<Gauge>(gauge_name, &root_cell[0], 40);

} // namespace @NAME@

constinit ModuleLinkage Linkage =
    module_linkage(&module_init, &module_deinit, &@NAME@::gauge_header);
