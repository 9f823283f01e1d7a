// A package installed into an aircraft's panel.cfg and its gauges folder,
// and taken out again: each planned whole before anything changes, then
// carried out. install adds the package's gauge lines to a window, each at
// a free place of its background at the gauge's own size, and the window
// its gauges toggle when the file has none, each added line marked for
// uninstall; uninstall gives back the file as it was, byte for byte, when
// nothing else in it has changed since, and otherwise takes out the marked
// lines alone.
#pragma once

#include <string>
#include <vector>

#include "common/line_diff.h"
#include "panel/package.h"

namespace host {

struct FileChange {
    std::string from; // the file to copy in, or "" to remove `to`
    std::string to;
    std::string keep_old_as; // where the file of that name there goes first, or ""
};

struct InstallPlan {
    std::string config;
    Bytes before, after;              // the panel.cfg
    std::vector<std::string> changes; // what it does, a line each
    std::vector<FileChange> files;
    bool nothing_to_do = false;
};

// Throws bad_input, before anything changes, for a window that is not
// there, a module of the package's name with other bytes in `gauges_dir`
// (unless `replace`), a window with no free place for a gauge.
InstallPlan plan_install(const Package& package, const std::string& config, int window,
                         const std::string& gauges_dir, bool replace);
InstallPlan plan_uninstall(const Package& package, const std::string& config,
                           const std::string& gauges_dir, bool remove_gauges);

// The files first, then the panel.cfg through the safe save (its backup
// beside it), then the record uninstall reads: a read-only panel.cfg is
// refused before any file changes. Throws bad_input.
void carry_out(const InstallPlan& plan, const Package& package, bool installing);

// Where install keeps what the file was before it and after it.
std::string install_record(const std::string& config, const Package& package);

} // namespace host
