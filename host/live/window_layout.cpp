#include "live/window_layout.h"

#include <algorithm>
#include <array>

namespace host {

std::pair<int, int> arrange_windows(std::vector<WindowPicture>& windows, int gap) {
    // Each place's windows side by side: the place's own width and height.
    std::array<int, 9> place_width{}, place_height{};
    for (const WindowPicture& w : windows)
        if (w.position) {
            int p = *w.position;
            place_width[size_t(p)] += (place_width[size_t(p)] ? gap : 0) + w.width;
            place_height[size_t(p)] = std::max(place_height[size_t(p)], w.height);
        }
    // The screen's three columns and rows, each as wide and high as its
    // largest place, a gap between those that hold windows.
    std::array<int, 3> column_width{}, row_height{}, column_x{}, row_y{};
    for (int p = 0; p < 9; ++p) {
        column_width[size_t(p % 3)] = std::max(column_width[size_t(p % 3)], place_width[size_t(p)]);
        row_height[size_t(p / 3)] = std::max(row_height[size_t(p / 3)], place_height[size_t(p)]);
    }
    int right = 0, bottom = 0;
    for (size_t i = 0; i < 3; ++i) {
        column_x[i] = right;
        if (column_width[i])
            right += column_width[i] + gap;
        row_y[i] = bottom;
        if (row_height[i])
            bottom += row_height[i] + gap;
    }
    std::array<int, 9> placed{}; // how far along its place each next window goes
    for (WindowPicture& w : windows) {
        if (!w.position)
            continue;
        size_t p = size_t(*w.position), column = p % 3, row = p / 3;
        // Left, centred or right in its column; top, middle or bottom in its row.
        int free_x = column_width[column] - place_width[p];
        int free_y = row_height[row] - w.height;
        w.x = column_x[column] + free_x * int(column) / 2 + placed[p];
        w.y = row_y[row] + free_y * int(row) / 2;
        placed[p] += w.width + gap;
    }
    int width = std::max(0, right - gap), height = std::max(0, bottom - gap);
    // The windows the file places nowhere, beside the screen on the right.
    int beside = width ? width + gap : 0;
    for (WindowPicture& w : windows)
        if (!w.position) {
            w.x = beside;
            w.y = 0;
            beside += w.width + gap;
            height = std::max(height, w.height);
        }
    width = std::max(width, beside - gap);
    return {std::max(width, 0), std::max(height, 0)};
}

} // namespace host
