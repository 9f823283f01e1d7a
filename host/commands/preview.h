// panelhost preview: every look of a gauge as PNG files, one contact sheet,
// and for a gauge that follows the vertical speed an animation of a sweep.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace host {

// Called before each look is drawn: (looks done, looks in all).
using Progress = std::function<void(int done, int total)>;

// Writes the pictures of the gauge named (by default the module's first)
// into `out_dir` (which must exist) and names each file on `out`; `named`
// is published in every look, after the look's own. Throws HostError.
void write_previews(const std::string& module_path, const std::string& gauge_name,
                    const std::vector<std::pair<std::string, uint32_t>>& named,
                    const std::string& out_dir, int scale, std::ostream& out,
                    const Progress& progress);

} // namespace host
