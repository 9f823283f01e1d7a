// A panel.cfg's gauge lines placed anew, written back into the file's own
// bytes: only the numbers of the lines moved change; comments, order,
// spacing, line ends, byte-order mark and every other byte stay as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace host {

struct GaugePlacement {
    int line = 0; // 1-based, as PanelGaugeLine::line
    int x = 0, y = 0;
    std::optional<int> width, height; // written when given
};

// Throws bad_input for a line that is not a gauge line of x and y numbers.
std::vector<uint8_t> with_placements(const std::vector<uint8_t>& file,
                                     const std::vector<GaugePlacement>& placements);

} // namespace host
