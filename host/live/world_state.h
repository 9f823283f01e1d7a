// The world of a live run as text, so that a module reloaded in a fresh
// worker finds the world as the last worker left it: the vertical speed,
// the named variables, whether the add-on takes toggle requests and the
// windows' toggles; and the run's own: where its window sat, how many
// times it has reloaded, and how its view was left.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "world/simulated_world.h"

namespace host {

// How the designer left the view: kept across a reload, so that one made by
// a save or a rebuild changes nothing of it.
struct ViewState {
    std::optional<int> zoom;          // the zoom level's index
    std::pair<int, int> scroll{0, 0}; // in the view's pixels
    bool placing = false;             // place mode
    bool click_areas = false;         // outlined
    bool help = false, calls = false; // the strip's key help and latest calls
    int grid = 10;                    // in size_mm units
    bool grid_shown = false;
    bool backup_written = false; // panel.cfg.bak holds the file as the run found it
    int strip_rows = 0;          // the status strip's height, so that the window keeps its size
    bool operator==(const ViewState&) const = default;
};

struct RunState {
    std::optional<std::pair<int, int>> window_place; // the live window's top-left on screen
    int reloads = 0;
    ViewState view;
    std::optional<int> panel_window; // the panel.cfg's window shown, once Tab changed it
};

// Where a run keeps the edit history of its panel.cfg beside its world file.
inline std::string edits_file(const std::string& world_file) {
    return world_file + ".edits";
}

// Its first line, which marks a file as panelhost's world and nobody else's.
inline constexpr char world_state_mark[] = "panelhost world state\n";

std::string world_state(const SimulatedWorld& world, const RunState& run);
// Whether `text` is a world state that world_state wrote.
bool is_world_state(const std::string& text);
// Restores what `text` holds; a line it does not know is skipped, so that a
// file of another version costs the state, never the run.
void restore_world_state(SimulatedWorld& world, RunState& run, const std::string& text);

} // namespace host
