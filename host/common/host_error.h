// panelhost's one error type: what went wrong, in one line, and the exit
// code that says whose fault it was. Every reader and check throws it.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

enum class ExitCode : int {
    fine = 0,
    faulty_gauge = 1,  // the module did something wrong
    bad_input = 2,     // a bad command line, or a file missing or not what it should be
    host_trouble = 3,  // panelhost itself could not go on (no memory, a file it cannot write)
    interrupted = 130, // Ctrl+C or Ctrl+Break (SIGINT, SIGTERM or SIGHUP through the launcher)
    // Between a worker and its supervisor only, never panelhost's own:
    worker_ended_itself = 70, // the worker ended itself after writing its last words
    live_reload = 75,         // a worker of run --watch asks to be followed by a fresh one
};

class HostError : public std::runtime_error {
  public:
    HostError(ExitCode code, const std::string& what) : std::runtime_error(what), code_(code) {}
    ExitCode code() const { return code_; }
    int exit_code() const { return static_cast<int>(code_); }

  private:
    ExitCode code_;
};

// The kinds by name, where they are thrown.
inline HostError gauge_fault(const std::string& what) {
    return {ExitCode::faulty_gauge, what};
}
inline HostError bad_input(const std::string& what) {
    return {ExitCode::bad_input, what};
}
inline HostError host_trouble(const std::string& what) {
    return {ExitCode::host_trouble, what};
}

} // namespace host
