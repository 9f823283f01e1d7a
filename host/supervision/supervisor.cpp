#include "supervision/supervisor.h"
#include "module/module_image.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "calls/module_call.h"
#include "commands/command_options.h"
#include "commands/panelhost_cli.h"
#include "common/file_watch.h"
#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "editing/edited_file.h"
#include "live/world_state.h"
#include "module/module_image.h"
#include "module/private_copy.h"
#include "services/direct_sound_trace.h"
#include "supervision/interruption.h"
#include "supervision/thread_start.h"
#include "supervision/verdict.h"
#include "supervision/worker_output.h"

namespace host {

namespace {

// Why a worker did not finish, in the words of the report.
std::string why_it_ended(const WorkerReport& r, DWORD exit_code) {
    if (r.ended_itself && !r.last_words.empty())
        return r.last_words;
    // Wine gives a process killed by a signal the exit code 0.
    char code[40] = "";
    if (exit_code)
        std::snprintf(code, sizeof code, " (exit code 0x%08lx)",
                      static_cast<unsigned long>(exit_code));
    return "the worker process died" + std::string(code) + " " + worker_doing(r);
}

// A worker's report of success holds only when the process then ended with
// exit code 0 itself; a failure it reported stands whatever came after.
std::string report_broken(const WorkerReport& r, DWORD exit_code) {
    if (r.exit_code != 0 || exit_code == 0)
        return "";
    if (r.ended_itself)
        return why_it_ended(r, exit_code);
    return "the worker reported success but ended with exit code " + std::to_string(exit_code) +
           " " + worker_doing(r);
}

} // namespace

namespace {

// How a worker ended, as the supervisor saw it.
struct WorkerOutcome {
    WorkerReport report;
    std::string fault; // why the run is not the worker's success or failure, or ""
    std::vector<std::pair<uint32_t, std::string>> held; // what it said, when held
};

// What the run's workers changed last of the user's files, in words.
std::string& last_change() {
    static std::string words;
    return words;
}

// An interrupt, and what the run had changed before it.
HostError interruption() {
    return HostError(ExitCode::interrupted, last_change().empty()
                                                ? "interrupted; nothing changed"
                                                : "interrupted, after it " + last_change());
}

// Runs one worker to its end. Throws HostError when none can be started.
WorkerOutcome supervise(const ParsedCommandLine& parsed, const std::vector<std::string>& args,
                        bool hold_output) {
    // An interrupt as the worker starts can end Wine's start of it: that
    // is the interrupt, not panelhost's trouble.
    std::optional<WorkerProcess> started;
    try {
        started.emplace(args, hold_output);
    } catch (const HostError&) {
        // Its handler runs on a thread of its own, moments after the start
        // it cut short.
        for (int waited = 0; waited < 200 && !interrupted(); ++waited)
            Sleep(5);
        if (interrupted())
            throw interruption();
        throw;
    }
    mark_interruptible();
    WorkerProcess& worker = *started;
    WorkerOutcome outcome;
    outcome.fault = worker.watch(static_cast<uint32_t>(parsed.call_limit_seconds() * 1000),
                                 parsed.memory_limit_bytes(),
                                 static_cast<uint32_t>(parsed.time_limit_seconds() * 1000));
    if (interrupted()) {
        std::string changed = worker.report().changed;
        if (!changed.empty())
            last_change() = changed;
        throw interruption();
    }
    if (std::string changed = worker.report().changed; !changed.empty())
        last_change() = changed;
    DWORD exit_code = worker.exit_code();
    outcome.report = worker.report();
    const WorkerReport& r = outcome.report;
    const WorkerRelay& said = worker.records_relay();
    // A failure the worker reported stands, with its one reason, whatever
    // the module did as the worker ended after it.
    if (r.finished && r.exit_code != 0)
        outcome.fault.clear();
    if (outcome.fault.empty() && said.forged)
        outcome.fault = "the worker's output held bytes that panelhost did not write (the "
                        "module's?), so its report is not trusted; it ended " +
                        worker_doing(r);
    if (outcome.fault.empty() && r.finished)
        outcome.fault = report_broken(r, exit_code);
    if (outcome.fault.empty() && r.finished && said.records < r.records_sent)
        outcome.fault = "the worker's report was cut short: " + std::to_string(said.records) +
                        " of the " + std::to_string(r.records_sent) +
                        " records of what it said reached panelhost (the module closed its "
                        "handles?)";
    if (outcome.fault.empty() && !r.finished)
        outcome.fault = why_it_ended(r, exit_code);
    outcome.held = said.held;
    return outcome;
}

// A gauge line of a panel.cfg whose gauge ends the worker (a hang, a death,
// memory past the bound) is that line's failure: the command is run again
// without it, at most this many times, and shows it as a failed line.
constexpr int lines_failed_at_most = 32;

WorkerOutcome supervise_lines(const ParsedCommandLine& parsed, std::vector<std::string> args) {
    // A command that ends by itself shows only what its last worker said.
    bool hold = parsed.drives_panel_lines() && parsed.time_limit_seconds() > 0;
    for (int failed = 0;; ++failed) {
        WorkerOutcome outcome = supervise(parsed, args, hold);
        if (outcome.fault.empty() || !parsed.drives_panel_lines() ||
            outcome.report.panel_line <= 0 || failed == lines_failed_at_most) {
            for (const auto& [stream, text] : outcome.held)
                write_record(stream, text);
            return outcome;
        }
        // The line's own words say where it is.
        std::string why = outcome.fault;
        if (const std::string& context = outcome.report.context; !context.empty())
            for (size_t at; (at = why.find(context)) != std::string::npos;)
                why.erase(at, context.size());
        args.insert(args.end(), {failed_line_option, std::to_string(outcome.report.panel_line) +
                                                         ":" + why.substr(0, 400)});
    }
}

// run --watch: a worker that asks for a reload is followed by a fresh one,
// and so is one that dies, which shows why until the files change. The
// world passes from one to the next in a file.
int run_reloading(const ParsedCommandLine& parsed, const std::vector<std::string>& args) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string world_file =
        std::string(folder) + "panelhost-run-" + std::to_string(GetCurrentProcessId()) + ".world";
    // The window's last good picture, shown under a reload's fault.
    std::string picture_file = world_file + ".png";
    auto forget = [&] {
        DeleteFileA(world_file.c_str());
        DeleteFileA(edits_file(world_file).c_str());
        DeleteFileA(picture_file.c_str());
    };
    forget();
    std::string fault;
    for (;;) {
        std::vector<std::string> worker_args = args;
        worker_args.insert(worker_args.end(),
                           {"--world-file", world_file, "--last-picture", picture_file});
        if (!fault.empty())
            worker_args.insert(worker_args.end(), {"--fault", fault});
        std::vector<std::string> watched = parsed.watched_files();
        std::vector<uint64_t> stamps = file_stamps(watched);
        WorkerOutcome outcome;
        try {
            outcome = supervise_lines(parsed, worker_args);
        } catch (const HostError& e) {
            std::cerr << "panelhost: " << e.what() << std::endl;
            forget();
            return e.exit_code();
        }
        // A reload is for a change of the files, which the supervisor sees
        // for itself.
        if (outcome.fault.empty() && outcome.report.exit_code == int(ExitCode::live_reload) &&
            parsed.watched_files() == watched && file_stamps(watched) == stamps)
            outcome.fault = "the worker asked for a reload, but none of the files it watches "
                            "has changed (the module's doing?)";
        if (outcome.fault.empty() && outcome.report.exit_code == int(ExitCode::live_reload)) {
            fault.clear();
            continue;
        }
        if (outcome.fault.empty()) {
            forget();
            return outcome.report.exit_code;
        }
        // The window died with the worker: a worker showing this one's death
        // takes over, and waits for a module that does better; one that
        // dies showing a death runs no module, and ends the run.
        bool was_showing = !fault.empty();
        fault = outcome.fault;
        std::cerr << "panelhost: " << fault << std::endl;
        if (was_showing) {
            forget();
            return static_cast<int>(ExitCode::faulty_gauge);
        }
    }
}

} // namespace

