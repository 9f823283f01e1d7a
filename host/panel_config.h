// One window section of an aircraft's panel.cfg, as the panel system reads it:
//
//   [Window00]
//   file=panel_background.bmp        the window's background bitmap
//   size_mm=640,480                  the units of the gauge lines, over the
//                                    bitmap's width (the height may be left out)
//   gauge00=holdlamp!Tarvo Fly Holding, 100, 50[, width[, height]]
//
// Lines starting with // or ; are comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The largest panel.cfg read, and its longest line.
inline constexpr uint64_t largest_panel_config = uint64_t(4) << 20;
inline constexpr size_t longest_panel_line = 4096;

struct PanelGaugeLine {
    int line = 0;     // 1-based line number in the file
    std::string text; // the line as written
    std::string module;
    std::string gauge;
    int x = 0, y = 0;
    std::optional<int> width, height;
};

struct PanelWindow {
    std::string section; // "Window00"
    std::string file;    // empty when the section has no background bitmap
    int file_line = 0;
    std::optional<int> size_mm_width, size_mm_height;
    std::vector<PanelGaugeLine> gauges;
};

// Reads section [WindowNN] with NN == `window`; throws bad_input, naming the
// line, for a malformed line anywhere in the file or a window not there.
PanelWindow read_panel_window(const std::string& path, int window);

} // namespace host
