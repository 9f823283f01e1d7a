#include "supervision/supervisor.h"

#include <windows.h>

#include <psapi.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "calls/module_call.h"
#include "commands/command_options.h"
#include "commands/panelhost_cli.h"
#include "common/file_watch.h"
#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "live/world_state.h"
#include "module/private_copy.h"
#include "services/direct_sound_trace.h"
#include "supervision/thread_start.h"
#include "supervision/worker_output.h"

namespace host {

namespace {

class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    void close() {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_;
};

std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        out += arg[i];
    }
    return out + "\"";
}

// "while the module's gauge_update ran (gauge "x": running frames)".
std::string during(const WorkerReport& r) {
    std::string step = r.step.empty() ? "" : " (" + r.step + ")";
    return r.call_running ? "while the module's " + r.routine + " ran" + step
                          : "while it was " + (r.step.empty() ? "starting" : r.step);
}

// Why a worker did not finish, in the words of the report.
std::string why_it_ended(const WorkerReport& r, DWORD exit_code) {
    if (r.ended_itself && !r.last_words.empty())
        return r.last_words;
    // Wine gives a process killed by a signal the exit code 0.
    char code[40] = "";
    if (exit_code)
        std::snprintf(code, sizeof code, " (exit code 0x%08lx)",
                      static_cast<unsigned long>(exit_code));
    return "the worker process died" + std::string(code) + " " + during(r);
}

// A worker's report of success holds only when the process then ended with
// exit code 0 itself; a failure it reported stands whatever came after.
std::string report_broken(const WorkerReport& r, DWORD exit_code) {
    if (r.exit_code != 0 || exit_code == 0)
        return "";
    if (r.ended_itself)
        return why_it_ended(r, exit_code);
    return "the worker reported success but ended with exit code " + std::to_string(exit_code) +
           " " + during(r);
}

} // namespace

std::string command_line_of(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args)
        line += (line.empty() ? "" : " ") + quoted(a);
    return line;
}

WorkerProcess::WorkerProcess(const std::vector<std::string>& args, bool hold_output) {
    auto fail = [](const std::string& what) {
        return host_trouble("cannot start its worker process: " + what + " (error " +
                            std::to_string(GetLastError()) + ")");
    };
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The channel and the records pipe are not inherited: the worker gets
    // its own handles to them, and learns where with the run's token, on
    // its standard input before it runs anything.
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(WorkerChannel), nullptr);
    if (mapping_)
        channel_ = static_cast<WorkerChannel*>(
            MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(WorkerChannel)));
    if (!channel_)
        throw fail("no shared memory");
    HANDLE records_write = nullptr, console_write = nullptr;
    if (!CreatePipe(&(*relays_)[0].pipe, &records_write, nullptr, 0))
        throw fail("no pipes");
    Handle records_w(records_write);
    // The module's console, and Wine's: the worker's standard handles, whose
    // every byte is shown as the module's.
    if (!CreatePipe(&(*relays_)[1].pipe, &console_write, &inherited, 0))
        throw fail("no pipes");
    Handle console_w(console_write);
    SetHandleInformation((*relays_)[1].pipe, HANDLE_FLAG_INHERIT, 0);
    (*relays_)[1].module_output = true;
    HANDLE hand_over_read = nullptr, hand_over_write = nullptr;
    if (!CreatePipe(&hand_over_read, &hand_over_write, &inherited, 0))
        throw fail("no pipes");
    Handle hand_over_r(hand_over_read), hand_over_w(hand_over_write);
    SetHandleInformation(hand_over_write, HANDLE_FLAG_INHERIT, 0);

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    bool terminal = _isatty(_fileno(stderr));
    std::string line =
        quoted(self) + " --worker " + (terminal ? "1" : "0") + " " + command_line_of(args);
    if (line.size() >= 32767)
        throw bad_input("the command line is " + std::to_string(line.size()) +
                        " characters long with panelhost's own, more than Windows takes (32767)");
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = hand_over_read;
    startup.StartupInfo.hStdOutput = console_write;
    startup.StartupInfo.hStdError = console_write;
    // The worker inherits these two and no other handle of ours, whoever
    // made them inheritable.
    HANDLE inherited_handles[2] = {hand_over_read, console_write};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited_handles, sizeof inherited_handles, nullptr, nullptr))
        throw fail("no list of the handles to inherit");
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    bool started =
        CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attributes);
    if (!started)
        throw fail("CreateProcess");
    process_ = info.hProcess;
    process_id_ = info.dwProcessId;
    started_at_ = GetTickCount();
    // The worker goes when the supervisor goes, however it goes.
    job_ = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_) {
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job_, process_);
    }
    HANDLE remote_mapping = nullptr, remote_records = nullptr;
    std::random_device random;
    do
        token_ = static_cast<LONG>(random());
    while (token_ == 0);
    if (!DuplicateHandle(GetCurrentProcess(), mapping_, process_, &remote_mapping, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(GetCurrentProcess(), records_write, process_, &remote_records, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        TerminateProcess(process_, DWORD(ExitCode::worker_ended_itself));
        throw fail("no handle to the channel for the worker");
    }
    records_w.close();
    console_w.close();
    std::string hand_over = std::to_string(reinterpret_cast<uintptr_t>(remote_mapping)) + " " +
                            std::to_string(static_cast<unsigned long>(token_)) + " " +
                            std::to_string(reinterpret_cast<uintptr_t>(remote_records)) + "\n";
    DWORD wrote = 0;
    WriteFile(hand_over_write, hand_over.data(), DWORD(hand_over.size()), &wrote, nullptr);
    hand_over_w.close();
    CloseHandle(info.hThread);
    (*relays_)[0].hold = hold_output;
    for (int i = 0; i < 2; ++i) {
        (*relays_)[i].token = token_;
        relay_threads_[i] =
            CreateThread(nullptr, 0, relay_worker_output, &(*relays_)[i], 0, nullptr);
    }
}

WorkerProcess::~WorkerProcess() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_, DWORD(ExitCode::worker_ended_itself));
    bool relays_ended = relays_done();
    for (HANDLE h : {relay_threads_[0], relay_threads_[1], process_, job_, mapping_})
        if (h)
            CloseHandle(h);
    if (relays_ended) {
        for (const WorkerRelay& relay : *relays_)
            if (relay.pipe)
                CloseHandle(relay.pipe);
        delete relays_;
    }
    if (channel_)
        UnmapViewOfFile(channel_);
    if (process_id_)
        remove_private_copies_of(process_id_);
}

