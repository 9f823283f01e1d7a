// What a live run shows, and the files whose change reloads it.
#pragma once

#include <string>
#include <vector>

#include "panel/panel_session.h"

namespace host {

// A module (and its gauge), or a window of a panel.cfg.
struct LiveSource : PanelSource {
    // The files whose change reloads the run: the module, or the panel.cfg
    // and every module in the gauges folder.
    std::vector<std::string> files() const;
    std::string name() const; // "holdlamp.gau", "panel.cfg window 0"
};

} // namespace host
