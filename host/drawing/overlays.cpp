/*
 * Draws click areas and placeholder boxes straight into a frame, building both on outline.
 */
#include "drawing/overlays.h"

#include <algorithm>
#include <cmath>

namespace host {

void draw_click_areas(Frame& frame, const std::vector<MouseRect>& areas, double x, double y,
                      double sx, double sy) {
    // A quarter of the smaller scale, at least 1: scales of 8 and 12 give 2 pixels.
    int thickness = std::max(1, int(std::min(sx, sy) / 4));
    for (const MouseRect& a : areas) {
        int left = int(std::lround(x + a.box_x * sx)), top = int(std::lround(y + a.box_y * sy));
        int width = std::max(1, int(std::lround(a.box_width * sx)));
        int height = std::max(1, int(std::lround(a.box_height * sy)));
        // The border grows inwards, one nested outline a step, and stops before the box would
        // shrink to nothing.
        for (int t = 0; t < thickness && 2 * t < std::min(width, height); ++t)
            outline(frame, left + t, top + t, width - 2 * t, height - 2 * t, click_area_colour);
    }
}

void draw_placeholder(Frame& frame, int x, int y, int width, int height, const std::string& label) {
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            frame.set(x + px, y + py, Rgb{96, 96, 96});
    outline(frame, x, y, width, height, Rgb{230, 0, 230});
    // Double size needs 2 * 7 + 4 = 18 pixels of height: the letters and 2 pixels above and below.
    int size = height >= 2 * text_height(1) + 4 ? 2 : 1;
    draw_text(frame, x + 2, y + 2, label, Rgb{255, 255, 255}, size);
}

} // namespace host
