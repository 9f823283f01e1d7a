// A stopwatch: minutes and seconds since the panel started, or since the
// last click on its face, in four digits. The click ticks.
#include "framework/gauge_kit_version.h"
#include "framework/standard_callbacks.h"
#include "sound/sound_player.h"

static_assert(GAUGE_KIT_VERSION >= 10000, "the stopwatch is written for gauge kit 1.0 or later");

namespace stopwatch {

// The module's own handle, from its DllMain: the sound player finds the
// tick among the module's resources through it.
constinit HINSTANCE module_instance = nullptr;

inline constexpr int32_t tick_sound = 3001;

extern GaugeHeader gauge_header;
extern ElementHeader* root_cell[2];
extern MouseRectList<1> mouse_rects;

// The panel calls gauge_update 18 times a second.
inline constexpr uint32_t updates_per_second = 18;

// Updates since the start or the last reset: module data, so it keeps
// counting between clicks.
constinit uint32_t updates = 0;

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = stopwatch::root_cell[0];
    static constexpr MouseRect& mouse_rects = stopwatch::mouse_rects.parent;

    static void initialize() { updates = 0; }
    static void update() { ++updates; }
};

// Digit `place` of MMSS, 0 the tens of minutes. 32-bit division only: a
// 64-bit one would need the C runtime's helper. The minutes go round at 100.
template <int place> double __stdcall digit_value(ModuleVariable* /*variable*/) {
    uint32_t seconds = updates / updates_per_second;
    uint32_t shown[4] = {seconds / 600 % 10, seconds / 60 % 10, seconds % 60 / 10, seconds % 10};
    return shown[place];
}

// The count resets whatever became of the sound.
int32_t __stdcall reset_click(void* /*position*/, uint32_t /*mouse_flags*/) {
    updates = 0;
    gauge_sound::play_sound_resource(module_instance, tick_sound);
    return 1;
}

constinit char gauge_name[] = "stopwatch";

constinit FailureList digit_failures = standard_failure_list;

// The four digits share one series of ten images, bitmaps 0x2000 + 3 * d.
constexpr IconElement digit(int32_t x, ValueCallback value) {
    return icon_element(element_header_at(element_icon, 0x2000, x, 3, &gauge_header, nullptr,
                                          &digit_failures.entry, image_transparent),
                        value, 10);
}
constinit IconElement digits[4] = {
    digit(3, &digit_value<0>),
    digit(12, &digit_value<1>),
    digit(24, &digit_value<2>),
    digit(33, &digit_value<3>),
};

constinit ChildListOf<4> root_children = {&digits[0].header, &digits[1].header, &digits[2].header,
                                          &digits[3].header, nullptr};

// Bitmap 0x1000: the face with the colon, 44 x 17.
constinit StaticImageElement root_element = {
    element_header(element_static_image, 0x1000, &gauge_header, root_children, nullptr, 0),
    nullptr,
    {},
};

constinit ElementHeader* root_cell[2] = {&root_element.header, nullptr};

constinit MouseRectList<1> mouse_rects =
    mouse_rect_list({mouse_child_area(0, 0, 44, 17, &reset_click)});

constinit GaugeHeader gauge_header = standard_gauge_header<Gauge>(gauge_name, &root_cell[0], 40);

} // namespace stopwatch

constinit ModuleLinkage Linkage =
    module_linkage(&module_init, &module_deinit, &stopwatch::gauge_header);

extern "C" int __stdcall DllMain(HINSTANCE instance, uint32_t /*reason*/, void* /*reserved*/) {
    stopwatch::module_instance = instance;
    return 1;
}
