// The record that describes one gauge to the simulator (header version 610).
#pragma once

#include "panel_services.h"

using GaugeCallback = void(__stdcall*)();
// gauge_install and gauge_generate: the install or generate value, passed on.
using GaugeCallbackWithArgument = void(__stdcall*)(uint32_t value);

#pragma pack(push, 4)

// The seven callbacks. When, how often and in which order the simulator
// calls them is the simulator's; a module may rely only on gauge_install
// coming before gauge_kill, its element tree and mouse rectangles the
// simulator's in between, and on the services' address being in
// ImportTable before any callback runs. (panelhost calls them as the
// fields lie: query, install, initialize, frames of update, generate and
// draw, then kill.) A gauge must count on no more: not on a first
// gauge_initialize before its first update, nor on how often it draws.
struct GaugeHeader {
    uint32_t header_version; // 610
    // The name a panel.cfg line gives after "module!"; in module data, and
    // unchanged for as long as the module is loaded.
    const char* gauge_name;
    ElementHeader** root_cell; // the cell holding the root element's address
    GaugeCallback gauge_query;
    // With the install value, as the gauge is placed; the element tree is
    // the simulator's from here until gauge_kill.
    GaugeCallbackWithArgument gauge_install;
    // The gauge's own state starts afresh here, whenever it is called.
    GaugeCallback gauge_initialize;
    // Each frame, at the panel's rate (panelhost's: 18 a second).
    GaugeCallback gauge_update;
    // With the generate value.
    GaugeCallbackWithArgument gauge_generate;
    GaugeCallback gauge_draw;
    // After gauge_install: the tree is the module's again after it.
    GaugeCallback gauge_kill;
    uint32_t reserved;       // 0 in the file
    uint32_t host_parameter; // read by the simulator only: 40 or 57 in the shipped gauges
    uint32_t host_area[10];  // the simulator's; 0 in the file, never read by the module
};
static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, header_version) == 0);
static_assert(offsetof(GaugeHeader, gauge_name) == 4);
static_assert(offsetof(GaugeHeader, root_cell) == 8);
static_assert(offsetof(GaugeHeader, gauge_query) == 12);
static_assert(offsetof(GaugeHeader, gauge_install) == 16);
static_assert(offsetof(GaugeHeader, gauge_initialize) == 20);
static_assert(offsetof(GaugeHeader, gauge_update) == 24);
static_assert(offsetof(GaugeHeader, gauge_generate) == 28);
static_assert(offsetof(GaugeHeader, gauge_draw) == 32);
static_assert(offsetof(GaugeHeader, gauge_kill) == 36);
static_assert(offsetof(GaugeHeader, reserved) == 40);
static_assert(offsetof(GaugeHeader, host_parameter) == 44);
static_assert(offsetof(GaugeHeader, host_area) == 48);

#pragma pack(pop)

inline constexpr uint32_t gauge_header_version = 610;
