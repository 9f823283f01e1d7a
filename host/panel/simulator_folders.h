// The simulator's folders as an installer sees them: its Gauges folder,
// shared by every aircraft, beside its Aircraft folder, in which each
// aircraft's Panel folder holds its panel.cfg. Names are matched in any
// case, as Windows matches them.
//
//   FS98\                        the simulator's folder
//     Gauges\holdlamp.gau        every aircraft's modules
//     Aircraft\My Plane\Panel\panel.cfg
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

// Throws bad_input, naming what was expected, unless `gauges` is a folder
// named Gauges beside the simulator's Aircraft folder, or one that holds
// modules already; `force` takes any folder.
void check_gauges_folder(const std::string& gauges, bool force);

// The Aircraft folder beside `gauges`, when there is one.
std::optional<std::string> aircraft_folder_of(const std::string& gauges);

// Each aircraft's panel.cfg under the Aircraft folder, as it names them:
// AIRCRAFT/Panel/panel.cfg, in any case.
struct AircraftPanel {
    std::string aircraft; // the aircraft's folder name
    std::string config;   // its panel.cfg
};
std::vector<AircraftPanel> aircraft_panels(const std::string& aircraft_folder);

// A gauge line of any aircraft that names a module.
struct ModuleUse {
    std::string aircraft, config;
    std::string section; // "Window00"
    int line = 0;
    std::string gauge;
    bool marked = false; // a line an install of `mark` added
};
// Every line of every aircraft's panel.cfg naming `module` (its file name
// without .gau), but those of `except` (a panel.cfg the caller reads
// itself). A panel.cfg that cannot be read is passed over.
std::vector<ModuleUse> module_uses(const std::string& aircraft_folder, const std::string& module,
                                   const std::string& mark, const std::string& except = "");

// The panel.cfg a file stands for: itself, or, for one that holds no
// window but names another aircraft's panel (alias=AIRCRAFT\panel, as the
// simulator reads it), that panel's, followed as the simulator follows it
// (a loop or a missing panel refused in one line). `followed` says how,
// or is left empty.
std::string panel_config_of(const std::string& config, std::string& followed);

} // namespace host
