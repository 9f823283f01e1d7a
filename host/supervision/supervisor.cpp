#include "supervision/supervisor.h"

#include <windows.h>

#include <psapi.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "calls/module_call.h"
#include "commands/panelhost_cli.h"
#include "common/host_error.h"
#include "common/names.h"
#include "live/live_window.h"
#include "module/private_copy.h"
#include "supervision/thread_start.h"
#include "supervision/worker_channel.h"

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

void write_all(HANDLE to, const char* bytes, DWORD size) {
    for (DWORD done = 0, wrote = 0; done < size; done += wrote)
        if (!WriteFile(to, bytes + done, size - done, &wrote, nullptr) || !wrote)
            break;
}

// Copies what the worker writes to one of its streams to ours, as it comes;
// what the module wrote to its console goes line by line, marked as the
// module's, its control characters escaped.
DWORD WINAPI relay(void* param) {
    auto* r = static_cast<WorkerProcess::Relay*>(param);
    HANDLE to = GetStdHandle(r->to_std);
    char buffer[4096];
    DWORD got = 0;
    std::string line;
    auto say_line = [&] {
        std::string marked = "panelhost: the module wrote: " + excerpt(printable(line)) + "\n";
        write_all(to, marked.data(), DWORD(marked.size()));
        line.clear();
    };
    while (ReadFile(r->from, buffer, sizeof buffer, &got, nullptr) && got) {
        if (!r->module_output) {
            write_all(to, buffer, got);
            continue;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                say_line();
            else if (buffer[i] != '\r' && line.size() < 4096)
                line += buffer[i];
        }
    }
    if (!line.empty())
        say_line();
    return 0;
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

WorkerProcess::WorkerProcess(const std::vector<std::string>& args) {
    auto fail = [](const std::string& what) {
        return host_trouble("cannot start its worker process: " + what + " (error " +
                            std::to_string(GetLastError()) + ")");
    };
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Not inherited: the worker gets its own handle to it, and learns where
    // with the run's token, on its standard input before it runs anything.
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(WorkerChannel), nullptr);
    if (mapping_)
        channel_ = static_cast<WorkerChannel*>(
            MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(WorkerChannel)));
    if (!channel_)
        throw fail("no shared memory");
    HANDLE out_write = nullptr, err_write = nullptr;
    if (!CreatePipe(&relays_[0].from, &out_write, &inherited, 0) ||
        !CreatePipe(&relays_[1].from, &err_write, &inherited, 0))
        throw fail("no pipes");
    relays_[0].to_std = STD_OUTPUT_HANDLE;
    relays_[1].to_std = STD_ERROR_HANDLE;
    // The module's console: a pipe the worker makes its standard handles
    // once panelhost's own streams are bound to the two above.
    HANDLE module_write = nullptr;
    if (!CreatePipe(&relays_[2].from, &module_write, nullptr, 0))
        throw fail("no pipes");
    Handle module_w(module_write);
    relays_[2].to_std = STD_ERROR_HANDLE;
    relays_[2].module_output = true;
    SetHandleInformation(relays_[0].from, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(relays_[1].from, HANDLE_FLAG_INHERIT, 0);
    Handle out_w(out_write), err_w(err_write);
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
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = hand_over_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &info))
        throw fail("CreateProcess");
    process_ = info.hProcess;
    process_id_ = info.dwProcessId;
    // The worker goes when the supervisor goes, however it goes.
    job_ = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_) {
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job_, process_);
    }
    HANDLE remote = nullptr, remote_console = nullptr;
    std::random_device random;
    do
        token_ = static_cast<LONG>(random());
    while (token_ == 0);
    if (!DuplicateHandle(GetCurrentProcess(), mapping_, process_, &remote, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(GetCurrentProcess(), module_write, process_, &remote_console, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        TerminateProcess(process_, worker_ended_itself);
        throw fail("no handle to the channel for the worker");
    }
    module_w.close();
    std::string hand_over = std::to_string(reinterpret_cast<uintptr_t>(remote)) + " " +
                            std::to_string(static_cast<unsigned long>(token_)) + " " +
                            std::to_string(reinterpret_cast<uintptr_t>(remote_console)) + "\n";
    DWORD wrote = 0;
    WriteFile(hand_over_write, hand_over.data(), DWORD(hand_over.size()), &wrote, nullptr);
    hand_over_w.close();
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    for (int i = 0; i < 3; ++i)
        relay_threads_[i] = CreateThread(nullptr, 0, relay, &relays_[i], 0, nullptr);
}

WorkerProcess::~WorkerProcess() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_, worker_ended_itself);
    // The pipes end with the worker; whatever else still holds them is not
    // waited for long.
    bool relays_ended = true;
    if (relay_threads_[0] && relay_threads_[1] && relay_threads_[2] &&
        WaitForMultipleObjects(3, relay_threads_, TRUE, 2000) != WAIT_OBJECT_0) {
        for (HANDLE thread : relay_threads_)
            CancelSynchronousIo(thread);
        relays_ended = WaitForMultipleObjects(3, relay_threads_, TRUE, 500) == WAIT_OBJECT_0;
    }
    for (HANDLE h :
         {relay_threads_[0], relay_threads_[1], relay_threads_[2], process_, job_, mapping_})
        if (h)
            CloseHandle(h);
    if (relays_ended) {
        for (int i = 0; i < 3; ++i)
            if (relays_[i].from)
                CloseHandle(relays_[i].from);
        delete[] relays_;
    }
    if (channel_)
        UnmapViewOfFile(channel_);
    if (process_id_)
        remove_private_copies_of(process_id_);
}

