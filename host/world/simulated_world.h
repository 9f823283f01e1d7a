// What the gauges see of the simulator and its add-ons: the simulator's
// variables, the named variables that add-ons publish, the navigation
// add-on, and the panel windows a gauge may toggle. The host serves a gauge
// from a world it is given; the commands set the world up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "world/named_variables.h"
#include "world/navigation_addon.h"

namespace host {

// The panel's windows as toggle_panel_window leaves them; all closed at first.
class PanelWindows {
  public:
    // Returns whether the window is open now.
    bool toggle(uint32_t window) { return ++toggles_[window] % 2 == 1; }
    bool open(uint32_t window) const { return toggles(window) % 2 == 1; }
    void set_toggles(uint32_t window, int count) { toggles_[window] = count; }
    int toggles(uint32_t window) const {
        auto it = toggles_.find(window);
        return it == toggles_.end() ? 0 : it->second;
    }
    // Every window toggled at least once.
    std::vector<uint32_t> touched() const {
        std::vector<uint32_t> windows;
        for (const auto& [window, count] : toggles_)
            windows.push_back(window);
        return windows;
    }

  private:
    std::map<uint32_t, int> toggles_;
};

struct SimulatedWorld {
    SimulatedWorld() = default;
    SimulatedWorld(const SimulatedWorld&) = delete;
    SimulatedWorld& operator=(const SimulatedWorld&) = delete;

    double vertical_speed = 0.0; // simulator variable 65
    NamedVariables named;
    NavigationAddon addon{named};
    PanelWindows windows;

    // What the simulator stores for variable `id`: the vertical speed for 65,
    // and 0 for every variable it does not simulate.
    double variable(uint32_t id) const { return id == 65 ? vertical_speed : 0.0; }

    // Between two frames the add-on may take a toggle request; returns what
    // happened, for the call log.
    std::optional<std::string> between_frames() {
        if (addon.step())
            return "navigation add-on took a toggle request";
        return std::nullopt;
    }
};

} // namespace host
