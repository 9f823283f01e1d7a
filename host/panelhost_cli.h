// The panelhost command: load a gauge module, script it, trace or draw it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace host {

// Runs panelhost with `args` (without the program name); returns the exit code.
int run_panelhost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace host
