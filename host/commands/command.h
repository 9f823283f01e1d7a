// A panelhost command: its name and summary in the one table of commands,
// the options it declares, and what it does with them.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace host {

class ProgressLine;

// Where a command writes, and the subcommand its options were parsed into.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    ProgressLine& progress;
    CLI::App& parsed;
};

class Command {
  public:
    virtual ~Command() = default;
    // Declares the options on the command's own subcommand.
    virtual void declare(CLI::App& command) = 0;
    // Returns the exit code; throws HostError.
    virtual int run(const CommandContext& context) = 0;
    // Whether the supervisor starts a fresh worker when this one asks for a
    // reload (run --watch).
    virtual bool watches() const { return false; }
    // The files whose change is the only reason for a reload it may ask for.
    virtual std::vector<std::string> watched_files() const { return {}; }
    // Whether the command as a whole is held to the time limit: all but one
    // that lasts as long as its window.
    virtual bool timed() const { return true; }
    // Whether it drives the gauge lines of a panel.cfg and takes
    // --failed-line: a worker that one line ended is started again without it.
    virtual bool drives_panel_lines() const { return false; }
    // Whether a fault that ends the worker is a line of the command's own
    // report on stdout (check's FAULT lines) rather than a message on stderr.
    virtual bool reports_faults() const { return false; }
};

struct CommandEntry {
    const char* name;
    const char* summary; // the first line of its help
    std::unique_ptr<Command> (*make)();
};

// Every command, in the order --help lists them.
const std::vector<CommandEntry>& command_table();

// One factory per command's file.
std::unique_ptr<Command> make_render_command();
std::unique_ptr<Command> make_trace_command();
std::unique_ptr<Command> make_preview_command();
std::unique_ptr<Command> make_panel_command();
std::unique_ptr<Command> make_lint_command();
std::unique_ptr<Command> make_edit_command();
std::unique_ptr<Command> make_install_command();
std::unique_ptr<Command> make_uninstall_command();
std::unique_ptr<Command> make_installed_command();
std::unique_ptr<Command> make_check_command();
std::unique_ptr<Command> make_sounds_command();
std::unique_ptr<Command> make_run_command();

} // namespace host
