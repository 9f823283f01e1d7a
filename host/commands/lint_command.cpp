// panelhost lint: every window of a panel.cfg checked at once, and with
// --gauges each window's gauges run as `panel` runs them.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/progress_line.h"
#include "common/host_error.h"
#include "panel/file_lint.h"

namespace host {

namespace {

// Passes the file to lint_file and turns the result into text and an exit code. Findings are
// printed first, then notes, then one summary line. Whether a gauges folder was given decides the
// rest: without one the gauges are not run, no progress is shown and the summary says so.
class LintCommand final : public Command {
  public:
    bool drives_panel_lines() const override { return !gauges_dir_.empty(); }
    void declare(CLI::App& c) override {
        c.add_option("config", config_, "the panel.cfg file")->required()->type_name("FILE");
        // Optional, unlike the config: an empty string is how the rest of the class knows that the
        // gauges are not to be run.
        c.add_option("--gauges", gauges_dir_,
                     "the folder holding the .gau modules: each window's gauges are run, and "
                     "where they fall and how they fail are checked too");
        add_failed_lines_option(c, failed_lines_);
        c.footer(example("  panelhost lint panel.cfg\n"
                         "  panelhost lint panel.cfg --gauges Gauges"));
    }

    int run(const CommandContext& context) override {
        // The callback reports windows done out of the total, and stays silent when no gauges are
        // run.
        FileLint lint = lint_file(
            config_, gauges_dir_, parse_failed_lines(failed_lines_), [&](size_t done, size_t of) {
                if (!gauges_dir_.empty())
                    context.progress.show("windows linted", long(done), long(of));
            });
        const std::vector<std::string>& findings = lint.findings;
        for (const std::string& finding : findings)
            context.out << finding << "\n";
        for (const std::string& note : lint.notes)
            context.out << "note: " << note << "\n";
        // Finding and window counts take singular or plural separately, as in "1 finding in 3
        // windows of panel.cfg".
        context.out << (findings.empty() ? "no findings"
                                         : std::to_string(findings.size()) +
                                               (findings.size() == 1 ? " finding" : " findings"))
                    << " in " << lint.windows
                    << (lint.windows == 1 ? " window of " : " windows of ") << config_
                    << (gauges_dir_.empty() ? " (its gauges not run: --gauges DIR runs them)" : "")
                    << "\n";
        // Notes do not count: a file with notes but no findings is reported as "no findings" and
        // exits with 0.
        return findings.empty() ? 0 : int(ExitCode::faulty_gauge);
    }

  private:
    std::string config_, gauges_dir_;
    std::vector<std::string> failed_lines_;
};

} // namespace

std::unique_ptr<Command> make_lint_command() {
    return std::make_unique<LintCommand>();
}

} // namespace host
