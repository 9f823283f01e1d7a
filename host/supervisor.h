// panelhost as a supervisor: every command runs in a worker process (this
// same program, started with --worker), whose output passes through. The
// supervisor holds each module call to the call limit, DllMain included,
// holds the worker to a memory bound, and reports a worker that dies or
// must be ended: the step it was in, the exception, and exit 1. Whatever a
// module does, only the worker can crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class ParsedCommandLine;

// Runs `args` (as parsed into `parsed`) in a worker; returns the exit code.
int run_supervised(const ParsedCommandLine& parsed, const std::vector<std::string>& args);

// The entry of a worker: `args` are those after --worker.
int run_worker(const std::vector<std::string>& args);

// `args` quoted into one command line as the C runtime splits it again.
std::string command_line_of(const std::vector<std::string>& args);

} // namespace host
