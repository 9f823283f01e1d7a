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

// A window's own settings, each through the same bytes: the value of its
// KEY= line replaced (the rest of the line kept), a line added after its
// last setting (or its header) where it has none, or, for no value, every
// KEY= line of it removed with its line end.
std::vector<uint8_t> with_window_setting(const PanelConfig& config, const PanelWindow& window,
                                         const std::string& key,
                                         const std::optional<std::string>& value);
// WindowNN= under [Window Titles] set, added (the section made at the top
// of the file where there is none) or, for no title, removed.
std::vector<uint8_t> with_window_title(const PanelConfig& config, int window,
                                       const std::optional<std::string>& title);
// A window setting's value as a line writes it (in the file's code page),
// checked to read back as itself: the bitmap, the units, the screen
// position (0 to 8), whether it shows (0 or 1), the ident (a number or a
// name). Throws bad_input, "`what`KEY=VALUE: why", for any other key or value.
std::string window_setting_text(const PanelConfig& config, const std::string& key,
                                const std::string& value, const std::string& what);
// A title as [Window Titles] writes it; throws bad_input for one that would
// not read back (a line end, ; or //, a control character).
std::string window_title_text(const PanelConfig& config, const std::string& title,
                              const std::string& what);

// As typed: KEY=VALUE checked and written, KEY= (an empty value) removing
// a key one may set, a title set or, empty, removed. Throw bad_input as
// the checks above do.
std::vector<uint8_t> with_window_setting_typed(const PanelConfig& config, const PanelWindow& window,
                                               const std::string& key, const std::string& value,
                                               const std::string& what);
std::vector<uint8_t> with_window_title_typed(const PanelConfig& config, int window,
                                             const std::string& title, const std::string& what);

// A new section [WindowNN], empty, at the end of the file.
std::vector<uint8_t> with_window_added(const PanelConfig& config, int window);
// The window's section, and its title, gone.
std::vector<uint8_t> with_window_removed(const PanelConfig& config, const PanelWindow& window);

} // namespace host
