// An aircraft's panel.cfg, as the panel system reads it:
//
//   [Window Titles]
//   Window00=Main Panel              a title for each window section
//
//   [Window00]
//   file=panel_background.bmp        the window's background bitmap
//   size_mm=640,480                  the units of the gauge lines, over the
//                                    bitmap's width (the height may be left out)
//   ident=MAIN_PANEL                 the number (or name) gauges toggle it by
//   gauge00=holdlamp!Tarvo Fly Holding, 100, 50[, width[, height]]
//
// A line starting with // or ; is a comment, and so is the rest of a line
// from // or ; on. CR LF, LF and CR end lines; a UTF-8 byte-order mark at
// the start is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The largest panel.cfg read, and its longest line.
inline constexpr uint64_t largest_panel_config = uint64_t(4) << 20;
// The most gauge lines a window may have: panelhost loads and drives each,
// and no panel of the simulator's holds nearly as many.
inline constexpr size_t most_gauge_lines = 1000;
inline constexpr size_t longest_panel_line = 4096;
// The numbers a gauge line holds, its key's NN among them, lie within
// this of 0.
inline constexpr int largest_gauge_number = 100000;

// A run of a file's bytes, [begin, end).
struct ByteSpan {
    size_t begin = 0, end = 0;
};

// The numbers of a gauge line, in the order the line gives them.
enum GaugeField : size_t { field_x, field_y, field_width, field_height, gauge_field_count };

// Where a gauge line puts its gauge, in the units of size_mm. A height
// needs a width: a line gives a width alone, or both, or neither.
struct GaugePlacement {
    int x = 0, y = 0;
    std::optional<int> width, height;

    bool operator==(const GaugePlacement&) const = default;
};

struct PanelGaugeLine {
    int line = 0;   // 1-based line number in the file
    int number = 0; // NN of gaugeNN
    std::string module;
    std::string gauge;
    int x = 0, y = 0;
    std::optional<int> width, height;

    // Where it lies in PanelConfig::bytes, so that an edit rewrites only
    // what it changes.
    ByteSpan text;        // the line, its line end not included
    size_t next_line = 0; // past its line end (text.end for a last line without one)
    ByteSpan number_text; // the digits of gaugeNN
    // Each number without the blanks around it; a width or height the
    // line does not give is empty, where it would be appended.
    ByteSpan fields[gauge_field_count];

    GaugePlacement placement() const { return {x, y, width, height}; }
};

// A key=value line of a window other than a gauge line (file, size_mm,
// position, visible, ident, and any other), where it lies in the bytes.
struct WindowSetting {
    std::string key; // in lower case
    std::string value;
    int line = 0;
    ByteSpan text;        // the line, its line end not included
    size_t next_line = 0; // past its line end
    ByteSpan value_text;  // the value, without the blanks around it
};

struct PanelWindow {
    std::string section; // "Window00"
    int number = 0;      // 0 for Window00
    int line = 0;        // its [WindowNN] line
    // Past the line end of its last line that is not blank or a comment:
    // where a line added to the window goes when it has no gauge line.
    size_t end_of_lines = 0;
    // Its bytes: from its header line to the next section's header line
    // (or the file's end).
    ByteSpan bytes;
    std::string ident; // as written: "41", "MAIN_PANEL", or "" when it has none
    int ident_line = 0;
    std::string file; // empty when the section has no background bitmap
    int file_line = 0;
    std::optional<int> size_mm_width, size_mm_height;
    std::vector<PanelGaugeLine> gauges;
    std::vector<WindowSetting> settings; // in file order
    // Its lines that could not be read, each "panel.cfg:12: why"; the
    // simulator would show them otherwise than they mean.
    std::vector<std::string> malformed;

    // The ident as a number, when it is one.
    std::optional<int> ident_number() const;
    // Its last line of `key` (as the simulator reads the last), or null.
    const WindowSetting* setting(const std::string& key) const;
    // Where the simulator puts it on its screen, position=0 (top left) to 8
    // (bottom right); none when the section does not say.
    std::optional<int> screen_position() const;
};

struct WindowTitle {
    int window = 0; // NN of WindowNN=
    std::string title;
    int line = 0;
    ByteSpan bytes;      // the line, with its line end
    ByteSpan value_text; // the title, without the blanks around it
};

struct PanelConfig {
    std::string path;
    std::vector<uint8_t> bytes;    // the file as it was read
    std::string line_end = "\r\n"; // its first line's, for lines added to it
    // The code page of its text: CP_UTF8 (65001) for a file that starts
    // with a byte-order mark or whose text is UTF-8, else the simulator's.
    unsigned code_page = 0;
    std::vector<PanelWindow> windows; // every [WindowNN] section, in file order
    bool has_titles = false;          // a [Window Titles] section
    size_t end_of_titles = 0;         // past its last line that is not blank or a comment
    std::vector<WindowTitle> titles;
    std::vector<std::string> malformed; // lines of no window that could not be read

    const PanelWindow* window_numbered(int number) const;
    const PanelWindow* window_with_ident(int ident) const;
    // "Window00 (ident MAIN_PANEL), Window01 (ident 41)", or "none".
    std::string windows_listed() const;
};

// Reads the whole file. A malformed line is kept as such, in its window or
// the file's; throws bad_input for a file that is not text, a line past the
// longest, or a window of more gauge lines than panelhost places.
PanelConfig read_panel_config(const std::string& path);
// The same reading of bytes the file at `path` would hold.
PanelConfig parse_panel_config(const std::string& path, std::vector<uint8_t> bytes);

// The value of a gauge line: "module!gauge name, x, y[, width[, height]]",
// its names as the file holds them (in its code page).
struct GaugeLineValue {
    std::string module, gauge;
    GaugePlacement place;
};

// A value read by the file's own grammar; throws bad_input, "`where`: why".
GaugeLineValue read_gauge_value(const std::string& text, const std::string& where);

// The value as a line writes it, checked to read back as itself: throws
// bad_input, naming what, for a module that is no file name, a name with
// a ',' ';' '//', a line end or a control character in it, blanks at
// either end of a name, a number past the reader's, a height without a
// width.
std::string gauge_value_text(const GaugeLineValue& value);

// UTF-8 text (a name typed on a command line) in the file's code page;
// throws bad_input, naming `what`, for a character the code page lacks.
std::string in_code_page_of(const PanelConfig& config, const std::string& text,
                            const std::string& what);

// The files a panel.cfg names, as paths panelhost opens: a name in a file
// saved as ANSI is read in the simulator's code page.
std::string module_file(const std::string& gauges_dir, const std::string& module);
std::string background_file(const std::string& config_path, const PanelWindow& window);

// The bytes of a span, as text.
std::string text_of(const std::vector<uint8_t>& bytes, ByteSpan span);

// The window section [WindowNN] with NN == `number`, or the one whose ident
// is `ident`; throws bad_input, listing the windows there are, when none is.
const PanelWindow& find_window(const PanelConfig& config, std::optional<int> number,
                               std::optional<int> ident);

// Throws bad_input with the window's first malformed line, if it has one.
void require_well_formed(const PanelWindow& window);

} // namespace host
