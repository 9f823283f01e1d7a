// A window's gauge lines as an edit leaves them, written into the file's
// own bytes through the spans the reader found: only the numbers that
// change are rewritten, a removed line goes with its line end, an added one
// follows the window's last gauge line with the file's line end, and every
// other byte (comments, order, spacing, tabs, byte-order mark) stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel_config.h"

namespace host {

// One gauge line of the window after the edit.
struct EditedLine {
    std::optional<size_t> from; // the index of the window's line it is, or none for a new one
    std::string module, gauge;  // a new line's
    GaugePlacement place;
    std::string comment; // a new line's, after "// "; or none
};

// The file with the window's gauge lines made `lines`: the lines it keeps in
// their order (`from` rising), then the new ones. When a line is removed,
// the kept lines after it are numbered on from its number, without gaps; a
// new line takes the next number after the window's highest. Throws
// bad_input for a placement no line can hold.
std::vector<uint8_t> with_window_lines(const PanelConfig& config, const PanelWindow& window,
                                       const std::vector<EditedLine>& lines);

// The window's lines as they are, to edit.
std::vector<EditedLine> lines_of_window(const PanelWindow& window);

// "gauge07", as a new line's key is written.
std::string gauge_key(int number);

} // namespace host
