// The standard gauge callbacks, written once for every module. Each hands the
// gauge's root element to the like-named element-list service.
//
// A module describes its gauge with a struct that has:
//   static constexpr GaugeHeader& header;      the gauge's header
//   static constexpr ElementHeader*& root_cell; the cell holding the root element
// and optionally:
//   static constexpr MouseRect& mouse_rects;   first record of its MouseRect list
//   static void initialize();                  own work before initialize_element_list
//   static void update();                      own work before update_element_list
#pragma once

#include <concepts>

#include "elements.h"
#include "mouse_rects.h"

template <class Gauge>
concept GaugeWithMouseRects = requires {
    Gauge::mouse_rects;
};

// A hook is called only in its one form; a member of another form, or of
// a name that has no hook, would be skipped without a word, so it is a
// build error naming it.
template <class Gauge>
concept InitializeInForm = !requires {
    &Gauge::initialize;
}
|| requires {
    { &Gauge::initialize } -> std::same_as<void (*)()>;
};
template <class Gauge>
concept UpdateInForm = !requires {
    &Gauge::update;
}
|| requires {
    { &Gauge::update } -> std::same_as<void (*)()>;
};

template <class Gauge> struct StandardCallbacks {
    static_assert(InitializeInForm<Gauge>,
                  "Gauge::initialize is never called in this form: the hook is static void "
                  "initialize()");
    static_assert(UpdateInForm<Gauge>,
                  "Gauge::update is never called in this form: the hook is static void update()");
    static_assert(
        !requires { &Gauge::initialise; } && !requires { &Gauge::Initialize; } &&
            !requires { &Gauge::init; },
        "Gauge has no hook of that name (initialise, Initialize or init): the hook is "
        "static void initialize()");
    static_assert(
        !requires { &Gauge::Update; } && !requires { &Gauge::on_update; },
        "Gauge has no hook of that name (Update or on_update): the hook is static void "
        "update()");
    static_assert(
        !requires { &Gauge::install; } && !requires { &Gauge::generate; } &&
            !requires { &Gauge::draw; } && !requires { &Gauge::kill; } &&
            !requires { &Gauge::query; },
        "Gauge has a member named for a callback that has no hook (install, generate, "
        "draw, kill or query): the hooks are static void initialize() and static void "
        "update(); for more, write the gauge's own callbacks");
    // gauge_query reaches the root through the header's root_cell field, the
    // others through the cell itself: the same cell, but each path is the
    // contract the simulator was written against. Do not make them one.
    static void __stdcall gauge_query() {
        panel_services().query_element_list(*Gauge::header.root_cell);
    }

    static void __stdcall gauge_install(uint32_t install_value) {
        panel_services().install_element_list(Gauge::root_cell, install_value);
        if constexpr (GaugeWithMouseRects<Gauge>) {
            // The second word of the image record the simulator has just made.
            auto* root = reinterpret_cast<StaticImageElement*>(Gauge::root_cell);
            auto* image_word_1 =
                reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(root->image_reference) + 4);
            panel_services().install_mouse_rects(&Gauge::mouse_rects, &Gauge::header, image_word_1);
            panel_services().register_mouse_rects(&Gauge::mouse_rects, &Gauge::header);
        }
    }

    static void __stdcall gauge_initialize() {
        if constexpr (requires { Gauge::initialize(); })
            Gauge::initialize();
        panel_services().initialize_element_list(Gauge::root_cell);
    }

    static void __stdcall gauge_update() {
        if constexpr (requires { Gauge::update(); })
            Gauge::update();
        panel_services().update_element_list(Gauge::root_cell);
    }

    static void __stdcall gauge_generate(uint32_t generate_value) {
        panel_services().generate_element_list(Gauge::root_cell, generate_value);
    }

    static void __stdcall gauge_draw() { panel_services().plot_element_list(Gauge::root_cell); }

    static void __stdcall gauge_kill() {
        if constexpr (GaugeWithMouseRects<Gauge>)
            panel_services().unregister_mouse_rects(&Gauge::mouse_rects, &Gauge::header);
        panel_services().kill_element_list(Gauge::root_cell);
    }
};

template <class Gauge>
constexpr GaugeHeader standard_gauge_header(const char* name, ElementHeader** root_cell,
                                            uint32_t host_parameter) {
    using Callbacks = StandardCallbacks<Gauge>;
    return GaugeHeader{gauge_header_version,
                       name,
                       root_cell,
                       &Callbacks::gauge_query,
                       &Callbacks::gauge_install,
                       &Callbacks::gauge_initialize,
                       &Callbacks::gauge_update,
                       &Callbacks::gauge_generate,
                       &Callbacks::gauge_draw,
                       &Callbacks::gauge_kill,
                       0,
                       host_parameter,
                       {}};
}

// module_init and module_deinit of a module that prepares nothing: when the
// simulator calls them, and whether ImportTable is filled before or after,
// is the simulator's, so they can rely on nothing and do nothing.
inline void __stdcall module_init() {}
inline void __stdcall module_deinit() {}
