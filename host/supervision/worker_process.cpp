// WorkerProcess: the worker started, handed its channel and pipes, watched
// to its end, and its pipes drained.
#include "supervision/interruption.h"
#include "supervision/supervisor.h"

#include <windows.h>

#include <psapi.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "module/private_copy.h"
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

} // namespace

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
    // The Linux launcher passes our error output through a filter of
    // Wine's words, and says whether it ends on a terminal.
    const char* launcher_terminal = std::getenv("PANELHOST_TERMINAL");
    bool terminal =
        _isatty(_fileno(stderr)) || (launcher_terminal && std::string(launcher_terminal) == "1");
    std::string line =
        quoted_argument(self) + " --worker " + (terminal ? "1" : "0") + " " + command_line_of(args);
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
    if (channel_) {
        // The new file of an output the worker did not finish, and a backup
        // it began ahead of a save it did not make.
        for (const std::string& part : output_parts_of(*channel_, process_id_))
            DeleteFileA(part.c_str());
        UnmapViewOfFile(channel_);
    }
    if (process_id_)
        remove_private_copies_of(process_id_);
}

// The relays end by themselves soon after the worker; should one not, it
// keeps what it reads from.
bool WorkerProcess::relays_done() {
    return !relay_threads_[0] || !relay_threads_[1] || end_relays(*relays_, relay_threads_);
}

const WorkerRelay& WorkerProcess::records_relay() {
    if (relays_) {
        WorkerReport r = report();
        InterlockedExchange(&(*relays_)[0].expected, r.finished ? LONG(r.records_sent) : -1);
    }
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
    // Wine's first opening of a sound device can take seconds on a busy
    // machine; a platform that hangs is still ended.
    const DWORD platform_limit = std::max<DWORD>(call_limit_ms, 60000);
    const DWORD start_limit = platform_limit;
    long last_progress = -1;
    DWORD progressed_at = GetTickCount();
    bool interrupt_seen = false;
    DWORD interrupted_at = 0;
    while (stopped.empty() && WaitForSingleObject(process_, 20) == WAIT_TIMEOUT) {
        if (interrupted()) {
            if (!interrupt_seen) {
                interrupt_seen = true;
                interrupted_at = GetTickCount();
            }
            // A change of the user's files under way (a save, an install's
            // plan) is let finish, or put itself back, first: it takes
            // milliseconds, and a file cut off half way is lost. None
            // begins after the request.
            // (Its longest wait, a backup's permissions on a busy machine,
            // is bounded at 20 s.)
            if (!request_worker_stop(*channel_) || GetTickCount() - interrupted_at > 25000) {
                stopped = "interrupted";
                break;
            }
            continue;
        }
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
        // Ticks differ as signed numbers: a mark made in the same tick as
        // this look must not read as one from 49 days ago.
        if (r.call_running && r.platform_call_running &&
            LONG(GetTickCount() - r.platform_call_started) > LONG(platform_limit))
            stopped = "the module's " + r.routine + " waited more than " +
                      std::to_string(platform_limit / 1000) +
                      " s on a platform library (DirectSound opening its device?)" +
                      (r.step.empty() ? "" : " (" + r.step + ")");
        else if (r.call_running && !r.platform_call_running &&
                 LONG(GetTickCount() - r.call_started) > LONG(call_limit_ms))
            stopped = "the module's " + r.routine + " did not return within " +
                      std::to_string(call_limit_ms) + " ms" +
                      (r.step.empty() ? "" : " (" + r.step + ")");
        // What runs after the command, a DllMain as the process ends among
        // it, is held to the limit too.
        else if (seen_finished && GetTickCount() - finished_at > call_limit_ms)
            stopped = "the worker did not end within " + std::to_string(call_limit_ms) +
                      " ms of finishing its command (a module's DllMain as the process ended?)";
        // Until its first step the worker is Wine starting a process, which
        // takes seconds on a busy machine; no module runs yet.
        else if (r.progress == 0 && !seen_finished && GetTickCount() - progressed_at > start_limit)
            stopped = "the worker did not start within " + std::to_string(start_limit / 1000) +
                      " s (Wine starting the process)";
        else if (r.progress != 0 && !r.call_running && !seen_finished &&
                 GetTickCount() - progressed_at > quiet_limit)
            stopped = "the worker showed no progress for " + std::to_string(quiet_limit / 1000) +
                      " s, and no module call was marked as running " + worker_doing(r) +
                      " (a module that hid its call?)";
        else if (time_limit_ms && GetTickCount() - started_at_ > time_limit_ms) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", time_limit_ms / 1000.0);
            stopped = "the command did not end within its time limit of " + std::string(seconds) +
                      " s " + worker_doing(r);
        }
        // Wine counts pages in use, not pages promised: both are looked at.
        else if (GetProcessMemoryInfo(process_, &memory, sizeof memory) &&
                 std::max(memory.PagefileUsage, memory.WorkingSetSize) > memory_limit)
            stopped = "the worker went past its bound of " + std::to_string(memory_limit >> 20) +
                      " MiB of memory " + worker_doing(r);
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

} // namespace host
