/*
 * Turns the program's arguments into one command ready to run, or into an answer already printed.
 * parse_command_line makes every command of the table, lets each declare its options on a CLI11
 * subcommand, parses, and keeps a pointer to the one that was named. The queries pass questions on
 * to that command, and run carries it out and turns its exceptions into a message and an exit
 * code. After a help request or usage error there is no command: the queries then give false,
 * empty or 0, and run just returns the stored code.
 */
#include "commands/panelhost_cli.h"

#include <map>

#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/progress_line.h"
#include "common/host_error.h"
#include "common/input_file.h"

namespace host {

// The one list of commands: the parser, the unknown-command test and the names in error messages
// all follow it, in this order, so a new command needs only a row here. Built once, on the first
// call.
const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table = {
        {"render", "draw the gauge after a script of frames into a PNG", make_render_command},
        {"trace", "print every call between the gauge and the host", make_trace_command},
        {"preview", "draw every look of the gauge: PNG files and a labelled contact sheet",
         make_preview_command},
        {"panel", "draw one window of a panel.cfg with its gauges over its background",
         make_panel_command},
        {"lint", "check every window of a panel.cfg, with its gauges run if --gauges is given",
         make_lint_command},
        {"edit", "move, add and remove gauge lines of a panel.cfg window, saved as run saves",
         make_edit_command},
        {"install", "put a release's gauges into an aircraft: its modules and panel.cfg lines",
         make_install_command},
        {"uninstall", "take out of an aircraft what install put in", make_uninstall_command},
        {"installed", "which aircraft of the simulator show a release's gauges, and its modules",
         make_installed_command},
        {"check", "validate a gauge module and report its exports, records and resources",
         make_check_command},
        {"sounds", "write each WAVE resource of a module as a .wav file", make_sounds_command},
        {"run", "run the gauge, or a window of a panel.cfg, live in a window", make_run_command},
    };
    return table;
}

namespace {

// "render, trace, preview, panel and check", with `last` before the last.
std::string command_names(const char* last) {
    std::string names;
    const auto& table = command_table();
    for (size_t i = 0; i < table.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == table.size() ? last : ", ") + table[i].name;
    return names;
}

// What each option takes, in the help texts.
void name_option_values(CLI::App& app) {
    // Keys are spelled as get_name gives them: a positional by its bare name, an option by its
    // long name with the dashes.
    static const std::map<std::string, std::string> value_names = {
        {"gauge", "MODULE"},
        {"--out", "FILE"},
        {"--background", "FILE"},
        {"--gauges", "DIR"},
        {"--gauge", "NAME"},
        {"--named", "NAME=VALUE"},
        {"--withdraw", "NAME"},
        {"--click", "X,Y"},
        {"--at", "X,Y"},
        {"--frames", "N"},
        {"--sleep", "MS"},
        {"--scale", "N"},
        {"--window", "N"},
        {"--vertical-speed", "V"},
        {"--move", "gaugeNN=X,Y[,W[,H]]"},
        {"--add", "\"MODULE!GAUGE, X, Y[, W[, H]]\""},
        {"--remove", "gaugeNN"}};
    // The empty filter makes CLI11 return every subcommand; without an argument it would return
    // only the parsed ones, and there are none yet. Options of `app` itself are not visited.
    for (CLI::App* command : app.get_subcommands({}))
        for (CLI::Option* opt : command->get_options()) {
            auto it = value_names.find(opt->get_name());
            // An option already typed DIR keeps that, so an --out that takes a folder is not
            // relabelled FILE.
            if (it != value_names.end() && opt->get_type_name() != "DIR")
                opt->type_name(it->second);
        }
}

} // namespace

// Defined here so that the header does not need CLI11. The app and the commands live together
// because the app's options write into the commands' fields.
struct ParsedCommandLine::Parser {
    CLI::App app{"panelhost: the panel system of Flight Simulator 98 / 2000, without the "
                 "simulator. It loads a gauge module (.gau) as the simulator does, checks every "
                 "record and call, drives it and draws it.",
                 "panelhost"};
    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
};

// Constructor and destructor are defined after Parser, since unique_ptr can delete it only where
// the type is complete.
ParsedCommandLine::ParsedCommandLine() = default;
ParsedCommandLine::~ParsedCommandLine() = default;

