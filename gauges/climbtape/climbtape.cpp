// The climb tape: a green tick on a long tape, moved by the vertical speed.
#include "framework/standard_callbacks.h"

namespace climbtape {

extern GaugeHeader gauge_header;
extern ElementHeader* root_cell;

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = climbtape::root_cell;
};

// A signalling NaN comes back quiet: the x87 quiets it as it loads the value
// into the register that returns it.
double __stdcall tape_x_value(ModuleVariable* variable) {
    return variable->value;
}

// The x87 rounds to the precision and in the direction its control word
// says, which is the caller's: 64 bits under the C runtimes of today, 24
// under a Direct3D device of the simulator's time. The products below are
// made under 53-bit precision and rounding to nearest, so each is rounded
// once, as IEEE double arithmetic rounds it, and the caller's word is put
// back. The asm statements take the values they order as operands, so the
// compiler cannot move the arithmetic across them.
constexpr uint16_t precision_and_rounding = 0x0F00;
constexpr uint16_t double_precision_to_nearest = 0x0200;

// A product with a factor near 1 of a double so small that the product may
// be subnormal: there the x87's wider exponent would round it a second time
// when stored. One factor is scaled by 2^-15360 first, the difference of the
// two exponent biases: at 53-bit precision the x87's own subnormals then keep
// their last bit where a double's keep theirs, so the one rounding falls on
// the bit IEEE arithmetic rounds at, and scaling back is exact.
inline long double tiny_product(long double a, double factor) {
    return (a * 0x1p-15360L) * factor * 0x1p15360L;
}

// The value is a double's already: it is taken as one where it lies, in
// st(0), with no store to round it again.
inline double as_double(long double exact) {
    double d;
    asm("" : "=t"(d) : "0"(exact));
    return d;
}

double __stdcall tape_y_value(ModuleVariable* variable) {
    uint16_t caller;
    asm volatile("fnstcw %0" : "=m"(caller));
    uint16_t exact = (caller & ~precision_and_rounding) | double_precision_to_nearest;
    long double v = variable->value; // loading a double is exact under any control word
    if (exact != caller)
        asm volatile("fldcw %1" : "+t"(v) : "m"(exact));
    // From 2^-1019 on, neither product can be subnormal.
    long double y = __builtin_fabsl(v) >= 0x1p-1019L
                        ? -((v * 0.375) * 3.28084)
                        : -tiny_product(tiny_product(v, 0.375), 3.28084);
    if (exact != caller)
        asm volatile("fldcw %1" : "+t"(y) : "m"(caller));
    if (y > 2800.0)
        return 2800.0;
    if (y < -2800.0 || y != y)
        return -2800.0;
    return as_double(y);
}

constinit char gauge_name[] = "climbtape";

constinit FailureList tape_failures = standard_failure_list;

constinit MovingImageElement tape_element = moving_image_element(
    element_header(element_moving_image, 0x2000, &gauge_header, nullptr, &tape_failures.entry,
                   image_transparent | image_draw_option_2 | image_draw_option_4),
    moving_axis(0, &tape_x_value, 0.0, 41.0), moving_axis(65, &tape_y_value, 6000.0, -6000.0));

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
