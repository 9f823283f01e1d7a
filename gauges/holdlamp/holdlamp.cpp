// The HOLD button: shows the navigation add-on's holding state from its
// status word and, on a click, asks the add-on to toggle the holding.
#include "framework/named_variable.h"
#include "framework/standard_callbacks.h"

namespace holdlamp {

extern GaugeHeader gauge_header;
extern ElementHeader* root_cell[2];
extern IconElement holding_icon;
extern MouseRectList<1> mouse_rects;

// -1 holding unavailable (dark letters), 0 possible (dim), 1 active (bright).
constinit int32_t holding_state = 0;

// Cells the add-on publishes, found by name. The status cell's address is kept
// from the lookup that resolved it until the next gauge_initialize; POSSIBLE
// and TOGGLE are looked up again on every click.
constinit ModuleVariable holding_status_var = {};
constinit ModuleVariable holding_possible_var = {};
constinit ModuleVariable holding_toggle_var = {};
constinit volatile uint32_t* holding_status_cell = nullptr;

// In module data like the gauge's name: the module needs no read-only section.
constinit char holding_status_name[] = "TARVELLO_FLY_HOLDING";
constinit char holding_possible_name[] = "TARVELLO_FLY_HOLDING_POSSIBLE";
constinit char holding_toggle_name[] = "TARVELLO_FLY_HOLDING_TOGGLE";

int32_t state_of(uint32_t status) {
    if (status == 3)
        return 1;
    return (status & 1) ? 0 : -1;
}

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = holdlamp::root_cell[0];
    static constexpr MouseRect& mouse_rects = holdlamp::mouse_rects.parent;

    static void initialize() {
        holding_status_var.value_pointer = nullptr;
        holding_state = -1;
    }

    static void update() {
        if (!holding_status_var.value_pointer) {
            // The status first shows on the update after the one that resolves it.
            holding_state = -1;
            if (volatile uint32_t* cell =
                    lookup_named_cell_as_left(holding_status_var, holding_status_name))
                holding_status_cell = cell;
        } else {
            holding_state = state_of(*holding_status_cell);
        }
        uint32_t flags = holding_icon.header.image_flags;
        if (holding_state >= 0 && (flags & image_hidden))
            holding_icon.header.image_flags = flags & ~image_hidden;
        else if (holding_state < 0 && !(flags & image_hidden))
            holding_icon.header.image_flags = flags | image_hidden;
    }
};

double __stdcall holding_icon_value(ModuleVariable* /*variable*/) {
    return holding_state == 1 ? 1.0 : 0.0;
}

int32_t __stdcall holding_click(void* /*position*/, uint32_t /*mouse_flags*/) {
    // Each name looked up into what its record holds, as the add-on's
    // protocol has it; the status record is cleared by initialize().
    volatile uint32_t* possible =
        lookup_named_cell_as_left(holding_possible_var, holding_possible_name);
    if (!possible || *possible == 0)
        return 1;
    volatile uint32_t* toggle = lookup_named_cell_as_left(holding_toggle_var, holding_toggle_name);
    if (!toggle)
        return 1;
    *toggle = 1; // resetting it is the add-on's part
    return 1;
}

constinit char gauge_name[] = "Tarvo Fly Holding";

constinit FailureList icon_failures = standard_failure_list;

// Bitmap 0x2000 (dim letters) for the value 0.0, 0x2003 (bright) for 1.0.
constinit IconElement holding_icon = icon_element(
    element_header(element_icon, 0x2000, &gauge_header, nullptr, &icon_failures.entry,
                   image_hidden | image_transparent | image_draw_option_2 | image_draw_option_4),
    &holding_icon_value, 2);

constinit ChildList root_children = {&holding_icon.header, nullptr};

// Bitmap 0x1000: the button with dark letters, shown while the icon is hidden.
constinit StaticImageElement root_element = {
    element_header(element_static_image, 0x1000, &gauge_header, root_children, nullptr,
                   image_transparent | image_draw_option_4),
    nullptr,
    {},
};

constinit ElementHeader* root_cell[2] = {&root_element.header, nullptr};

// The whole button and the margin row below it.
constinit MouseRectList<1> mouse_rects =
    mouse_rect_list({mouse_child_area(1, 1, 35, 21, &holding_click)});

constinit GaugeHeader gauge_header = standard_gauge_header<Gauge>(gauge_name, &root_cell[0], 40);

} // namespace holdlamp

constinit ModuleLinkage Linkage =
    module_linkage(&module_init, &module_deinit, &holdlamp::gauge_header);
