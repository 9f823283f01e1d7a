// A package installed into an aircraft's panel.cfg and its gauges folder,
// and taken out again, each as one plan: the panel.cfg's new bytes (read
// back by the reader to be what the plan expects), the files it copies,
// replaces or removes in the folders, and the record of what install
// added, all checked before anything changes and carried out whole, or
// put back. install adds the package's gauge lines to a window, each at a
// free place of its background at the gauge's own size, and the window its
// gauges toggle when the file has none. uninstall gives back the file as
// it was, byte for byte, when nothing else in it has changed since, and
// otherwise takes out exactly what install added and is still as install
// wrote it: a line only while it holds the bytes install wrote (its key's
// number aside, which a removal before it renumbers), a section only while
// nothing was added to it, a module or bitmap only while it holds install's
// bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "editing/file_plan.h"
#include "editing/line_diff.h"
#include "panel/install_record.h"
#include "panel/package.h"

namespace host {

class LoadedModules;

struct InstallPlan {
    std::string config;
    std::string words;                // "installed ... into ...", once carried out
    Bytes before, after;              // the panel.cfg
    std::vector<std::string> changes; // what it does, a line each
    FilePlan files;                   // in the gauges folder and beside panel.cfg
    std::string record_path;
    std::optional<InstallRecord> record; // as the plan leaves it; none: no record
    bool record_changes = false;
    bool nothing_to_do = false;
};

// Throws bad_input, before anything changes, for a window that is not
// there, a module of the package's name with other bytes in `gauges_dir`
// (unless `replace`) or a link there, a window with no free place for a
// gauge, no window number left for the package's window, a damaged record.
// Where the simulator's other aircraft are (the Aircraft folder beside
// the Gauges folder), the plan looks at them too: a module is not replaced
// while another aircraft uses it with a gauge the release's module lacks,
// nor removed while any aircraft names it. The release's modules are loaded
// into `modules` (the command's, kept for its closing lint), or into the
// plan's own.
InstallPlan plan_install(const Package& package, const std::string& config, int window,
                         const std::string& gauges_dir, bool replace,
                         const std::optional<std::string>& aircraft_folder = {},
                         LoadedModules* modules = nullptr);
// Every install of the package into the file, or those into `window`.
InstallPlan plan_uninstall(const Package& package, const std::string& config,
                           const std::string& gauges_dir, bool remove_gauges,
                           std::optional<int> window,
                           const std::optional<std::string>& aircraft_folder = {});

struct CarriedOut {
    bool saved = false;  // the panel.cfg was written
    bool merged = false; // with changes made to it on disk meanwhile
    std::string backup;  // the backup this run wrote, or ""
};
// Checks every step again, then carries them out: the files, then the
// panel.cfg through the careful save, then the record. A step that fails
// puts back every one before it; throws bad_input.
CarriedOut carry_out(InstallPlan& plan);

} // namespace host
