// How the host draws a gauge's elements. The records say which bitmap an
// element names and which values its callbacks return; how a value picks
// an icon's image and places a moving image is the simulator's, and this is
// the host's one reading of it:
//
//   icon: value v shows image i = v rounded and clamped to 0 .. image_count - 1,
//         which is bitmap icon_image_resource(resource_id, i) (bitmaps_of);
//   moving image: each axis shifts the image by
//         (value - first_bound) / (second_bound - first_bound) * (image - picture)
//         pixels, against the direction of the axis;
//   every element: pure black is not drawn where image_transparent is set,
//         and nothing is drawn while image_hidden is set.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "drawing/bitmap.h"
#include "drawing/picture.h"
#include "framework/elements.h"

namespace host {

// What the value callbacks last returned for one element.
struct ElementValues {
    double icon = 0.0;
    double x = 0.0;
    double y = 0.0;
};

// The image an icon shows for the value its callback answered (NaN: 0).
uint32_t icon_image_index(const IconElement& icon, double value);

// Draws one element (not its children) onto `frame`, the gauge's picture.
void draw_element(const ElementHeader& element, const ElementValues& values,
                  const std::map<uint32_t, Bitmap>& bitmaps, Frame& frame);

} // namespace host
