// What a live run shows, and the files whose change reloads it.
#pragma once

#include <string>
#include <vector>

#include "panel/panel_session.h"

namespace host {

// A module (and its gauge), or a window of a panel.cfg.
struct LiveSource : PanelSource {
    // The files whose change reloads the run: the module; or the panel.cfg,
    // each module its window names (one not there yet too) and each
    // background bitmap of the file.
    std::vector<std::string> files() const;
    std::string name() const; // "holdlamp.gau", "panel.cfg window 0"
};

} // namespace host
