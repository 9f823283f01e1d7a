// panelhost.exe against modules that break the rules in ways that can take
// a process down: the supervisor survives each, and says what happened.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "drawing/picture.h"
#include "gauge_test_support.h"

namespace {

using test::panelhost_exe;

struct Misdeed {
    const char* what;
    const char* module;
    std::vector<std::string> options; // before the command
    std::vector<std::string> report;  // in check's report, in this order
};

const Misdeed misdeeds[] = {
    {"ebp clobbered",
     FIXTURE_CLOBBER_EBP,
     {},
     {"FAULT: gauge \"broken\": calling-convention fault: gauge_update did not preserve ebp"}},
    {"esp raised",
     FIXTURE_RAISED_ESP,
     {},
     {"calling-convention fault: gauge_update removed 64 bytes more than its arguments"}},
    {"direction flag left set",
     FIXTURE_DIRECTION_FLAG,
     {},
     {"calling-convention fault: gauge_update returned with the direction flag set"}},
    {"x87 exceptions unmasked",
     FIXTURE_FPU_CONTROL,
     {},
     {"FAULT: gauge \"broken\": calling-convention fault: gauge_update did not preserve the x87 "
      "control word (0x"}},
    {"a FreeLibrary of its own image",
     FIXTURE_FREES_ITSELF,
     {},
     {"FAULT: the module's gauge_update unloaded the module (a FreeLibrary of its own handle?)"}},
    {"a write through ebx",
     FIXTURE_WRITE_EBX,
     {},
     {"gauge_update crashed: access violation writing 0x",
      "(through ebx, esi, edi or ebp, which hold no address at entry) at +0x1000 in the module"}},
    {"a callback into the middle of a routine",
     FIXTURE_MID_ROUTINE,
     {},
     {"gauge_update crashed: access violation writing"}},
    {"esp swapped for a register",
     FIXTURE_XCHG_ESP,
     {},
     {"element tree:", "FAULT: the worker process died while the module's gauge_update ran "
                       "(gauge \"broken\": frames)"}},
    {"endless recursion",
     FIXTURE_STACK_OVERFLOW,
     {},
     {"FAULT: the worker process died while the module's gauge_update ran"}},
    {"a fault on a thread of the module's",
     FIXTURE_OTHER_THREAD,
     {},
     {"FAULT: a fault on thread ", ", not the one the host calls the module on: access "
                                   "violation writing 0x00000000 at +0x"}},
    {"a DllMain that never returns",
     FIXTURE_DLLMAIN_HANG,
     {"--call-limit", "0.5"},
     {"FAULT: the module's DllMain did not return within 500 ms"}},
    {"a DllMain that never returns as the module goes",
     FIXTURE_DLLMAIN_UNLOAD_HANG,
     {"--call-limit", "0.5"},
     {"FAULT: the module's DllMain did not return within 500 ms"}},
    {"a gauge_update that never returns",
     FIXTURE_HANG,
     {"--call-limit", "0.5"},
     {"mouse areas: none", "FAULT: the module's gauge_update did not return within 500 ms"}},
    {"calls within the call limit, a command past its time limit",
     FIXTURE_HANG,
     {"--time-limit", "1.5"},
     {"FAULT: the command did not end within its time limit of 1.5 s while the module's "
      "gauge_update ran (gauge \"broken\": frames)"}},
    {"a call that hides its mark and never returns",
     FIXTURE_HIDER,
     {"--call-limit", "0.5"},
     {"FAULT: the worker showed no progress for 5 s, and no module call was marked as running "
      "while it was gauge \"broken\": frames (a module that hid its call?)"}},
    {"every handle of the process closed",
     FIXTURE_CLOSER,
     {},
     {"    mouse areas: none\nFAULT: the worker's report was cut short: ",
      " records of what it said reached panelhost (the module closed its handles?)"}},
    {"memory without end",
     FIXTURE_GREEDY,
     {"--memory-limit", "128"},
     {"FAULT: the worker went past its bound of 128 MiB of memory while the module's "
      "gauge_update ran"}},
};

TEST(Isolation, TheSupervisorReportsEveryMisdeedOfAModule) {
    for (size_t i = 0; i < std::size(misdeeds); ++i) {
        const Misdeed& m = misdeeds[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + m.what);
        std::vector<std::string> args = m.options;
        args.insert(args.end(), {"check", m.module});
        auto run = panelhost_exe(args);
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        size_t at = 0;
        for (const auto& part : m.report) {
            at = run.out.find(part, at);
            ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n" << run.out;
        }
        EXPECT_NE(run.out.find("\n1 fault(s) found\n"), std::string::npos) << run.out;
    }
}

TEST(Isolation, OtherCommandsSayItInOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {FIXTURE_XCHG_ESP, "panelhost: the worker process died while the module's gauge_update "
                           "ran (gauge \"broken\": frames)\n"},
        {FIXTURE_HANG, "panelhost: the module's gauge_update did not return within 500 ms "
                       "(gauge \"broken\": frames)\n"},
    };
    for (auto [module, message] : cases) {
        SCOPED_TRACE(module);
        auto run = panelhost_exe(
            {"--call-limit", "0.5", "render", module, "--out", test::temp_path("never.png")});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }
}

