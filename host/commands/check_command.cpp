// panelhost check: is this module sound?
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/module_report.h"
#include "common/host_error.h"

namespace host {

namespace {

// A thin command: CLI11 fills module_ during parsing, and what check_module returns becomes the
// exit code.
class CheckCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.add_option("gauge", module_, "the gauge module (.gau)")->required();
        c.footer(example("  panelhost check holdlamp.gau"));
    }

    int run(const CommandContext& context) override {
        // Judged by the name's ending alone, in either case, before check_module sees the path:
        // Panel.CFG is turned away here with the lint command to run instead.
        if (names_a_panel_config(module_))
            throw bad_input(module_ + ": a panel.cfg, and check reads a gauge module; panelhost " +
                            "lint " + module_ + " checks a panel.cfg");
        return check_module(module_, context.out);
    }
    bool reports_faults() const override { return true; }

  private:
    std::string module_;
};

} // namespace

std::unique_ptr<Command> make_check_command() {
    return std::make_unique<CheckCommand>();
}

} // namespace host
