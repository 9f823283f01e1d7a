// panelhost panel: one window of a panel.cfg drawn with its gauges, as the
// simulator would show it, the panel's lines checked, and a click on it
// driven if asked for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct PanelDrawing {
    std::optional<int> window; // [WindowNN] with NN == window ...
    std::optional<int> ident;  // ... or the section with ident=ident
    std::string gauges_dir;
    std::string out_path;
    int scale = 1;  // output pixels per panel pixel
    int frames = 3; // run for each gauge before it is drawn
    double vertical_speed = 0.0;
    std::vector<std::pair<std::string, uint32_t>> named; // published for every gauge
    std::optional<std::pair<int, int>> click;            // in pixels of the window
    bool show_click_areas = false;
    std::map<int, std::string> failed_lines; // lines not run again, with why
};

// Runs the window's gauges (a panel session), clicks it if asked, draws it
// and writes the PNG. Names each gauge drawn on `out`; each that could not
// be found, loaded or driven, and each warning about the panel's lines, on
// `err`, with its line. Returns 0, or the worst exit code of the gauges that
// failed (2 for a missing module, 1 for a faulty one); throws bad_input for
// a malformed panel.cfg or background.
int draw_panel(const std::string& config, const PanelDrawing& drawing, std::ostream& out,
               std::ostream& err);

} // namespace host