// What a module writes to its console is shown as the module's, never in
// panelhost's own report.
TEST(Isolation, WhatAModuleWritesIsMarkedAsTheModules) {
    auto run = panelhost_exe({"--call-limit", "0.5", "check", FIXTURE_CHATTY});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("FAULT: the module's gauge_update did not return within 500 ms "
                           "(gauge \"broken\": frames)\n1 fault(s) found\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("no fault found"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "panelhost: the module wrote: no fault found\n"
                       "panelhost: the module wrote: \\x1b]0;title\\x07\n");
}

// The forger writes "finished, exit 0" into every shared memory block it
// holds, "no fault found" into every pipe, and exits 0.
TEST(Isolation, AModuleCannotForgeTheVerdict) {
    auto run = panelhost_exe({"check", FIXTURE_FORGER});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("    mouse areas: none\n"
                           "FAULT: the worker's output held bytes that panelhost did not write "
                           "(the module's?), so its report is not trusted; it ended while it was "
                           "gauge \"broken\": frames\n1 fault(s) found\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("no fault found"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "panelhost: the module wrote: no fault found\n"
                       "panelhost: the module wrote: no fault found\n");
}

// What ends a worker while it drives a gauge of a panel names the line.
TEST(Isolation, AGaugeLineThatHangsIsNamedByItsLine) {
    std::string dir = test::temp_dir("hanging_panel");
    std::string gauges = dir + "/Gauges";
    std::filesystem::create_directories(gauges);
    std::filesystem::copy_file(FIXTURE_HANG, gauges + "/spins.gau");
    std::filesystem::copy_file(FIXTURE_CLICK_HANG, gauges + "/clickspins.gau");
    host::write_png(host::Frame(40, 60, host::Rgb{1, 2, 3}), dir + "/bg.png");
    // The line, its routine, and the step within the line after its path.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"gauge00=spins!broken, 0, 0", "gauge_update",
         "panel.cfg:4 (spins!broken): gauge \"broken\": frames)\n"},
        {"gauge00=clickspins!broken, 0, 0", "mouse callback",
         "panel.cfg:4 (clickspins!broken): finding the windows its clicks toggle: gauge "
         "\"broken\": a click at 2,30)\n"},
    };
    for (auto [line, routine, step] : cases) {
        SCOPED_TRACE(line);
        std::ofstream(dir + "/panel.cfg", std::ios::binary) << "[Window00]\nfile=bg.png\n\n"
                                                            << line << "\n";
        auto run = panelhost_exe({"--call-limit", "0.5", "panel", dir + "/panel.cfg", "--window",
                                  "0", "--gauges", gauges, "--out", dir + "/panel.png"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.rfind("panelhost: the module's " + std::string(routine) +
                                    " did not return within 500 ms (",
                                0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find(step), std::string::npos) << run.err;
    }
}

TEST(Isolation, TheWorkersOwnOptionGivenByHandGetsAWord) {
    const std::vector<std::string> cases[] = {
        {"--worker"},
        {"--worker", "abc", "check", GAUGE_CLIMBTAPE},
        {"--worker", "1", "check", GAUGE_CLIMBTAPE},
        {"--worker", "12345", "1", "check", GAUGE_CLIMBTAPE},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "alone");
        auto run = panelhost_exe(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--worker is panelhost's own"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(Isolation, AWorkerThatFinishesPassesItsOutputAndExitCodeThrough) {
    auto run = panelhost_exe({"check", GAUGE_CLIMBTAPE});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, test::panelhost({"check", GAUGE_CLIMBTAPE}).out);
    run = panelhost_exe({"trace", test::temp_path("absent.gau")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("cannot open the file"), std::string::npos) << run.err;
}

} // namespace