int run_supervised(const ParsedCommandLine& parsed, const std::vector<std::string>& args) {
    remove_abandoned_private_copies();
    if (parsed.watches())
        return run_reloading(parsed, args);
    WorkerOutcome outcome;
    try {
        outcome = supervise_lines(parsed, args);
    } catch (const HostError& e) {
        std::cerr << "panelhost: " << e.what() << std::endl;
        return e.exit_code();
    }
    if (outcome.fault.empty())
        return outcome.report.exit_code;
    const WorkerReport& r = outcome.report;
    if (parsed.reports_faults()) {
        std::cout << "FAULT: " << outcome.fault << "\n";
        if (r.faults_reported)
            std::cout << r.faults_reported + 1 << " fault(s) found (the " << r.faults_reported
                      << " found before it are lost with the worker)" << std::endl;
        else
            std::cout << "1 fault(s) found" << std::endl;
    } else {
        std::cerr << "panelhost: " << outcome.fault << std::endl;
    }
    return static_cast<int>(ExitCode::faulty_gauge);
}

namespace {

// The channel's handle and the run's token, one line that the supervisor
// writes to the worker's standard input as the worker starts up, and then
// closes: false for anything else (a person who typed --worker), and for
// a pipe that stays silent for five seconds.
bool read_hand_over(HANDLE& mapping, LONG& token, HANDLE& records) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char text[64] = {};
    if (GetFileType(in) != FILE_TYPE_PIPE)
        return false;
    const DWORD started = GetTickCount();
    for (DWORD have = 0, got = 0, waiting = 0; !std::memchr(text, '\n', have); have += got) {
        got = 0;
        if (have == sizeof text - 1 || !PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr))
            return false;
        if (waiting == 0) {
            if (GetTickCount() - started > 5000)
                return false;
            Sleep(1);
            continue;
        }
        if (!ReadFile(in, text + have, std::min<DWORD>(waiting, sizeof text - 1 - have), &got,
                      nullptr) ||
            got == 0)
            return false;
    }
    unsigned long handle_value = 0, token_value = 0, records_value = 0;
    char end = 0;
    if (std::sscanf(text, "%lu %lu %lu%c", &handle_value, &token_value, &records_value, &end) !=
            4 ||
        end != '\n' || !handle_value || !token_value || !records_value)
        return false;
    mapping = reinterpret_cast<HANDLE>(uintptr_t(handle_value));
    token = static_cast<LONG>(token_value);
    records = reinterpret_cast<HANDLE>(uintptr_t(records_value));
    return true;
}

} // namespace