std::unique_ptr<ParsedCommandLine> parse_command_line(const std::vector<std::string>& args,
                                                      std::ostream& out, std::ostream& err) {
    auto parsed = std::make_unique<ParsedCommandLine>();
    parsed->parser_ = std::make_unique<ParsedCommandLine::Parser>();
    CLI::App& app = parsed->parser_->app;
    // Moves `parsed` out, so the caller must return the result at once and not touch `parsed`
    // again.
    auto answer = [&](int code) {
        parsed->answered_ = true;
        parsed->exit_code_ = code;
        return std::move(parsed);
    };
    // Subcommands copy settings such as this one, fallthrough and the formatter from `app` when
    // they are added, so these lines must stay above the loop over the table.
    app.allow_windows_style_options(false); // paths such as /tmp/a.gau are not options
    app.require_subcommand(1);
    app.fallthrough(); // --quiet may follow the command
    app.get_formatter()->column_width(36);
    app.footer("Exit codes: 0 fine; 1 the gauge did something wrong; 2 bad usage or bad input;\n"
               "3 panelhost itself could not go on.\n"
               "Run panelhost COMMAND --help for the options of a command.");
    app.add_flag("-q,--quiet", parsed->quiet_, "no progress line on long runs");
    app.add_option("--call-limit", parsed->call_limit_,
                   "seconds a call into the module may run before panelhost gives up (default 5: a "
                   "callback that runs for seconds has frozen the simulator already; more on a "
                   "slow machine)")
        ->type_name("S")
        ->check(number_within(0.1, 3600.0));
    // Held as whole MiB and widened to 64 bits before the shift into bytes: the top value, 3072,
    // gives 3221225472, more than a signed 32-bit int holds.
    app.add_option("--memory-limit", parsed->memory_limit_mib_,
                   "MiB of memory the worker may commit before panelhost ends it (default 1536)")
        ->type_name("MIB")
        ->check(number_within(64, 3072));
    app.add_option("--time-limit", parsed->time_limit_,
                   "seconds a command but run may take in all before panelhost ends it "
                   "(default 600)")
        ->type_name("S")
        ->check(number_within(1.0, 86400.0));
    for (const CommandEntry& entry : command_table()) {
        CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
        auto command = entry.make();
        command->declare(*sub);
        parsed->parser_->commands.emplace_back(sub, std::move(command));
    }
    name_option_values(app);

    // A first word that names no command is answered here with the list of commands. Only the
    // first argument is tested: a wrong name after --quiet is left to CLI11.
    if (!args.empty() && args[0][0] != '-') {
        bool known = false;
        for (const CommandEntry& entry : command_table())
            known |= args[0] == entry.name;
        if (!known) {
            err << "panelhost: unknown command '" << args[0] << "'; the commands are "
                << command_names(" and ") << "\n";
            return answer(2);
        }
    }
    // CLI11 takes a vector of arguments from its back, so they go in reversed: panel, a.cfg,
    // --window, 0 becomes 0, --window, a.cfg, panel.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CLI11 passes this on to the subcommand when one was named, so `panel --help` prints the
        // help of panel. CallForHelp and RequiredError both derive from ParseError and must be
        // caught before it.
        out << app.help();
        return answer(0);
    } catch (const CLI::RequiredError& e) {
        std::string what = e.what();
        // A missing option raises RequiredError too and keeps CLI11's own text; only a missing
        // command gets the list of names.
        if (what.find("subcommand") != std::string::npos)
            what = "a command is required: " + command_names(" or ") + " (panelhost --help)";
        err << "panelhost: " << what.substr(0, what.find('\n')) << "\n";
        return answer(2);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        err << "panelhost: " << what.substr(0, what.find('\n')) << "\n";
        return answer(2);
    }
    // Exactly one subcommand is parsed at this point. command_ only points into the parser's list,
    // which keeps ownership.
    for (auto& [sub, command] : parsed->parser_->commands)
        if (sub->parsed()) {
            parsed->command_ = command.get();
            parsed->command_name_ = sub->get_name();
        }
    return parsed;
}

bool ParsedCommandLine::watches() const {
    return command_ && command_->watches();
}

std::vector<std::string> ParsedCommandLine::watched_files() const {
    return command_ ? command_->watched_files() : std::vector<std::string>{};
}

// 0 means no limit, given for a command that is not timed and for a line already answered.
double ParsedCommandLine::time_limit_seconds() const {
    return command_ && command_->timed() ? time_limit_ : 0;
}

bool ParsedCommandLine::drives_panel_lines() const {
    return command_ && command_->drives_panel_lines();
}

bool ParsedCommandLine::reports_faults() const {
    return command_ && command_->reports_faults();
}

int ParsedCommandLine::run(std::ostream& out, std::ostream& err, bool terminal) {
    // Must come first: an answered line has no command_ and no subcommand name to look up below.
    if (answered_)
        return exit_code_;
    ProgressLine progress(err, quiet_, terminal);
    CLI::App* sub = parser_->app.get_subcommand(command_name_);
    forget_input_files(); // each command's outputs are kept off its own inputs
    // A HostError brings its own exit code and running out of memory counts as host trouble; any
    // other exception passes through to the caller.
    try {
        return command_->run({out, err, progress, *sub});
    } catch (const HostError& e) {
        err << "panelhost: " << e.what() << "\n";
        return e.exit_code();
    } catch (const std::bad_alloc&) {
        err << "panelhost: out of memory\n";
        return static_cast<int>(ExitCode::host_trouble);
    }
}

// With `terminal` false no progress line is asked for, even without --quiet. A line such as --help
// is printed by the parse, and run then only returns its code, 0.
int run_panelhost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto parsed = parse_command_line(args, out, err);
    return parsed->run(out, err, false);
}

} // namespace host
