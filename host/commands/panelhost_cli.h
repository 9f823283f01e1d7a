// panelhost's command line: the table of commands, the parse, the run.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace host {

class Command;

// A command line read: either answered already (--help, a usage error) or a
// command ready to run.
class ParsedCommandLine {
  public:
    ParsedCommandLine();
    ~ParsedCommandLine();

    bool answered() const { return answered_; }
    int exit_code() const { return exit_code_; }
    const std::string& command_name() const { return command_name_; }
    double call_limit_seconds() const { return call_limit_; }
    uint64_t memory_limit_bytes() const { return uint64_t(memory_limit_mib_) << 20; }
    // Seconds the whole command may take, or 0 for as long as it runs.
    double time_limit_seconds() const;
    // Whether the command reloads in a fresh worker when it asks to.
    bool watches() const;
    std::vector<std::string> watched_files() const;
    // Whether a fault that ends the worker belongs in the report on stdout.
    bool reports_faults() const;
    bool drives_panel_lines() const;

    // Runs the command here, in this process; returns the exit code.
    // `terminal`: stderr ends on a terminal, so a progress line may show.
    int run(std::ostream& out, std::ostream& err, bool terminal);

  private:
    friend std::unique_ptr<ParsedCommandLine> parse_command_line(const std::vector<std::string>&,
                                                                 std::ostream&, std::ostream&);
    struct Parser;
    std::unique_ptr<Parser> parser_;
    Command* command_ = nullptr;
    bool answered_ = false;
    int exit_code_ = 0;
    std::string command_name_;
    double call_limit_ = 5.0;
    int memory_limit_mib_ = 1536;
    double time_limit_ = 600.0;
    bool quiet_ = false;
};

// Parses `args` (without the program name); help and usage errors are
// answered on `out` and `err` at once.
std::unique_ptr<ParsedCommandLine> parse_command_line(const std::vector<std::string>& args,
                                                      std::ostream& out, std::ostream& err);

// Parses and runs in this process, with no supervisor: what the tests call.
int run_panelhost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace host
