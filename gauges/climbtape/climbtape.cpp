// The climb tape: a green tick on a long tape, moved by the vertical speed.
#include "framework/standard_callbacks.h"

namespace climbtape {

extern GaugeHeader gauge_header;
extern ElementHeader* root_cell;

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = climbtape::root_cell;
};

// x87 keeps intermediates in 80 bits; a trip through memory rounds one to a
// double, so the results are those of 64-bit arithmetic.
inline double rounded_to_double(double x) {
    asm("" : "+m"(x));
    return x;
}

double __stdcall tape_x_value(ModuleVariable* variable) {
    return variable->value;
}

double __stdcall tape_y_value(ModuleVariable* variable) {
    double y = -rounded_to_double(rounded_to_double(variable->value * 0.375) * 3.28084);
    if (y > 2800.0)
        y = 2800.0;
    if (y < -2800.0 || y != y)
        y = -2800.0;
    return y;
}

constinit char gauge_name[] = "climbtape";

constinit FailureList tape_failures = standard_failure_list;

constinit MovingImageElement tape_element = {
    element_header(element_moving_image, 0x2000, &gauge_header, nullptr, &tape_failures.entry,
                   image_transparent | image_draw_option_2 | image_draw_option_4),
    {{0, nullptr, 0, 0.0, 0.0}, &tape_x_value, 0.0, 41.0, 0},
    {{65, nullptr, 0, 0.0, 0.0}, &tape_y_value, 6000.0, -6000.0, 0},
    {},
};

constinit ChildList root_children = {&tape_element.header, nullptr};

constinit StaticImageElement root_element = {
    element_header(element_static_image, 0x1000, &gauge_header, root_children, nullptr,
                   image_transparent | image_draw_option_2),
    nullptr,
    {},
};

constinit ElementHeader* root_cell = &root_element.header;

constinit GaugeHeader gauge_header = standard_gauge_header<Gauge>(gauge_name, &root_cell, 57);

} // namespace climbtape

constinit ModuleLinkage Linkage =
    module_linkage(&module_init, &module_deinit, &climbtape::gauge_header);
