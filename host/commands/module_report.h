// panelhost check: what a gauge module holds and whether the panel system
// would accept it, for any module of the panel system's form.
#pragma once

#include <ostream>
#include <string>

#include "commands/gauge_exercise.h"

namespace host {

// Prints the report to `out`, the exercise of each gauge among it; returns 0 when no fault was
// found, 1 when the module did something wrong. Throws bad_input for a file that is not a gauge
// module at all.
int check_module(const std::string& path, const ExerciseOptions& exercise, std::ostream& out);

} // namespace host
