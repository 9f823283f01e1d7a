// Inside a PanelSession: a gauge line running.
#pragma once

#include <memory>
#include <string>

#include "core/panel_host.h"
#include "panel/panel_session.h"

namespace host {

// Its host, or the line whose gauge it shows (a process holds one instance
// of a module), or neither when it failed.
struct PanelSession::RunningGauge {
    PlacedGauge placed;
    std::unique_ptr<PanelHost> host;
    RunningGauge* mirrors = nullptr;
    std::string module_path;

    bool runs() const { return host && placed.drawn(); }
};

} // namespace host
