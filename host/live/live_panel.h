// The gauges of a live run, driven frame by frame in one world: one gauge
// module alone, or every gauge line of a panel.cfg window placed as `panel`
// places it. Clicks are hit-tested as `panel --click` does; what the gauges
// called lately is kept for the status strip.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "drawing/picture.h"
#include "panel/panel_config.h"
#include "panel/placed_gauge.h"

namespace host {

class PanelHost;
struct SimulatedWorld;

// What a live run shows: a module (and its gauge), or a window of a panel.cfg.
struct LiveSource {
    std::string module, gauge;      // a module alone ...
    std::string config, gauges_dir; // ... or a panel.cfg window
    std::optional<int> window, ident;
    std::map<int, std::string> failed_lines; // lines that ended a worker, with why

    bool is_panel() const { return !config.empty(); }
    // The files whose change reloads the run: the module, or the panel.cfg
    // and every module in the gauges folder.
    std::vector<std::string> files() const;
    std::string name() const; // "holdlamp.gau", "panel.cfg [Window00]"
};

class LivePanel {
  public:
    // Loads and starts every gauge; throws HostError when the module (or the
    // panel.cfg, or its window) cannot be. A panel's gauge line that fails is
    // a problem of its own, drawn as a placeholder.
    LivePanel(const LiveSource& source, SimulatedWorld& world);
    ~LivePanel();
    LivePanel(const LivePanel&) = delete;
    LivePanel& operator=(const LivePanel&) = delete;

    // One frame of every gauge that has not faulted.
    void frame();
    // The window as the gauges drew it last, in its own pixels.
    Frame picture() const;
    int width() const { return background_.width; }
    int height() const { return background_.height; }
    // The other windows of the panel.cfg that a gauge's click toggles, each
    // drawn as its section's background, in the order of their idents.
    struct ToggledWindow {
        uint32_t ident;
        Frame background;
    };
    const std::vector<ToggledWindow>& toggled_windows() const { return toggled_windows_; }

    // The click area under a point of the window, and its cursor code.
    std::optional<int> cursor_at(int x, int y) const;
    // Clicks the topmost gauge whose area holds the point; returns what
    // happened, in one line.
    std::string click(int x, int y);

    // The latest calls, formatted as trace prints them, oldest first.
    const std::deque<std::string>& recent_calls() const { return recent_calls_; }
    // Gauge lines that could not be loaded and gauges that faulted.
    std::vector<std::string> problems() const;
    // The worst exit code of those problems, 0 for none.
    int problem_code() const;

  private:
    struct LiveGauge;
    void place(const PanelGaugeLine& line, const PanelUnits& units, const LiveSource& source);
    void keep_calls(PanelHost& host);

    SimulatedWorld& world_;
    Frame background_;
    std::vector<ToggledWindow> toggled_windows_;
    std::set<uint32_t> toggled_; // by any gauge's click
    PanelConfig config_;
    std::vector<std::unique_ptr<LiveGauge>> gauges_;
    std::deque<std::string> recent_calls_;
};

} // namespace host
