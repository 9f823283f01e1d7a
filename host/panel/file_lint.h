// The lint of a whole panel.cfg, as `lint` prints it: the file's findings,
// then each window's, with its gauges run (each module loaded once for all
// the windows) when a gauges folder is given.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct FileLint {
    std::vector<std::string> findings;
    // What is worth knowing but no fault of the panel's (two modules of one
    // image base): said, and no finding.
    std::vector<std::string> notes;
    size_t windows = 0;
};

struct PanelConfig;
struct PanelWindow;
class LoadedModules;

// The findings of one window of a file as it is read (an edit's result,
// not yet saved), as lint_file gives them.
std::vector<std::string> lint_window(const std::shared_ptr<const PanelConfig>& config,
                                     const PanelWindow& window, const std::string& gauges_dir,
                                     const std::map<int, std::string>& failed_lines = {});

// `each_window` is told how many windows are done, for a progress line;
// the modules are loaded into `modules` when given (a command's, which has
// loaded some already).
FileLint lint_file(const std::string& config, const std::string& gauges_dir,
                   const std::map<int, std::string>& failed_lines,
                   const std::function<void(size_t done, size_t of)>& each_window = {},
                   LoadedModules* modules = nullptr);

} // namespace host
