// Mouse rectangle records: the click areas of a gauge, as one list.
#pragma once

#include "gauge_header.h"

using MouseCallback = int32_t(__stdcall*)(void* position, uint32_t mouse_flags);

enum MouseRectKind : uint32_t {
    mouse_rect_end_of_list = 0,
    mouse_rect_parent = 1,
    mouse_rect_child = 2,
    mouse_rect_end_of_parent = 3,
};

inline constexpr int32_t mouse_cursor_none = -1;
inline constexpr int32_t mouse_cursor_child = 5;
inline constexpr uint32_t mouse_flags_child = 0x20000000;

#pragma pack(push, 4)

struct MouseRect {
    MouseRectKind kind;
    int32_t box_x; // pixels of the gauge picture, from its top-left corner
    int32_t box_y;
    int32_t box_width;
    int32_t box_height;
    int32_t cursor; // the simulator's cursor code; -1 for none
    uint32_t help_id;
    uint32_t mouse_flags; // events that call `callback`
    uint32_t event_id;
    MouseCallback callback;
    uint32_t callback_data;
};
static_assert(sizeof(MouseRect) == 44);
static_assert(offsetof(MouseRect, kind) == 0);
static_assert(offsetof(MouseRect, box_x) == 4);
static_assert(offsetof(MouseRect, box_y) == 8);
static_assert(offsetof(MouseRect, box_width) == 12);
static_assert(offsetof(MouseRect, box_height) == 16);
static_assert(offsetof(MouseRect, cursor) == 20);
static_assert(offsetof(MouseRect, help_id) == 24);
static_assert(offsetof(MouseRect, mouse_flags) == 28);
static_assert(offsetof(MouseRect, event_id) == 32);
static_assert(offsetof(MouseRect, callback) == 36);
static_assert(offsetof(MouseRect, callback_data) == 40);

constexpr MouseRect mouse_rect_marker(MouseRectKind kind) {
    return MouseRect{kind, 0, 0, 0, 0, mouse_cursor_none, 0, 0, 0, nullptr, 0};
}

constexpr MouseRect mouse_child_area(int32_t x, int32_t y, int32_t width, int32_t height,
                                     MouseCallback callback) {
    return MouseRect{mouse_rect_child,  x, y,        width, height, mouse_cursor_child, 0,
                     mouse_flags_child, 0, callback, 0};
}

// Parent, the child areas, end of parent, end of list: the grammar the
// simulator reads, so a module names only its child areas.
template <std::size_t area_count> struct MouseRectList {
    MouseRect parent;
    MouseRect areas[area_count];
    MouseRect end_of_parent;
    MouseRect end_of_list;
};
static_assert(sizeof(MouseRectList<1>) == 176);

#pragma pack(pop)

template <std::size_t area_count>
constexpr MouseRectList<area_count> mouse_rect_list(const MouseRect (&areas)[area_count]) {
    MouseRectList<area_count> list{mouse_rect_marker(mouse_rect_parent),
                                   {},
                                   mouse_rect_marker(mouse_rect_end_of_parent),
                                   mouse_rect_marker(mouse_rect_end_of_list)};
    for (std::size_t i = 0; i < area_count; ++i)
        list.areas[i] = areas[i];
    return list;
}
