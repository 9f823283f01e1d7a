// panelhost run: the live view in a Win32 window (under Wine, an X11
// window), driven at the panel's frame rate, clicked with the mouse and
// steered with keys; with --watch, ended for a reload when the files change.
#pragma once

#include <ostream>

#include "live/live_view.h"

namespace host {

// Runs the window until it is closed, and returns the exit code of the
// fault showing (0 for none), or, with --watch, until the files change, and
// returns ExitCode::live_reload: a fresh worker should take over. The world
// is saved to options.world_file along the way. Throws HostError
// for a module that does not load when not watching; the faults the window
// shows as it opens are said on `err` too, one line each.
int run_live(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
             std::ostream& err);

} // namespace host