std::string WorkerProcess::watch(uint32_t call_limit_ms, uint64_t memory_limit) {
    std::string stopped;
    bool seen_finished = false;
    DWORD finished_at = 0; // when the worker was first seen to have finished
    while (stopped.empty() && WaitForSingleObject(process_, 20) == WAIT_TIMEOUT) {
        WorkerReport r = report();
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (r.finished && !seen_finished) {
            seen_finished = true;
            finished_at = GetTickCount();
        }
        if (r.call_running && GetTickCount() - r.call_started > call_limit_ms)
            stopped = "the module's " + r.routine + " did not return within " +
                      std::to_string(call_limit_ms) + " ms";
        // What runs after the command, a DllMain as the process ends among
        // it, is held to the limit too.
        else if (seen_finished && GetTickCount() - finished_at > call_limit_ms)
            stopped = "the worker did not end within " + std::to_string(call_limit_ms) +
                      " ms of finishing its command (a module's DllMain as the process ended?)";
        // Wine counts pages in use, not pages promised: both are looked at.
        else if (GetProcessMemoryInfo(process_, &memory, sizeof memory) &&
                 std::max(memory.PagefileUsage, memory.WorkingSetSize) > memory_limit)
            stopped = "the worker went past its bound of " + std::to_string(memory_limit >> 20) +
                      " MiB of memory " + during(r);
    }
    if (!stopped.empty()) {
        TerminateProcess(process_, worker_ended_itself);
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

// run --watch: a worker that asks for a reload is followed by a fresh one,
// and so is one that dies, which shows why until the files change. The
// world passes from one to the next in a file.
int run_reloading(const ParsedCommandLine& parsed, const std::vector<std::string>& args) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string world_file =
        std::string(folder) + "panelhost-run-" + std::to_string(GetCurrentProcessId()) + ".world";
    DeleteFileA(world_file.c_str());
    std::string fault;
    for (;;) {
        std::vector<std::string> worker_args = args;
        worker_args.insert(worker_args.end(), {"--world-file", world_file});
        if (!fault.empty())
            worker_args.insert(worker_args.end(), {"--fault", fault});
        std::string stopped;
        WorkerReport r;
        DWORD exit_code = 0;
        try {
            WorkerProcess worker(worker_args);
            stopped = worker.watch(static_cast<uint32_t>(parsed.call_limit_seconds() * 1000),
                                   parsed.memory_limit_bytes());
            exit_code = worker.exit_code();
            r = worker.report();
        } catch (const HostError& e) {
            std::cerr << "panelhost: " << e.what() << std::endl;
            DeleteFileA(world_file.c_str());
            return e.exit_code();
        }
        if (stopped.empty() && r.finished)
            stopped = report_broken(r, exit_code);
        if (stopped.empty() && r.finished && r.exit_code == live_reload) {
            fault.clear();
            continue;
        }
        if (stopped.empty() && r.finished) {
            DeleteFileA(world_file.c_str());
            return r.exit_code;
        }
        // The window died with the worker: a worker showing this one's death
        // takes over, and waits for a module that does better; one that
        // dies showing a death runs no module, and ends the run.
        bool was_showing = !fault.empty();
        fault = stopped.empty() ? why_it_ended(r, exit_code) : stopped;
        std::cerr << "panelhost: " << fault << std::endl;
        if (was_showing) {
            DeleteFileA(world_file.c_str());
            return static_cast<int>(ExitCode::faulty_gauge);
        }
    }
}

} // namespace

