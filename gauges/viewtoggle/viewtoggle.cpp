// The window switch: an invisible click area that plays the switch click and
// toggles panel window 41.
#include "framework/standard_callbacks.h"
#include "sound_player.h"

namespace viewtoggle {

constinit HINSTANCE module_instance = nullptr;

extern GaugeHeader gauge_header;
extern ElementHeader* root_cell[2];
extern MouseRectList<1> mouse_rects;

struct Gauge {
    static constexpr GaugeHeader& header = gauge_header;
    static constexpr ElementHeader*& root_cell = viewtoggle::root_cell[0];
    static constexpr MouseRect& mouse_rects = viewtoggle::mouse_rects.parent;
};

inline constexpr int32_t switch_click_sound = 3001;
inline constexpr uint32_t switched_panel_window = 41;

// The window toggles whatever became of the sound.
int32_t __stdcall window_switch_click(void* /*position*/, uint32_t /*mouse_flags*/) {
    play_sound_resource(module_instance, switch_click_sound);
    panel_services().toggle_panel_window(switched_panel_window);
    return 0;
}

// module_init and module_deinit alike: the module prepares nothing.
void __stdcall module_init_and_deinit() {}

constinit char gauge_name[] = "QX-Window-Switch-41-v1s";

// Bitmap 1000 is black throughout and drawn see-through: the gauge shows no
// pixels, only lends the panel a click area.
constinit StaticImageElement root_element = {
    element_header(element_static_image, 1000, &gauge_header, nullptr, nullptr, image_transparent),
    nullptr,
    {},
};

constinit ElementHeader* root_cell[2] = {&root_element.header, nullptr};

// 30 x 30 over a 32 x 28 picture: the box is not the picture's.
constinit MouseRectList<1> mouse_rects =
    mouse_rect_list({mouse_child_area(0, 0, 30, 30, &window_switch_click)});

constinit GaugeHeader gauge_header = standard_gauge_header<Gauge>(gauge_name, &root_cell[0], 40);

} // namespace viewtoggle

constinit ModuleLinkage Linkage =
    module_linkage(&viewtoggle::module_init_and_deinit, &viewtoggle::module_init_and_deinit,
                   &viewtoggle::gauge_header);

// Every call carries the module's own handle; storing it each time is harmless.
extern "C" int __stdcall DllMain(HINSTANCE instance, uint32_t /*reason*/, void* /*reserved*/) {
    viewtoggle::module_instance = instance;
    return 1;
}
