// One gauge line of a panel window, placed: its module loaded from the
// gauges folder, driven in the panel's world, drawn, and scaled to where the
// line puts it; or why it could not be.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "drawing/picture.h"
#include "framework/mouse_rects.h"
#include "panel/panel_config.h"

namespace host {

struct SimulatedWorld;

// Panel units (size_mm) in pixels of the window's picture.
class PanelUnits {
  public:
    explicit PanelUnits(double pixels_per_unit) : unit_(pixels_per_unit) {}
    // Throws bad_input past any picture panelhost draws.
    int pixels(double units) const;

  private:
    double unit_;
};

struct PlacedGauge {
    const PanelGaugeLine* line = nullptr;
    std::string label; // "holdlamp!Tarvo Fly Holding"
    int x = 0, y = 0;  // its top-left in the window's pixels
    int width = 0, height = 0;
    Frame picture;                // as the gauge drew it, at its own size
    std::vector<MouseRect> areas; // in pixels of `picture`
    std::set<uint32_t> toggles;   // the windows its click areas toggle
    std::string failure;          // why it could not be drawn, or ""
    int exit_code = 0;

    bool drawn() const { return failure.empty(); }
    // The point (in the window's pixels) in pixels of the gauge, if it lies
    // in one of its click areas.
    std::optional<std::pair<int, int>> area_point(int wx, int wy) const;
    // The click area holding the point, or null; `gx`, `gy` the point in
    // pixels of the gauge.
    const MouseRect* area_at(int wx, int wy, int& gx, int& gy) const;
};

struct Placing {
    std::string config_path; // the panel.cfg, named in what the worker is doing
    std::string gauges_dir;
    int frames = 3;
    SimulatedWorld* world = nullptr;
    PanelUnits units{1.0};
    // Click each area once, silently, in a world of its own, to learn the
    // windows it toggles.
    bool probe_toggles = false;
    // Lines whose gauge ended an earlier worker, with why: not run again.
    std::map<int, std::string> failed_lines;
};

// The failure of a line that `failed_lines` names, or null.
const std::string* failed_line(const PanelGaugeLine& line,
                               const std::map<int, std::string>& failed_lines);

PlacedGauge place_gauge(const PanelGaugeLine& line, const Placing& placing);

// The windows a click at the middle of each of the gauge's click areas
// toggles, learned in a world of its own with the module loaded for it
// alone (and silenced).
std::set<uint32_t> windows_toggled(const std::string& module, const std::string& gauge);

// "panel.cfg:12 (holdlamp!Tarvo Fly Holding)": a line, for what the worker
// is doing while it drives the line's gauge.
std::string line_context(const std::string& config_path, const PanelGaugeLine& line);

// The size a line gives a gauge of `picture_width` x `picture_height`
// pixels: its width and height in units, or its own size; a width alone
// keeps the proportions.
std::pair<int, int> placed_size(const PanelGaugeLine& line, const PanelUnits& units,
                                int picture_width, int picture_height);

} // namespace host
