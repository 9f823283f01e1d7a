// check's exercise of a gauge, as the simulator and an add-on would meet
// it: every named variable it looks up published and swept over a set of
// values (the ends of the 32-bit range, small and large numbers of either
// sign, what a gauge of its kind compares against, and seeded ones), the
// vertical speed swept too, each step followed by frames that draw; each
// click area pressed again and again, and clicked in seeded sequences with
// frames between; then gauge_initialize called again, after clicks and
// frames, the gauge's picture compared with its first start's. Every fault
// says the values and steps that led to it and the seed, which repeats them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "framework/mouse_rects.h"

namespace host {

class PanelHost;

struct ExerciseOptions {
    uint64_t seed = 1;
    std::map<std::string, uint32_t> fixed; // named variables held at a value
    double seconds = 20;                   // the sweep's time limit
};

// What a gauge did wrong, as check's report says it: the host's faults,
// then each value callback that answered no number.
using FaultsOf = std::function<std::vector<std::string>(const PanelHost&)>;

// What the exercise starts from: the click areas and named variables the
// first cycle found, and the faults already said (a fault met again adds
// nothing).
struct ExerciseStart {
    std::vector<MouseRect> areas;
    std::set<std::string> names;
    std::vector<std::string> said;
};

// The findings of the exercise, each a line; what it did is written to
// `out`.
std::vector<std::string> exercise_gauge(const std::string& path, const std::string& gauge,
                                        const ExerciseStart& start, const FaultsOf& faults_of,
                                        const ExerciseOptions& options, std::ostream& out);

} // namespace host
