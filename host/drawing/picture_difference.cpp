/*
 * Compares two frames in one pass that both counts the differing pixels and paints the result:
 * equal pixels faded, differing ones magenta. Frames of unequal size count as different
 * everywhere.
 */
#include "drawing/picture_difference.h"

namespace host {

namespace {

constexpr Rgb differs_colour = {255, 0, 255};

// A third of the way to white: the picture shows through, the differences stand out.
Rgb faded(Rgb c) {
    // A channel of 0 becomes 170; 255 stays 255.
    return {uint8_t(c.r + (255 - c.r) * 2 / 3), uint8_t(c.g + (255 - c.g) * 2 / 3),
            uint8_t(c.b + (255 - c.b) * 2 / 3)};
}

} // namespace

std::optional<PictureDifference> difference(const Frame& drawn, const Frame& expected) {
    bool same_size = drawn.width == expected.width && drawn.height == expected.height;
    PictureDifference d;
    d.picture = Frame(drawn.width, drawn.height, {255, 255, 255});
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
            // The size test comes first, so expected is never read at a position it lacks.
            bool alike = same_size && drawn.drawn_at(x, y) == expected.drawn_at(x, y) &&
                         (!drawn.drawn_at(x, y) || drawn.at(x, y) == expected.at(x, y));
            if (alike) {
                if (drawn.drawn_at(x, y))
                    d.picture.set(x, y, faded(drawn.at(x, y)));
                continue;
            }
            if (d.pixels++ == 0) {
                d.first_x = x;
                d.first_y = y;
            }
            d.picture.set(x, y, differs_colour);
        }
    // Unequal sizes are reported even when the drawn frame is empty and nothing was counted.
    if (same_size && d.pixels == 0)
        return std::nullopt;
    if (!same_size)
        d.pixels = (long long)drawn.width * drawn.height;
    return d;
}

} // namespace host
