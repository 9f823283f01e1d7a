/*
 * Turns callback values into pixels: draw_element picks the bitmap, for an icon through
 * icon_image_index, finds where its top-left goes, for a moving image through axis_shift, and
 * copies it unscaled, clipped to the frame.
 */
#include "drawing/element_drawing.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// Pixels an axis moves the image by, for a value between its bounds.
int axis_shift(double value, const AxisBlock& axis, int image, int picture) {
    // Bounds 0 and 100, value 25, image 300 and picture 100: t is 0.25 and the shift 0.25 * 200 =
    // 50 pixels. Equal bounds divide by zero, which counts as no shift. t is not clamped, so a
    // value outside the bounds shifts further.
    double t = (value - axis.first_bound) / (axis.second_bound - axis.first_bound);
    if (!std::isfinite(t))
        t = 0.0;
    return static_cast<int>(std::lround(t * (image - picture)));
}

} // namespace

uint32_t icon_image_index(const IconElement& icon, double value) {
    // NaN must go first, as clamp would let it through to lround. With 4 images, 2.6 and 9 both
    // give 3, and -1 gives 0. A count of 0 is taken as 1 so that the subtraction cannot wrap.
    double v = std::isnan(value) ? 0.0 : value;
    return static_cast<uint32_t>(
        std::lround(std::clamp(v, 0.0, double(std::max<uint32_t>(icon.image_count, 1) - 1))));
}

void draw_element(const ElementHeader& e, const ElementValues& values,
                  const std::map<uint32_t, Bitmap>& bitmaps, Frame& frame) {
    if (e.image_flags & image_hidden)
        return;
    uint32_t id = e.resource_id;
    if (e.element_type == element_icon) {
        id = icon_image_resource(e.resource_id,
                                 icon_image_index(reinterpret_cast<const IconElement&>(e),
                                                  values.icon));
    }
    // Throws std::out_of_range if the map lacks the bitmap; a hidden element has returned before
    // this and needs none.
    const Bitmap& bmp = bitmaps.at(id);
    int dx = e.position_x, dy = e.position_y;
    if (e.element_type == element_moving_image) {
        const auto& moving = reinterpret_cast<const MovingImageElement&>(e);
        dx -= axis_shift(values.x, moving.x_axis, bmp.width, frame.width);
        dy -= axis_shift(values.y, moving.y_axis, bmp.height, frame.height);
    }
    bool transparent = e.image_flags & image_transparent;
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) {
            int fx = x + dx, fy = y + dy;
            if (fx < 0 || fy < 0 || fx >= frame.width || fy >= frame.height)
                continue;
            Rgb c = bmp.at(x, y);
            if (transparent && c.pure_black())
                continue;
            frame.set(fx, fy, c);
        }
}

} // namespace host
