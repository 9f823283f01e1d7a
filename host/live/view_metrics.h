// What the live view's files share: its zoom levels, its spacing and
// colours, and its pixels' form.
#pragma once

#include <cstdint>
#include <utility>

#include "drawing/picture.h"

namespace host {

// The zoom levels, as view pixels over panel pixels: below 1 for panels
// larger than the screen.
inline constexpr std::pair<int, int> zoom_levels[] = {{1, 4},  {1, 3},  {1, 2},  {1, 1}, {2, 1},
                                                      {3, 1},  {4, 1},  {5, 1},  {6, 1}, {8, 1},
                                                      {10, 1}, {12, 1}, {14, 1}, {16, 1}};

inline constexpr int view_gap = 8; // between the panel and the windows beside it
inline constexpr Rgb view_canvas{24, 26, 28}, view_dim{150, 156, 160}, view_problem{250, 90, 80},
    view_selected{120, 190, 250}, view_guide{250, 120, 220};

// 0x00RRGGBB, as the window's bitmap takes it.
inline uint32_t view_pixel(Rgb c) {
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

} // namespace host
