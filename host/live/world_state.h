// The world of a live run as text, so that a module reloaded in a fresh
// worker finds the world as the last worker left it: the vertical speed,
// the named variables, whether the add-on takes toggle requests and the
// windows' toggles; and the run's own: where its window sat, and how many
// times it has reloaded.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "world/simulated_world.h"

namespace host {

struct RunState {
    std::optional<std::pair<int, int>> window_place; // the live window's top-left on screen
    int reloads = 0;
};

// Its first line, which marks a file as panelhost's world and nobody else's.
inline constexpr char world_state_mark[] = "panelhost world state\n";

std::string world_state(const SimulatedWorld& world, const RunState& run);
// Whether `text` is a world state that world_state wrote.
bool is_world_state(const std::string& text);
// Restores what `text` holds; a line it does not know is skipped, so that a
// file of another version costs the state, never the run.
void restore_world_state(SimulatedWorld& world, RunState& run, const std::string& text);

} // namespace host
