// The least gauge: a root image and the standard callbacks.
#include "framework/standard_callbacks.h"

namespace least {

// Declared ahead because the objects refer to one another: the root element holds the header's
// address, and the header is built from Gauge, which names both.
extern GaugeHeader gauge_header;
extern ElementHeader* root_cell;

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = least::root_cell;
    // Hooks the framework would not call, one by HOOK_<case>.
#ifdef HOOK_MISSPELLED
    static void initialise() {}
#endif
#ifdef HOOK_NON_STATIC
    void update() {}
#endif
#ifdef HOOK_ARGUMENT
    static void update(int = 0) {}
#endif
#ifdef HOOK_NONE_OF_THAT_NAME
    static void kill() {}
#endif
};

// constinit makes the build fail if any of these would need code at start-up.
constinit char gauge_name[] = "least";
constinit StaticImageElement root_element = {
    element_header(element_static_image, 0x1000, &gauge_header, nullptr, nullptr, 0), nullptr, {}};
constinit ElementHeader* root_cell = &root_element.header;
constinit GaugeHeader gauge_header = standard_gauge_header<Gauge>(gauge_name, &root_cell, 0);

} // namespace least

constinit ModuleLinkage Linkage =
    module_linkage(&module_init, &module_deinit, &least::gauge_header);
