// panelhost.exe against modules that break the rules in ways that can take
// a process down: the supervisor survives each, and says what happened.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "drawing/picture.h"
#include "gauge_test_support.h"
#include "supervision/thread_start.h"
#include "supervision/worker_output.h"

namespace {

using test::panelhost_exe;

// Runs panelhost as a whole program against modules that hang, crash, hide or forge, and compares
// its exit code, stdout and stderr with the expected text. The misdeeds table drives the first
// test, which starts its rows together and then collects them in order. The panel tests build a
// folder of gauges with a panel.cfg, and their expected messages depend on the line each gauge has
// in that file. The tests at the end call the relay and thread-start functions directly, with
// pipes and threads they make themselves. Short limits on the command line keep the hanging
// modules from holding up the run.
struct Misdeed {
    const char* what;
    const char* module;
    std::vector<std::string> options; // before the command
    std::vector<std::string> report;  // in check's report, in this order
};

// A text is cut where a value differs from run to run, such as an address or a thread number, and
// goes on in the next part. Limits are given in seconds and reported in milliseconds for calls, so
// --call-limit 3 reads as 3000 ms. The row with --call-limit 60 and --time-limit 8 makes the
// command's limit run out long before the call's, so that it is the one reported.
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
     {"--call-limit", "3"},
     {"FAULT: the module's DllMain did not return within 3000 ms"}},
    {"a DllMain that never returns as the module goes",
     FIXTURE_DLLMAIN_UNLOAD_HANG,
     {"--call-limit", "3"},
     {"FAULT: the module's DllMain did not return within 3000 ms"}},
    {"a gauge_update that never returns",
     FIXTURE_HANG,
     {"--call-limit", "3"},
     {"mouse areas: none", "FAULT: the module's gauge_update did not return within 3000 ms"}},
    {"calls within the call limit, a command past its time limit",
     FIXTURE_HANG,
     {"--call-limit", "60", "--time-limit", "8"},
     {"FAULT: the command did not end within its time limit of 8 s while the module's "
      "gauge_update ran (gauge \"broken\": frames)"}},
    {"a call that hides its mark and never returns",
     FIXTURE_HIDER,
     {"--call-limit", "3"},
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

// The rows run side by side: the hanging ones each take a call limit.
TEST(Isolation, TheSupervisorReportsEveryMisdeedOfAModule) {
    // A future from std::async waits in its destructor, so a failed ASSERT below still leaves no
    // run behind when the test returns.
    std::vector<std::future<test::PanelhostRun>> runs;
    for (const Misdeed& m : misdeeds) {
        std::vector<std::string> args = m.options;
        // The options have to stand before the command, so check and the module are added after
        // them.
        args.insert(args.end(), {"check", m.module});
        // args is captured by value because the vector goes away at the end of this pass while the
        // run is still using it. launch::async forces a thread for each row; without it the runs
        // could be put off until get() and follow one another.
        runs.push_back(std::async(std::launch::async, [args] { return panelhost_exe(args); }));
    }
    for (size_t i = 0; i < std::size(misdeeds); ++i) {
        const Misdeed& m = misdeeds[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + m.what);
        // Waits for this row's run to end. Rows are read in table order, whichever of them
        // finishes first.
        auto run = runs[i].get();
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        size_t at = 0;
        for (const auto& part : m.report) {
            // Each search starts where the part before was found, so a part that appears only
            // earlier in the report counts as missing. That is how "element tree:" is shown to
            // have been printed before the worker died.
            at = run.out.find(part, at);
            ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n" << run.out;
        }
        // The newline in front makes the count exactly 1: without it, "11 fault(s) found" would
        // match too.
        EXPECT_NE(run.out.find("\n1 fault(s) found\n"), std::string::npos) << run.out;
    }
}

TEST(Isolation, OtherCommandsSayItInOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {FIXTURE_XCHG_ESP, "panelhost: the worker process died while the module's gauge_update "
                           "ran (gauge \"broken\": frames)\n"},
        {FIXTURE_HANG, "panelhost: the module's gauge_update did not return within 3000 ms "
                       "(gauge \"broken\": frames)\n"},
    };
    for (auto [module, message] : cases) {
        SCOPED_TRACE(module);
        // The limit matters to the hanging module alone; the other one ends its worker by itself.
        auto run = panelhost_exe(
            {"--call-limit", "3", "render", module, "--out", test::temp_path("never.png")});
        EXPECT_EQ(run.exit_code, 1);
        // The whole of stderr is compared, so a second line or a stray word fails the test as much
        // as a wrong message does.
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }
}

