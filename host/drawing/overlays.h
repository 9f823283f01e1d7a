// What panelhost draws over a gauge's picture to show a designer what the
// picture alone does not: its click areas, and a box where a gauge that
// could not be drawn would sit.
#pragma once

#include <string>
#include <vector>

#include "drawing/picture.h"
#include "framework/mouse_rects.h"

namespace host {

inline constexpr Rgb click_area_colour{220, 30, 30};

// The click areas as boxes: `areas` in pixels of the gauge, whose picture's
// top-left lies at (x, y) of `frame`, each gauge pixel `sx` by `sy` there.
void draw_click_areas(Frame& frame, const std::vector<MouseRect>& areas, double x, double y,
                      double sx, double sy);

// A grey box with a magenta frame and `label`, for a gauge line that could
// not be drawn.
void draw_placeholder(Frame& frame, int x, int y, int width, int height, const std::string& label);

} // namespace host