int run_worker(const std::vector<std::string>& args) {
    // panelhost gives --worker to the worker it starts; a person who types it
    // gets a word, not an exception.
    HANDLE mapping = nullptr, records = nullptr;
    LONG token = 0;
    if (args.size() < 2 || (args[0] != "0" && args[0] != "1") ||
        !read_hand_over(mapping, token, records) || !attach_worker_channel(mapping, token)) {
        // The launcher's verdict file, which no worker of panelhost's is
        // told of, says this is a usage error, not a Wine that failed.
        take_verdict_file();
        std::cerr << "panelhost: --worker is panelhost's own, for the worker process it starts; "
                     "run panelhost COMMAND (panelhost --help)"
                  << std::endl;
        give_verdict(static_cast<int>(ExitCode::bad_input));
        return static_cast<int>(ExitCode::bad_input);
    }
    // panelhost's words go out as records of the run; the standard handles
    // are the module's console, which the supervisor shows as the module's.
    guard_module_calls();
    bool terminal = args[0] == "1";
    std::vector<std::string> command(args.begin() + 1, args.end());
    WorkerOutput output(records, token);
    int code = 0;
    {
        auto parsed = parse_command_line(command, output.out(), output.err());
        code = parsed->run(output.out(), output.err(), terminal);
        // A failure stands as it was reported: what a broken module does as
        // the worker ends cannot make it worse, nor add a second reason.
        if (code != 0)
            worker_finished(code, output.records_sent());
    }
    finish_loading_ahead(); // no library half loaded as the process ends
    discard_backup_ahead(); // one no save took
    release_left_over_direct_sound();
    wait_for_threads_to_start();
    if (code == 0)
        worker_finished(code, output.records_sent());
    return code;
}

} // namespace host
