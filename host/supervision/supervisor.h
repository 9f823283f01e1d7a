// panelhost as a supervisor: every command runs in a worker process (this
// same program, started with --worker), whose output passes through. The
// supervisor holds each module call to the call limit, DllMain included,
// holds the worker to a memory bound, and reports a worker that dies or
// must be ended: the step it was in, the exception, and exit 1. Whatever a
// module does, only the worker can crash.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "supervision/worker_channel.h"

namespace host {

class ParsedCommandLine;

// A worker process: this program started again with --worker and `args`,
// its output passed through to ours as it comes, ended with its supervisor.
class WorkerProcess {
  public:
    // Throws host_trouble when it cannot be started.
    explicit WorkerProcess(const std::vector<std::string>& args);
    // Ends the worker if it still runs.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Waits for the worker to end, and ends it past the call limit or the
    // memory bound, or when it has not ended a call limit after it said its
    // command finished: returns why it did, or "".
    std::string watch(uint32_t call_limit_ms, uint64_t memory_limit);
    WorkerReport report() const;
    DWORD exit_code() const;

    struct Relay {
        HANDLE from = nullptr;      // the read end of a pipe of the worker's
        DWORD to_std = 0;           // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
        bool module_output = false; // what the module wrote to its console: marked as such
    };

  private:
    HANDLE mapping_ = nullptr, process_ = nullptr, job_ = nullptr;
    DWORD process_id_ = 0;
    LONG token_ = 0; // this worker's run token
    WorkerChannel* channel_ = nullptr;
    // panelhost's stdout and stderr, and the module's console; kept should a
    // relay thread outlive the worker.
    Relay* relays_ = new Relay[3];
    HANDLE relay_threads_[3] = {nullptr, nullptr, nullptr};
};

// Runs `args` (as parsed into `parsed`) in a worker; returns the exit code.
int run_supervised(const ParsedCommandLine& parsed, const std::vector<std::string>& args);

// The entry of a worker: `args` are those after --worker.
int run_worker(const std::vector<std::string>& args);

// `args` quoted into one command line as the C runtime splits it again.
std::string command_line_of(const std::vector<std::string>& args);

} // namespace host
