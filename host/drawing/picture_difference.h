// What a picture drawn now has that an expected one has not: how many
// pixels differ and the first, and a picture of where (a gauge developer's
// tests compare exactly: one pixel off is a change).
#pragma once

#include <optional>

#include "drawing/picture.h"

namespace host {

struct PictureDifference {
    long long pixels = 0; // that differ in colour or in being drawn at all
    int first_x = 0, first_y = 0;
    Frame picture; // the drawn picture faded, its differing pixels magenta
};

// Nothing when the two are the same size and alike in every pixel: drawn
// or not, and of the same colour where drawn. Pictures of two sizes differ
// everywhere; their difference has the drawn one's size.
std::optional<PictureDifference> difference(const Frame& drawn, const Frame& expected);

} // namespace host
