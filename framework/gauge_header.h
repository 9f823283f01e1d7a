// The record that describes one gauge to the simulator (header version 610).
#pragma once

#include "panel_services.h"

using GaugeCallback = void(__stdcall*)();
// gauge_install and gauge_generate: the install or generate value, passed on.
using GaugeCallbackWithArgument = void(__stdcall*)(uint32_t value);

#pragma pack(push, 4)

struct GaugeHeader {
    uint32_t header_version; // 610
    const char* gauge_name;
    ElementHeader** root_cell; // the cell holding the root element's address
    GaugeCallback gauge_query;
    GaugeCallbackWithArgument gauge_install;
    GaugeCallback gauge_initialize;
    GaugeCallback gauge_update;
    GaugeCallbackWithArgument gauge_generate;
    GaugeCallback gauge_draw;
    GaugeCallback gauge_kill;
    uint32_t reserved;
    uint32_t host_parameter; // read by the simulator only
    uint32_t host_area[10];  // the simulator's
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
