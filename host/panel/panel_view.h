// panelhost panel: one window of a panel.cfg drawn with its gauges, as the
// simulator would show it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct PanelDrawing {
    int window = 0; // [WindowNN] with NN == window
    std::string gauges_dir;
    std::string out_path;
    int scale = 1;  // output pixels per panel pixel
    int frames = 3; // run for each gauge before it is drawn
    double vertical_speed = 0.0;
    std::vector<std::pair<std::string, uint32_t>> named; // published for every gauge
};

// Draws the window and writes the PNG; names each gauge drawn on `out` and
// each that could not be found, loaded or driven on `err`, with its line.
// Returns 0, 1 when a gauge failed, or 2 when a module file was missing;
// throws bad_input for a malformed panel.cfg or background.
int draw_panel(const std::string& config, const PanelDrawing& drawing, std::ostream& out,
               std::ostream& err);

} // namespace host
