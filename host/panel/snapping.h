// Where a gauge being placed comes to rest: on the grid, or lined up with
// an edge or the centre of another gauge, in the panel's units.
#pragma once

#include <vector>

#include "panel/gauge_box.h"

namespace host {

// A line a placement snapped to: x = at (vertical) or y = at.
struct Guide {
    bool vertical = true;
    double at = 0;
    bool operator==(const Guide&) const = default;
};

struct SnapRules {
    int grid = 0;     // units between grid lines; 0 for none
    double reach = 0; // how near an edge or centre must be to snap to it
};

// The offset that rests `moving` moved by (dx, dy): along each axis, its
// left, centre or right (top, centre or bottom) on the nearest edge or
// centre of `others` within reach, or else its left (top) on the grid.
void snap_move(const Box& moving, const std::vector<Box>& others, const SnapRules& rules,
               double& dx, double& dy, std::vector<Guide>& guides);

// An edge being dragged, at `at`: on the nearest edge or centre of
// `others` within reach, or else on the grid.
double snap_edge(double at, bool vertical, const std::vector<Box>& others, const SnapRules& rules,
                 std::vector<Guide>& guides);

} // namespace host
