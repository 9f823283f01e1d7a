// Where a gauge lies on its window: a box, in the window's pixels or the
// panel's units, and the one geometry clicks, the cursor, the editor, the
// lint and install's free places share.
#pragma once

#include <algorithm>

namespace host {

struct Box {
    double x = 0, y = 0, width = 0, height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    // The point lies on it: its left and top edges are in, its right and
    // bottom ones are the next box's.
    bool contains(double px, double py) const {
        return px >= x && py >= y && px < right() && py < bottom();
    }
    // The part two boxes share, empty (no width or height) when they share none.
    Box intersection(const Box& o) const {
        double left = std::max(x, o.x), top = std::max(y, o.y);
        return {left, top, std::max(0.0, std::min(right(), o.right()) - left),
                std::max(0.0, std::min(bottom(), o.bottom()) - top)};
    }
    // They share a part (a box of no width within the other shares its line).
    bool overlaps(const Box& o) const {
        return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
    // The box grown by `margin` on every side.
    Box grown(double margin) const {
        return {x - margin, y - margin, width + 2 * margin, height + 2 * margin};
    }
    // It lies wholly within `o`.
    bool inside(const Box& o) const {
        return x >= o.x && y >= o.y && right() <= o.right() && bottom() <= o.bottom();
    }
};

} // namespace host
