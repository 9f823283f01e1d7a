// One gauge line of a panel window, placed: where the line puts its gauge,
// at what size, what the gauge drew last and where it may be clicked; or
// why it could not be run.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "drawing/picture.h"
#include "framework/mouse_rects.h"
#include "panel/gauge_box.h"
#include "panel/panel_config.h"

namespace host {

class PanelHost;

// Panel units (size_mm) in pixels of the window's picture.
class PanelUnits {
  public:
    explicit PanelUnits(double pixels_per_unit) : unit_(pixels_per_unit) {}
    // Throws bad_input past any picture panelhost draws.
    int pixels(double units) const;
    double units(double pixels) const { return pixels / unit_; }
    double pixels_per_unit() const { return unit_; }

  private:
    double unit_;
};

// The units of a window whose background is `background_width` pixels wide:
// size_mm's width over it, or pixels where it gives none.
PanelUnits units_of(const PanelWindow& window, int background_width);

struct PlacedGauge {
    const PanelGaugeLine* line = nullptr;
    std::string label;                 // "holdlamp!Tarvo Fly Holding"
    int x = 0, y = 0;                  // its top-left in the window's pixels
    int width = 0, height = 0;         // as placed (a failed line: its placeholder's)
    int own_width = 0, own_height = 0; // the gauge's own picture's
    Frame picture;                     // as the gauge drew it last, at its own size
    std::vector<MouseRect> areas;      // in pixels of `picture`
    std::set<uint32_t> toggles;        // the windows its click areas toggle
    std::string failure;               // why it could not be drawn, or ""
    int exit_code = 0;

    bool drawn() const { return failure.empty(); }
    // Where it lies, in the window's pixels.
    Box box() const { return {double(x), double(y), double(width), double(height)}; }
    // The click area holding the point, or null; `gx`, `gy` the point in
    // pixels of the gauge.
    const MouseRect* area_at(int wx, int wy, int& gx, int& gy) const;
    // Whether the point lies on the gauge as drawn (or its placeholder).
    bool covers(int wx, int wy) const;
};

// The gauge at a point of the window that is drawn over the others there
// (the last line's): the one whose click area holds the point, which the
// click goes to, or (`picture`) also one whose picture covers it.
enum class Hit { click_area, picture };
std::optional<size_t> topmost_at(const std::vector<const PlacedGauge*>& gauges, int wx, int wy,
                                 Hit hit);

// The gauge put where `place` says: its top-left and its size (a failed
// line's placeholder: the line's size, or 48 x 16 pixels). Throws bad_input
// for a place past any picture panelhost draws.
void locate(PlacedGauge& gauge, const GaugePlacement& place, const PanelUnits& units);

// The failure of a line that `failed_lines` names, or of any line of its
// module there (a module that hung or ended the worker on one line is the
// failure of every line of it), or none.
std::optional<std::string> failed_line(const PanelGaugeLine& line,
                                       const std::map<int, std::string>& failed_lines,
                                       const PanelConfig& config);

// The windows a click at the middle of each of the host's click areas
// toggles, its DirectSound silenced from then on. The host is left as the
// clicks left it.
std::set<uint32_t> windows_toggled_by_clicks(PanelHost& host);

// The windows a click at the middle of each of the gauge's click areas
// toggles, learned in a world of its own with the module loaded for it
// alone (and silenced).
std::set<uint32_t> windows_toggled(const std::string& module, const std::string& gauge);

// "panel.cfg:12 (holdlamp!Tarvo Fly Holding)": a line, for what the worker
// is doing while it drives the line's gauge.
std::string line_context(const std::string& config_path, const PanelGaugeLine& line);

// The size a placement gives a gauge of `picture_width` x `picture_height`
// pixels: its width and height in units, or its own size; a width alone
// keeps the proportions.
std::pair<int, int> placed_size(const GaugePlacement& place, const PanelUnits& units,
                                int picture_width, int picture_height);

} // namespace host
