// check's exercise: a gauge that is sound at its first start but faults at
// one value of a named variable, on a second press, or does not start
// afresh in a second gauge_initialize is found, with the values and steps
// that led to it and the seed that repeats them; the shipped gauges pass.
#include <algorithm>
#include <future>

#include "gauge_test_support.h"

namespace {

using test::panelhost_exe;

// One row is one run of check that must end in exit code 1 with a single fault. The row's what
// text labels a failed expectation through SCOPED_TRACE.
struct Exercise {
    const char* what;
    const char* module;
    // Empty leaves check on its defaults, which is why the expected texts of those rows say --seed
    // 1.
    std::vector<std::string> options; // after check's module
    const char* fault;                // the FAULT line, to its first offset
};

// The first two rows share a module. Unaided, the sweep of seed 1 reaches FUEL_QTY=50 at step 11;
// with --named holding it at 50, the fault shows at 0 feet a minute instead, and the repeat
// command must carry both options. A change to how a seed picks its values can move the step
// number or the click positions written here.
const Exercise exercises[] = {
    {"a crash at one named value",
     FIXTURE_NAMED_FAULT,
     {},
     "FAULT: gauge \"broken\": with FUEL_QTY=50, step 11 of its sweep (check --seed 1 repeats "
     "it): gauge_update crashed: access violation writing 0x00000000"},
    {"the value held by --named",
     FIXTURE_NAMED_FAULT,
     {"--named", "FUEL_QTY=50", "--seed", "9"},
     "FAULT: gauge \"broken\": at a vertical speed of 0 feet a minute (check --seed 9 --named "
     "FUEL_QTY=50 repeats it): gauge_update crashed: access violation writing 0x00000000"},
    {"a crash on the second press",
     FIXTURE_SECOND_CLICK,
     {},
     "FAULT: gauge \"broken\": after the clicks at 2,29, 2,29 (check --seed 1 repeats it): the "
     "mouse callback of the area 0,0 5 x 60 crashed: access violation writing 0x00000000"},
    {"a tape that cannot move",
     FIXTURE_STILL_TAPE,
     {},
     "FAULT: gauge \"broken\": the moving image at +0x20e0: its y axis answered -99999 to 99999, "
     "yet its 5 x 60 image is no taller than the 5 x 60 picture, so it never moves"},
    {"state kept across gauge_initialize",
     FIXTURE_CLICK_STATE,
     {},
     "FAULT: gauge \"broken\": it does not start afresh in gauge_initialize: after a click in "
     "each of its 1 click area(s) and 5 frames, a second gauge_initialize and a frame draw it "
     "otherwise than its first start in the same world (first at pixel 0,0)"},
};

TEST(Exercise, FindsWhatOneStartCannotShow) {
    std::vector<std::future<test::PanelhostRun>> runs;
    for (const Exercise& e : exercises) {
        std::vector<std::string> args = {"check", e.module};
        args.insert(args.end(), e.options.begin(), e.options.end());
        // The lambda copies args because the loop's vector is gone at the end of the iteration,
        // while the task may still be running. std::launch::async starts each run now; a deferred
        // one would wait for get() and the runs would go one after another.
        runs.push_back(std::async(std::launch::async, [args] { return panelhost_exe(args); }));
    }
    for (size_t i = 0; i < std::size(exercises); ++i) {
        SCOPED_TRACE(exercises[i].what);
        // Waits for the run. Futures were pushed in table order, so runs[i] belongs to
        // exercises[i].
        auto run = runs[i].get();
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.out.find(exercises[i].fault), std::string::npos) << run.out;
        // The leading newline ties the count to the start of a line, so "11 fault(s) found" does
        // not match.
        EXPECT_NE(run.out.find("\n1 fault(s) found\n"), std::string::npos) << run.out;
    }
}

// The seed decides the values and clicks: the same seed says the same.
TEST(Exercise, TheSeedRepeatsIt) {
    auto first = panelhost_exe({"check", FIXTURE_NAMED_FAULT, "--seed", "5"});
    auto again = panelhost_exe({"check", FIXTURE_NAMED_FAULT, "--seed", "5"});
    auto other = panelhost_exe({"check", FIXTURE_NAMED_FAULT, "--seed", "6"});
    // Compares the whole output, so check may print nothing there that varies between runs, such
    // as a time taken.
    EXPECT_EQ(first.out, again.out);
    EXPECT_NE(first.out.find("exercise (seed 5)"), std::string::npos) << first.out;
    // Seed 6 must find the fault too, and name itself in the repeat command.
    EXPECT_NE(other.out.find("(check --seed 6 repeats it)"), std::string::npos) << other.out;
}

TEST(Exercise, TheShippedGaugesPassIt) {
    for (const char* module : {GAUGE_HOLDLAMP, GAUGE_CLIMBTAPE, GAUGE_VIEWTOGGLE}) {
        SCOPED_TRACE(module);
        auto run = panelhost_exe({"check", module});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(" steps, no fault\n"), std::string::npos) << run.out;
        // A sweep cut short by its time limit has tried less, so it fails here even with exit code
        // 0.
        EXPECT_EQ(run.out.find("stopped at its time limit"), std::string::npos) << run.out;
    }
    auto holdlamp = panelhost_exe({"check", GAUGE_HOLDLAMP});
    // The space after the name keeps a longer one, such as TARVELLO_FLY_HOLDING_POSSIBLE, from
    // matching.
    EXPECT_NE(holdlamp.out.find("exercise (seed 1): named variables TARVELLO_FLY_HOLDING "),
              std::string::npos)
        << holdlamp.out;
}

TEST(Exercise, BadOptionsAreSaidInOneLine) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--named", "FUEL_QTY"}, "'FUEL_QTY' is not NAME=VALUE"},
        {{"--named", "FUEL_QTY=lots"}, "is not a 32-bit number"},
        {{"--seed", "-1"}, "--seed"},
        {{"--sweep-seconds", "0"}, "--sweep-seconds"},
    };
    for (const auto& [options, said] : cases) {
        // This module passes check without options, so a failure here comes from the options.
        std::vector<std::string> args = {"check", GAUGE_CLIMBTAPE};
        args.insert(args.end(), options.begin(), options.end());
        auto run = panelhost_exe(args);
        // Bad options give 2, apart from the 1 of a found fault.
        EXPECT_EQ(run.exit_code, 2) << run.out;
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace
