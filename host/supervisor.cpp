/*
 * Runs a command in a second process of the same program and watches it from outside. The
 * supervising side sets up shared memory and two pipes, starts the worker suspended, ties it to a
 * job, then polls the shared report for a call that overruns or memory past the bound, while two
 * threads pass the output on. The worker attaches to the same memory, runs the command and marks
 * itself finished as its last step; that mark, not the process exit code, tells a normal end from
 * a death.
 */
#include "supervisor.h"

#include <windows.h>

#include <psapi.h>

#include <io.h>

#include <cstdio>
#include <iostream>

#include "module_call.h"
#include "panelhost_cli.h"
#include "thread_start.h"
#include "worker_channel.h"

namespace host {

namespace {

// Owns one handle and closes it once. Copying is barred, since two owners would close the same
// handle twice.
class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    void close() {
        // CreateFileA reports failure as INVALID_HANDLE_VALUE, the other calls here as null, so
        // both mean nothing to close.
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_;
};

// Backslashes are escapes only before a quote, so a run of them is counted until the next
// character is known. An empty argument becomes "" so that it is not lost in the split.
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
        // Two for each backslash and one more for the quote itself: \" becomes \\\".
        if (arg[i] == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        out += arg[i];
    }
    return out + "\"";
}

// Copies what the worker writes to one of its streams to ours, as it comes.
struct Relay {
    HANDLE from;
    DWORD to_std;
};

DWORD WINAPI relay(void* param) {
    auto* r = static_cast<Relay*>(param);
    HANDLE to = GetStdHandle(r->to_std);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(r->from, buffer, sizeof buffer, &got, nullptr) && got) {
        // WriteFile may take less than it was given. If it fails, the rest of this chunk is
        // dropped but reading goes on, so the worker does not block on a full pipe.
        for (DWORD done = 0, wrote = 0; done < got; done += wrote)
            if (!WriteFile(to, buffer + done, got - done, &wrote, nullptr) || !wrote)
                break;
    }
    return 0;
}

std::string ms_text(uint32_t ms) {
    return std::to_string(ms) + " ms";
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
        std::snprintf(code, sizeof code, " (exit code 0x%08lx)", static_cast<unsigned long>(exit_code));
    return "the worker process died" + std::string(code) + " " + during(r);
}

} // namespace

std::string command_line_of(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args)
        line += (line.empty() ? "" : " ") + quoted(a);
    return line;
}

int run_supervised(const ParsedCommandLine& parsed, const std::vector<std::string>& args) {
    auto fail = [](const std::string& what) {
        std::cerr << "panelhost: cannot start its worker process: " << what << " (error "
                  << GetLastError() << ")" << std::endl;
        return 3;
    };
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Inheritable, so the handle's number means the same in the worker. Backed by the paging file,
    // the memory starts as zeros.
    Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                      sizeof(WorkerChannel), nullptr));
    auto* channel = mapping.get() ? static_cast<WorkerChannel*>(MapViewOfFile(
                                        mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(WorkerChannel)))
                                  : nullptr;
    if (!channel)
        return fail("no shared memory");
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0) ||
        !CreatePipe(&err_read, &err_write, &inherited, 0))
        return fail("no pipes");
    Handle out_r(out_read), out_w(out_write), err_r(err_read), err_w(err_write);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    Handle nul(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_EXISTING, 0, nullptr));

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    // Asked here because the worker's own stderr is a pipe.
    bool terminal = _isatty(_fileno(stderr));
    // For example panelhost.exe --worker 212 1 check tape.gau, which run_worker receives from 212
    // on.
    std::string line = quoted(self) + " --worker " +
                       std::to_string(reinterpret_cast<uintptr_t>(mapping.get())) + " " +
                       (terminal ? "1" : "0") + " " + command_line_of(args);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    // Suspended, so that no code of the worker runs before it is in the job.
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &info))
        return fail("CreateProcess");
    Handle process(info.hProcess), thread(info.hThread);
    // The worker goes when the supervisor goes, however it goes.
    Handle job(CreateJobObjectA(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The supervisor holds the sole job handle, which the system closes even when the supervisor
    // crashes.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job.get()) {
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        AssignProcessToJobObject(job.get(), process.get());
    }
    ResumeThread(thread.get());
    // A relay sees the end of its pipe only when the last write end is closed, so the supervisor
    // must give up its copies.
    out_w.close();
    err_w.close();
    static Relay relays[2]; // outlives a relay thread that is never waited for
    relays[0] = {out_read, STD_OUTPUT_HANDLE};
    relays[1] = {err_read, STD_ERROR_HANDLE};
    Handle out_relay(CreateThread(nullptr, 0, relay, &relays[0], 0, nullptr));
    Handle err_relay(CreateThread(nullptr, 0, relay, &relays[1], 0, nullptr));

    uint32_t call_limit = static_cast<uint32_t>(parsed.call_limit_seconds() * 1000);
    uint64_t memory_limit = parsed.memory_limit_bytes();
    std::string stopped; // why the supervisor ended the worker
    // The wait is also the pause between two looks, and it ends at once when the worker does.
    while (WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
        WorkerReport r = read_worker_channel(*channel);
        // In 32-bit unsigned arithmetic the difference holds across the wrap of the tick count:
        // started at 0xFFFFFFF0, now 0x10, gives 32 ms.
        if (r.call_running && GetTickCount() - r.call_started > call_limit) {
            stopped = "the module's " + r.routine + " did not return within " + ms_text(call_limit);
        } else {
            PROCESS_MEMORY_COUNTERS memory{};
            memory.cb = sizeof memory;
            // Wine counts pages in use, not pages promised: both are looked at.
            if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory) &&
                std::max(memory.PagefileUsage, memory.WorkingSetSize) > memory_limit)
                stopped = "the worker went past its bound of " +
                          std::to_string(memory_limit >> 20) + " MiB of memory " +
                          during(r);
        }
        if (!stopped.empty()) {
            TerminateProcess(process.get(), worker_ended_itself);
            // TerminateProcess returns before the process is gone.
            WaitForSingleObject(process.get(), 5000);
            break;
        }
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.get(), &exit_code);
    // The pipes end with the worker; whatever else still holds them is not
    // waited for long.
    HANDLE relay_threads[] = {out_relay.get(), err_relay.get()};
    if (WaitForMultipleObjects(2, relay_threads, TRUE, 2000) != WAIT_OBJECT_0) {
        // Breaks off a ReadFile that is still blocked, so that the thread can end before its pipe
        // handle is closed.
        CancelSynchronousIo(out_relay.get());
        CancelSynchronousIo(err_relay.get());
        WaitForMultipleObjects(2, relay_threads, TRUE, 500);
    }
    WorkerReport r = read_worker_channel(*channel);
    UnmapViewOfFile(channel);
    // A worker that died can still show exit code 0, so the code it stored in the channel counts,
    // and only with the finished mark.
    if (stopped.empty() && r.finished)
        return r.exit_code;
    std::string why = stopped.empty() ? why_it_ended(r, exit_code) : stopped;
    if (parsed.command_name() == "check") {
        std::cout << "FAULT: " << why << "\n";
        // The death is a fault too: with 2 reported before it, the line says 3.
        if (r.faults_reported)
            std::cout << r.faults_reported + 1 << " fault(s) found (the " << r.faults_reported
                      << " found before it are lost with the worker)" << std::endl;
        else
            std::cout << "1 fault(s) found" << std::endl;
    } else {
        std::cerr << "panelhost: " << why << std::endl;
    }
    return 1;
}

int run_worker(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return 3;
    auto mapping = reinterpret_cast<HANDLE>(std::stoul(args[0]));
    if (!attach_worker_channel(mapping)) {
        std::cerr << "panelhost: the worker cannot see its supervisor" << std::endl;
        return 3;
    }
    guard_module_calls();
    bool terminal = args[1] == "1";
    std::vector<std::string> command(args.begin() + 2, args.end());
    auto parsed = parse_command_line(command, std::cout, std::cerr);
    int code = parsed->run(std::cout, std::cerr, terminal);
    std::cout.flush();
    std::cerr.flush();
    wait_for_threads_to_start();
    // Comes after the command and the flushes, so a death in any of them is still reported as one.
    worker_finished(code);
    return code;
}

} // namespace host