int run_supervised(const ParsedCommandLine& parsed, const std::vector<std::string>& args) {
    if (parsed.watches())
        return run_reloading(parsed, args);
    std::string stopped;
    WorkerReport r;
    DWORD exit_code = 0;
    try {
        WorkerProcess worker(args);
        stopped = worker.watch(static_cast<uint32_t>(parsed.call_limit_seconds() * 1000),
                               parsed.memory_limit_bytes());
        exit_code = worker.exit_code();
        r = worker.report();
    } catch (const HostError& e) {
        std::cerr << "panelhost: " << e.what() << std::endl;
        return e.exit_code();
    }
    if (stopped.empty() && r.finished)
        stopped = report_broken(r, exit_code);
    if (stopped.empty() && r.finished)
        return r.exit_code;
    std::string why = stopped.empty() ? why_it_ended(r, exit_code) : stopped;
    if (parsed.command_name() == "check") {
        std::cout << "FAULT: " << why << "\n";
        if (r.faults_reported)
            std::cout << r.faults_reported + 1 << " fault(s) found (the " << r.faults_reported
                      << " found before it are lost with the worker)" << std::endl;
        else
            std::cout << "1 fault(s) found" << std::endl;
    } else {
        std::cerr << "panelhost: " << why << std::endl;
    }
    return static_cast<int>(ExitCode::faulty_gauge);
}

namespace {

// The channel's handle and the run's token, which the supervisor writes to
// the worker's standard input before the worker starts: false for anything
// else (a person who typed --worker).
bool read_hand_over(HANDLE& mapping, LONG& token, HANDLE& console) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD waiting = 0;
    char text[64] = {};
    DWORD got = 0;
    if (GetFileType(in) != FILE_TYPE_PIPE ||
        !PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0 ||
        waiting >= sizeof text || !ReadFile(in, text, waiting, &got, nullptr))
        return false;
    unsigned long handle_value = 0, token_value = 0, console_value = 0;
    char end = 0;
    if (std::sscanf(text, "%lu %lu %lu%c", &handle_value, &token_value, &console_value, &end) !=
            4 ||
        end != '\n' || !handle_value || !token_value || !console_value)
        return false;
    mapping = reinterpret_cast<HANDLE>(uintptr_t(handle_value));
    token = static_cast<LONG>(token_value);
    console = reinterpret_cast<HANDLE>(uintptr_t(console_value));
    return true;
}

} // namespace

int run_worker(const std::vector<std::string>& args) {
    // panelhost gives --worker to the worker it starts; a person who types it
    // gets a word, not an exception.
    HANDLE mapping = nullptr, console = nullptr;
    LONG token = 0;
    if (args.size() < 2 || (args[0] != "0" && args[0] != "1") ||
        !read_hand_over(mapping, token, console) || !attach_worker_channel(mapping, token)) {
        std::cerr << "panelhost: --worker is panelhost's own, for the worker process it starts; "
                     "run panelhost COMMAND (panelhost --help)"
                  << std::endl;
        return static_cast<int>(ExitCode::bad_input);
    }
    // panelhost's own streams stay bound to the pipes they were started
    // with; a module that writes to its standard handles reaches the
    // supervisor through the console pipe, marked as the module's.
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    SetStdHandle(STD_ERROR_HANDLE, console);
    guard_module_calls();
    bool terminal = args[0] == "1";
    std::vector<std::string> command(args.begin() + 1, args.end());
    auto parsed = parse_command_line(command, std::cout, std::cerr);
    int code = parsed->run(std::cout, std::cerr, terminal);
    std::cout.flush();
    std::cerr.flush();
    wait_for_threads_to_start();
    worker_finished(code);
    return code;
}

} // namespace host
