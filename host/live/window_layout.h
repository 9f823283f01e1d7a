// Where place mode draws a panel.cfg's windows together: each where its
// section's position= puts it on the simulator's screen (0 top left, 1 top
// centre, 2 top right, 3 to 5 the middle row, 6 to 8 the bottom one), those
// of one place side by side, and a window whose section does not say
// beside them all, on the right.
#pragma once

#include <optional>
#include <vector>

namespace host {

struct WindowPicture {
    int width = 0, height = 0;
    std::optional<int> position; // 0 to 8; none: the file does not say
    int x = 0, y = 0;            // where it is drawn, set by arrange_windows
};

// Sets each window's x and y, `gap` pixels apart, all at or right of and
// below 0,0; gives the size of the whole.
std::pair<int, int> arrange_windows(std::vector<WindowPicture>& windows, int gap);

} // namespace host