// What a module writes to its console is shown as the module's, never in
// panelhost's own report.
TEST(Isolation, WhatAModuleWritesIsMarkedAsTheModules) {
    auto run = panelhost_exe({"--call-limit", "3", "check", FIXTURE_CHATTY});
    EXPECT_EQ(run.exit_code, 1);
    // The count must follow straight after the fault, so nothing the module wrote can stand
    // between them.
    EXPECT_NE(run.out.find("FAULT: the module's gauge_update did not return within 3000 ms "
                           "(gauge \"broken\": frames)\n1 fault(s) found\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("no fault found"), std::string::npos) << run.out;
    // The control bytes come out as visible text, a backslash, an x and two digits, so a terminal
    // shows the module's title sequence and does not carry it out.
    EXPECT_EQ(run.err, "panelhost: the module wrote: no fault found\n"
                       "panelhost: the module wrote: \\x1b]0;title\\x07\n");
}

// The forger writes "finished, exit 0" into every shared memory block it
// holds, "no fault found" into every pipe, and exits 0. It asks Wine's server
// about thousands of handles with its call's mark cleared: on a busy machine
// that takes seconds, so the limit on a worker showing no progress is raised
// far past them.
TEST(Isolation, AModuleCannotForgeTheVerdict) {
    auto run = panelhost_exe({"--call-limit", "30", "check", FIXTURE_FORGER});
    // The module ends its process with 0, yet the exit code must be 1: the verdict is the
    // supervisor's and not the worker's.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("    mouse areas: none\n"
                           "FAULT: the worker's output held bytes that panelhost did not write "
                           "(the module's?), so its report is not trusted; it ended while it was "
                           "gauge \"broken\": frames\n1 fault(s) found\n"),
              std::string::npos)
        << run.out;
    // The same words are expected on stderr below, marked as the module's; here they must not
    // appear at all.
    EXPECT_EQ(run.out.find("no fault found"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "panelhost: the module wrote: no fault found\n"
                       "panelhost: the module wrote: no fault found\n");
}

// A gauge that ends the worker is its line's failure: the panel is drawn
// again without it, every other line drawn, and the line named with why.
TEST(Isolation, AGaugeLineThatEndsTheWorkerIsThatLinesFailure) {
    std::string dir = test::temp_dir("bad_lines_panel");
    std::string gauges = dir + "/Gauges";
    std::filesystem::create_directories(gauges);
    const std::pair<const char*, const char*> modules[] = {
        {GAUGE_CLIMBTAPE, "climbtape"},         {FIXTURE_HANG, "spins"},
        {FIXTURE_CLICK_HANG, "clickspins"},     {FIXTURE_STACK_OVERFLOW, "deep"},
        {FIXTURE_OTHER_THREAD, "thread"},       {FIXTURE_GREEDY, "greedy"},
        {FIXTURE_DLLMAIN_HANG, "dllmainspins"}, {FIXTURE_CRASH, "crash"},
        {FIXTURE_INSTALL_HANG, "installspins"}};
    std::string lines;
    for (size_t i = 0; i < std::size(modules); ++i) {
        std::filesystem::copy_file(modules[i].first,
                                   gauges + "/" + std::string(modules[i].second) + ".gau");
        // The first module's gauge is named climbtape; the fixtures all call theirs broken.
        lines += "gauge0" + std::to_string(i) + "=" + modules[i].second +
                 (i ? "!broken" : "!climbtape") + ", " + std::to_string(10 * i) + ", 0\n";
    }
    lines += "gauge09=climbtape!climbtape, 90, 0\n";
    host::write_png(host::Frame(100, 60, host::Rgb{1, 2, 3}), dir + "/bg.png");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before panelhost opens it.
    std::ofstream(dir + "/panel.cfg", std::ios::binary)
        << "[Window Titles]\nWindow00=Main\n\n[Window00]\nfile=bg.png\n\n"
        << lines;
    auto run =
        panelhost_exe({"--call-limit", "3", "--memory-limit", "128", "panel", dir + "/panel.cfg",
                       "--window", "0", "--gauges", gauges, "--out", dir + "/panel.png"});
    EXPECT_EQ(run.exit_code, 1);
    const char* said[] = {
        "panel.cfg:8: spins!broken: the module's gauge_update did not return within 3000 ms "
        "(gauge \"broken\": frames)\n",
        "panel.cfg:9: clickspins!broken: the module's mouse callback did not return within 3000 ms "
        "(finding the windows its clicks toggle: gauge \"broken\": a click at 2,30)\n",
        "panel.cfg:10: deep!broken: the worker process died while the module's gauge_update ran",
        "panel.cfg:11: thread!broken: a fault on thread ",
        "panel.cfg:12: greedy!broken: the worker went past its bound of 128 MiB of memory",
        "panel.cfg:13: dllmainspins!broken: the module's DllMain did not return within 3000 ms",
        "panel.cfg:14: crash!broken: gauge_update crashed: access violation writing 0x00000000",
        "panel.cfg:15: installspins!broken: the module's gauge_install did not return within 3000 "
        "ms",
    };
    size_t at = 0;
    for (const char* part : said) {
        at = run.err.find(part, at);
        ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n" << run.err;
    }
    EXPECT_NE(run.out.find("panel.cfg:7: climbtape!climbtape: drawn at 0,0"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("panel.cfg:16: climbtape!climbtape: drawn at 90,0"), std::string::npos)
        << run.out;
    // Nine modules and the repeated climbtape make 10 lines, of which 8 fail. The picture is still
    // written, though the exit code is 1.
    EXPECT_NE(run.out.find("panel.png: 2 of 10 gauge lines of [Window00] drawn\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/panel.png"));
}

// Ten lines of one gauge whose click hangs (in the probe that learns the
// windows a click toggles): the hang is found once, for the module, and
// every line of it is that failure; the other module's line is drawn.
TEST(Isolation, AModuleThatHangsIsFoundOnceForAllItsLines) {
    std::string dir = test::temp_dir("hanging_lines_panel");
    std::string gauges = dir + "/Gauges";
    std::filesystem::create_directories(gauges);
    std::filesystem::copy_file(FIXTURE_CLICK_HANG, gauges + "/clickspins.gau");
    std::filesystem::copy_file(GAUGE_CLIMBTAPE, gauges + "/climbtape.gau");
    std::string lines = "gauge00=climbtape!climbtape, 0, 0\n";
    for (int i = 1; i <= 10; ++i)
        lines += "gauge" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                 "=clickspins!broken, " + std::to_string(5 * i) + ", 0\n";
    std::ofstream(dir + "/panel.cfg", std::ios::binary)
        << "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=100,60\n"
        << lines;
    auto run = panelhost_exe({"--call-limit", "3", "panel", dir + "/panel.cfg", "--window", "0",
                              "--gauges", gauges, "--out", dir + "/panel.png"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    size_t hangs = 0; // lines that say a call hung, not that their module did
    std::istringstream said(run.err);
    for (std::string line; std::getline(said, line);)
        hangs += line.find("did not return within") != std::string::npos &&
                 line.find("its module failed") == std::string::npos;
    EXPECT_EQ(hangs, 1u) << run.err;
    for (int line = 7; line <= 15; ++line)
        EXPECT_NE(run.err.find("panel.cfg:" + std::to_string(line) +
                               ": clickspins!broken: its module failed at line 6: "),
                  std::string::npos)
            << line << "\n"
            << run.err;
    EXPECT_NE(run.out.find("panel.png: 1 of 11 gauge lines of [Window00] drawn"), std::string::npos)
        << run.out;
}

TEST(Isolation, TheWorkersOwnOptionGivenByHandGetsAWord) {
    // The option alone, with a word, with one number and with two numbers: each form must be
    // refused with the same single line.
    const std::vector<std::string> cases[] = {
        {"--worker"},
        {"--worker", "abc", "check", GAUGE_CLIMBTAPE},
        {"--worker", "1", "check", GAUGE_CLIMBTAPE},
        {"--worker", "12345", "1", "check", GAUGE_CLIMBTAPE},
    };
    for (const auto& args : cases) {
        // The first row has no second argument to use as its label.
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
    // The expected text comes from the other test helper rather than from a literal, so the two
    // ways of running check must agree to the byte.
    EXPECT_EQ(run.out, test::panelhost({"check", GAUGE_CLIMBTAPE}).out);
    run = panelhost_exe({"trace", test::temp_path("absent.gau")});
    // A 2 here shows that the worker's own code is passed on, as the supervisor's reports of a
    // misbehaving module end in 1.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("cannot open the file"), std::string::npos) << run.err;
}

// Another process's writes to the module's console, until told to stop.
struct OtherWriter {
    // The write end of a pipe. The test owns it and closes it only after waiting for the thread
    // that uses it.
    HANDLE pipe;
    // Read again on each turn of the loop and cleared by the test. If it starts at 0 the thread
    // ends at once, and the other process is then just an open handle.
    volatile LONG writing;
};

DWORD WINAPI write_on(void* param) {
    auto* other = static_cast<OtherWriter*>(param);
    DWORD wrote = 0;
    // Two things end the loop: the flag being cleared, or a write that fails because the pipe's
    // read end is closed. The second is needed because a write can block on a full pipe, where the
    // flag is not looked at.
    while (other->writing && WriteFile(other->pipe, "more\n", 5, &wrote, nullptr)) {
    }
    return 0;
}

// A process the worker started may hold its pipes on after the worker has
// ended (Wine's desktop process, which DirectSound's window starts): what
// the worker left is relayed, and the relays end all the same, also while
// that process goes on writing.
TEST(Isolation, RelaysEndWithTheWorkerThoughAnotherProcessHoldsThePipes) {
    for (bool chatty : {false, true}) {
        SCOPED_TRACE(chatty ? "the other process writes on" : "the other process is quiet");
        // The first relay reads panelhost's own records, the second what the module wrote. The
        // write ends stay open until the relays have ended, so neither relay can count on the end
        // of its pipe to stop it.
        std::array<host::WorkerRelay, 2> relays;
        HANDLE writers[2], threads[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(CreatePipe(&relays[i].pipe, &writers[i], nullptr, 0));
            // The same 7 is given to the WorkerOutput below; the record must be accepted under it,
            // with none counted as forged.
            relays[i].token = 7;
            relays[i].hold = true;
        }
        relays[1].module_output = true;
        {
            // The inner block destroys this object before the relay threads start, so the words
            // are left over from a worker that is already gone.
            host::WorkerOutput said(writers[0], 7);
            said.out() << "the worker's last words\n";
        }
        for (int i = 0; i < 2; ++i)
            threads[i] =
                CreateThread(nullptr, 0, host::relay_worker_output, &relays[i], 0, nullptr);
        // What it writes is shown as the module's, on stderr: here on NUL.
        HANDLE stderr_handle = GetStdHandle(STD_ERROR_HANDLE);
        HANDLE nul =
            CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // The standard handle belongs to the whole process. It is switched before the writer
        // starts, so the second relay has nothing to show until then, and switched back only after
        // the relays have ended.
        SetStdHandle(STD_ERROR_HANDLE, nul);
        OtherWriter other{writers[1], chatty};
        HANDLE writer = CreateThread(nullptr, 0, write_on, &other, 0, nullptr);
        // This has to return true while both write ends are still open and, in the second round,
        // while one of them is being written to.
        EXPECT_TRUE(host::end_relays(relays, threads));
        InterlockedExchange(&other.writing, 0);
        SetStdHandle(STD_ERROR_HANDLE, stderr_handle);
        CloseHandle(nul);
        // Closing the read ends releases a writer blocked on a full pipe. It has to come after the
        // relays have ended, as they read from these handles, and before the wait for the writer.
        for (HANDLE h : {relays[0].pipe, relays[1].pipe})
            CloseHandle(h);
        WaitForSingleObject(writer, 5000);
        for (HANDLE h : {writers[0], writers[1], threads[0], threads[1], writer})
            CloseHandle(h);
        // An ASSERT, because the next line indexes the list. Only one record was written, so
        // exactly one must be held.
        ASSERT_EQ(relays[0].held.size(), 1u);
        EXPECT_EQ(relays[0].held[0].second, "the worker's last words\n");
        EXPECT_EQ(relays[0].forged, 0);
    }
}

DWORD WINAPI do_nothing(void*) {
    return 0;
}

// The parameter is the handle of the suspended thread, which the test keeps open until both
// threads are done.
DWORD WINAPI resume_later(void* thread) {
    Sleep(300);
    ResumeThread(thread);
    return 0;
}

// A process ends only once every thread it started has started (Wine kills
// a thread still starting, and the process's exit code with it): a thread
// held suspended before its start is waited for until it runs.
TEST(Isolation, AProcessWaitsForAThreadStillStarting) {
    // A thread created suspended has run none of its code, which stands in for one that is still
    // starting.
    HANDLE starting = CreateThread(nullptr, 0, do_nothing, nullptr, CREATE_SUSPENDED, nullptr);
    HANDLE resumer = CreateThread(nullptr, 0, resume_later, starting, 0, nullptr);
    DWORD began = GetTickCount();
    host::wait_for_threads_to_start();
    // The resumer may begin its 300 ms sleep slightly before the clock is read, and GetTickCount
    // moves in steps of several milliseconds, so 250 is asked for.
    EXPECT_GE(GetTickCount() - began, 250u) << "returned before the thread could start";
    for (HANDLE h : {starting, resumer}) {
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

} // namespace
