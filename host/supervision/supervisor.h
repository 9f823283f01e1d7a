// panelhost as a supervisor: every command runs in a worker process (this
// same program, started with --worker), whose words the supervisor writes
// out as they come. The supervisor holds each module call to the call
// limit, DllMain included, holds the worker to a memory bound, and reports
// a worker that dies or must be ended: the step it was in, the exception,
// and exit 1. Whatever a module does, only the worker can crash.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/worker_channel.h"
#include "supervision/worker_output.h"

namespace host {

class ParsedCommandLine;

// A worker process: this program started again with --worker and `args`,
// its words written to our streams as they come, ended with its supervisor.
class WorkerProcess {
  public:
    // Throws host_trouble when it cannot be started. With `hold_output`,
    // what it says is kept for held_output() rather than written out.
    WorkerProcess(const std::vector<std::string>& args, bool hold_output);
    // Ends the worker if it still runs.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Waits for the worker to end, and ends it past the call limit, the
    // memory bound or the time limit (0: none) counted from its start, or
    // when it has not ended a call limit after it said its command
    // finished: returns why it did, or "".
    std::string watch(uint32_t call_limit_ms, uint64_t memory_limit, uint32_t time_limit_ms);
    WorkerReport report() const;
    DWORD exit_code() const;

    // What came on the pipe of panelhost's records: whether it held bytes
    // that were no record of the run, the records taken, and what they said
    // when held. Waits for the relays to end.
    const WorkerRelay& records_relay();

  private:
    HANDLE mapping_ = nullptr, process_ = nullptr, job_ = nullptr;
    DWORD process_id_ = 0;
    DWORD started_at_ = 0; // GetTickCount() as the worker was started
    LONG token_ = 0;       // this worker's run token
    WorkerChannel* channel_ = nullptr;
    bool relays_done();
    // panelhost's records, and the worker's console; kept should a relay
    // thread outlive the worker.
    std::array<WorkerRelay, 2>* relays_ = new std::array<WorkerRelay, 2>;
    HANDLE relay_threads_[2] = {nullptr, nullptr};
};

// Runs `args` (as parsed into `parsed`) in a worker; returns the exit code.
int run_supervised(const ParsedCommandLine& parsed, const std::vector<std::string>& args);

// The entry of a worker: `args` are those after --worker.
int run_worker(const std::vector<std::string>& args);

} // namespace host
