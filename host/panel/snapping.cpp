/*
 * Moves a box or a dragged edge onto a nearby line of another box, or else onto the grid.
 * snap_move treats each axis by itself through snap_axis, and snap_edge does the same for one
 * coordinate, both using lines_of and nearest. A Guide is added only for a box's line, not for the
 * grid, and guides is never cleared here.
 */
#include "panel/snapping.h"

#include <cmath>

namespace host {

namespace {

// The edges and centre of each box along one axis.
std::vector<double> lines_of(const std::vector<Box>& boxes, bool vertical) {
    std::vector<double> lines;
    for (const Box& b : boxes) {
        double start = vertical ? b.x : b.y, size = vertical ? b.width : b.height;
        lines.insert(lines.end(), {start, start + size / 2, start + size});
    }
    return lines;
}

double on_grid(double at, int grid) {
    // With a grid of 5, 13 goes to 15; without a grid, positions round to whole units.
    return grid > 0 ? std::round(at / grid) * grid : std::round(at);
}

// The offset that puts one of `points` on one of `lines` within reach, the
// nearest; or none.
bool nearest(const std::vector<double>& points, const std::vector<double>& lines, double reach,
             double& offset, double& line) {
    // On a tie the first pair found stays, and a reach of 0 still catches an exact match. offset
    // and line are left alone when nothing is found.
    bool found = false;
    for (double p : points)
        for (double l : lines)
            if (std::fabs(l - p) <= reach && (!found || std::fabs(l - p) < std::fabs(offset))) {
                offset = l - p;
                line = l;
                found = true;
            }
    return found;
}

double snap_axis(double start, double size, double moved, bool vertical,
                 const std::vector<Box>& others, const SnapRules& rules,
                 std::vector<Guide>& guides) {
    double s = start + moved;
    double offset = 0, line = 0;
    if (nearest({s, s + size / 2, s + size}, lines_of(others, vertical), rules.reach, offset,
                line)) {
        guides.push_back({vertical, line});
        return moved + offset;
    }
    // Gives back a move, not a position: start 3 moved by 9 is 12, which rests at 10 on a grid of
    // 5, so the result is 7.
    return on_grid(s, rules.grid) - start;
}

} // namespace

void snap_move(const Box& moving, const std::vector<Box>& others, const SnapRules& rules,
               double& dx, double& dy, std::vector<Guide>& guides) {
    dx = snap_axis(moving.x, moving.width, dx, true, others, rules, guides);
    dy = snap_axis(moving.y, moving.height, dy, false, others, rules, guides);
}

double snap_edge(double at, bool vertical, const std::vector<Box>& others, const SnapRules& rules,
                 std::vector<Guide>& guides) {
    double offset = 0, line = 0;
    if (nearest({at}, lines_of(others, vertical), rules.reach, offset, line)) {
        guides.push_back({vertical, line});
        return line;
    }
    return on_grid(at, rules.grid);
}

} // namespace host