// The relays end by themselves soon after the worker; should one not, it
// keeps what it reads from.
bool WorkerProcess::relays_done() {
    return !relay_threads_[0] || !relay_threads_[1] || end_relays(*relays_, relay_threads_);
}

const WorkerRelay& WorkerProcess::records_relay() {
    relays_done();
    return (*relays_)[0];
}

std::string WorkerProcess::watch(uint32_t call_limit_ms, uint64_t memory_limit,
                                 uint32_t time_limit_ms) {
    std::string stopped;
    bool seen_finished = false;
    DWORD finished_at = 0; // when the worker was first seen to have finished
    // Outside a module call the worker is timed by its progress, not by a
    // flag: a module that clears its call's mark shows none.
    const DWORD quiet_limit = std::max<DWORD>(call_limit_ms, 5000);
    long last_progress = -1;
    DWORD progressed_at = GetTickCount();
    while (stopped.empty() && WaitForSingleObject(process_, 20) == WAIT_TIMEOUT) {
        WorkerReport r = report();
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (r.finished && !seen_finished) {
            seen_finished = true;
            finished_at = GetTickCount();
        }
        if (r.progress != last_progress) {
            last_progress = r.progress;
            progressed_at = GetTickCount();
        }
        if (r.call_running && GetTickCount() - r.call_started > call_limit_ms)
            stopped = "the module's " + r.routine + " did not return within " +
                      std::to_string(call_limit_ms) + " ms" +
                      (r.step.empty() ? "" : " (" + r.step + ")");
        // What runs after the command, a DllMain as the process ends among
        // it, is held to the limit too.
        else if (seen_finished && GetTickCount() - finished_at > call_limit_ms)
            stopped = "the worker did not end within " + std::to_string(call_limit_ms) +
                      " ms of finishing its command (a module's DllMain as the process ended?)";
        else if (!r.call_running && !seen_finished && GetTickCount() - progressed_at > quiet_limit)
            stopped = "the worker showed no progress for " + std::to_string(quiet_limit / 1000) +
                      " s, and no module call was marked as running " + during(r) +
                      " (a module that hid its call?)";
        else if (time_limit_ms && GetTickCount() - started_at_ > time_limit_ms) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", time_limit_ms / 1000.0);
            stopped = "the command did not end within its time limit of " + std::string(seconds) +
                      " s " + during(r);
        }
        // Wine counts pages in use, not pages promised: both are looked at.
        else if (GetProcessMemoryInfo(process_, &memory, sizeof memory) &&
                 std::max(memory.PagefileUsage, memory.WorkingSetSize) > memory_limit)
            stopped = "the worker went past its bound of " + std::to_string(memory_limit >> 20) +
                      " MiB of memory " + during(r);
    }
    if (!stopped.empty()) {
        TerminateProcess(process_, DWORD(ExitCode::worker_ended_itself));
        WaitForSingleObject(process_, 5000);
    }
    return stopped;
}

WorkerReport WorkerProcess::report() const {
    return read_worker_channel(*channel_, token_);
}

DWORD WorkerProcess::exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

namespace {

// How a worker ended, as the supervisor saw it.
struct WorkerOutcome {
    WorkerReport report;
    std::string fault; // why the run is not the worker's success or failure, or ""
    std::vector<std::pair<uint32_t, std::string>> held; // what it said, when held
};

// Runs one worker to its end. Throws HostError when none can be started.
WorkerOutcome supervise(const ParsedCommandLine& parsed, const std::vector<std::string>& args,
                        bool hold_output) {
    WorkerProcess worker(args, hold_output);
    WorkerOutcome outcome;
    outcome.fault = worker.watch(static_cast<uint32_t>(parsed.call_limit_seconds() * 1000),
                                 parsed.memory_limit_bytes(),
                                 static_cast<uint32_t>(parsed.time_limit_seconds() * 1000));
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
                        during(r);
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
        std::cerr << "panelhost: --worker is panelhost's own, for the worker process it starts; "
                     "run panelhost COMMAND (panelhost --help)"
                  << std::endl;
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
    release_left_over_direct_sound();
    wait_for_threads_to_start();
    if (code == 0)
        worker_finished(code, output.records_sent());
    return code;
}

} // namespace host
