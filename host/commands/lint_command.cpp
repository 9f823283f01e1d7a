// panelhost lint: every window of a panel.cfg checked at once, and with
// --gauges each window's gauges run as `panel` runs them.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/progress_line.h"
#include "common/host_error.h"
#include "common/worker_channel.h"
#include "panel/loaded_modules.h"
#include "panel/panel_lint.h"
#include "panel/panel_session.h"
#include "world/simulated_world.h"

namespace host {

namespace {

class LintCommand final : public Command {
  public:
    bool drives_panel_lines() const override { return !gauges_dir_.empty(); }
    void declare(CLI::App& c) override {
        c.add_option("config", config_, "the panel.cfg file")->required()->type_name("FILE");
        c.add_option("--gauges", gauges_dir_,
                     "the folder holding the .gau modules: each window's gauges are run, and "
                     "where they fall and how they fail are checked too");
        add_failed_lines_option(c, failed_lines_);
        c.footer(example("  panelhost lint panel.cfg\n"
                         "  panelhost lint panel.cfg --gauges Gauges"));
    }

    int run(const CommandContext& context) override {
        auto read = std::make_shared<const PanelConfig>(read_panel_config(config_));
        const PanelConfig& config = *read;
        std::vector<std::string> findings = lint_panel_file(config);
        LoadedModules modules; // each once, for every window
        for (size_t i = 0; i < config.windows.size(); ++i) {
            note_worker_progress(); // a window at a time, however long the file
            for (std::string& finding : window_findings(read, config.windows[i], modules))
                findings.push_back(std::move(finding));
            if (!gauges_dir_.empty())
                context.progress.show("windows linted", long(i + 1), long(config.windows.size()));
        }
        for (const std::string& finding : findings)
            context.out << finding << "\n";
        context.out << (findings.empty() ? "no findings"
                                         : std::to_string(findings.size()) +
                                               (findings.size() == 1 ? " finding" : " findings"))
                    << " in " << config.windows.size()
                    << (config.windows.size() == 1 ? " window of " : " windows of ") << config_
                    << (gauges_dir_.empty() ? " (its gauges not run: --gauges DIR runs them)" : "")
                    << "\n";
        return findings.empty() ? 0 : int(ExitCode::faulty_gauge);
    }

  private:
    std::vector<std::string> window_findings(const std::shared_ptr<const PanelConfig>& read,
                                             const PanelWindow& w, LoadedModules& modules) {
        const PanelConfig& config = *read;
        if (gauges_dir_.empty()) {
            std::vector<std::string> findings;
            int width = 0, height = 0;
            try {
                Frame background = window_background(config_, w);
                width = background.width;
                height = background.height;
            } catch (const HostError& e) {
                findings.push_back(e.what());
            }
            for (std::string& f : lint_panel_window(config, w, {}, width, height))
                findings.push_back(std::move(f));
            return findings;
        }
        PanelSource source;
        source.config = config_;
        source.gauges_dir = gauges_dir_;
        source.window = w.number;
        source.failed_lines = parse_failed_lines(failed_lines_);
        source.malformed_lines_are_warnings = true;
        source.read = read;
        source.modules = &modules;
        SimulatedWorld world;
        try {
            PanelSession session(source, world, PanelSession::Toggles::learned_later);
            session.run_frames(3);
            session.learn_toggles_by_clicking();
            session.stop();
            std::vector<std::string> findings;
            for (const LineProblem& p : session.problems())
                findings.push_back(session.describe(p));
            const PanelWindow& read = *session.window();
            for (std::string& f : lint_panel_window(session.config(), read, session.gauges(),
                                                    session.width(), session.height()))
                findings.push_back(std::move(f));
            return findings;
        } catch (const HostError& e) {
            // The background: the window's gauges cannot be placed.
            std::vector<std::string> findings = {e.what()};
            for (std::string& f : lint_panel_window(config, w, {}, 0, 0))
                findings.push_back(std::move(f));
            return findings;
        }
    }

    std::string config_, gauges_dir_;
    std::vector<std::string> failed_lines_;
};

} // namespace

std::unique_ptr<Command> make_lint_command() {
    return std::make_unique<LintCommand>();
}

} // namespace host
