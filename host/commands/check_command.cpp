// panelhost check: is this module sound?
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/module_report.h"
#include "common/host_error.h"
#include "common/number_text.h"

namespace host {

namespace {

// Binds the exercise's seed and time limit straight into exercise_, so an option left out keeps
// the default ExerciseOptions gives it. The --named values join it in run, and check_module's
// return value is the command's exit code.
class CheckCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.add_option("gauge", module_, "the gauge module (.gau)")->required();
        c.add_option("--seed", exercise_.seed,
                     "the seed of the exercise's values and clicks (default 1): a fault it "
                     "says repeats with it")
            ->check(number_within<uint64_t>(0, UINT64_MAX));
        c.add_option("--named", named_,
                     "hold a named variable at a value through the exercise: NAME=VALUE");
        c.add_option("--sweep-seconds", exercise_.seconds,
                     "the exercise's time limit, 1 to 600 (default 20)")
            ->check(number_within(1.0, 600.0));
        c.footer(example("  panelhost check holdlamp.gau\n"
                         "  panelhost check holdlamp.gau --seed 7 --named "
                         "TARVELLO_FLY_HOLDING_STATUS=3"));
    }

    int run(const CommandContext& context) override {
        // A panel.cfg is refused by its name alone, before check_module is called, and the message
        // spells out the lint command that takes it.
        if (names_a_panel_config(module_))
            throw bad_input(module_ + ": a panel.cfg, and check reads a gauge module; panelhost " +
                            "lint " + module_ + " checks a panel.cfg");
        // --named may be repeated: each text is parsed and put into exercise_.fixed before
        // check_module gets the options.
        for (const std::string& n : named_)
            exercise_.fixed.insert(parse_named(n));
        return check_module(module_, exercise_, context.out);
    }
    bool reports_faults() const override { return true; }

  private:
    std::string module_;
    std::vector<std::string> named_;
    ExerciseOptions exercise_;
};

} // namespace

std::unique_ptr<Command> make_check_command() {
    return std::make_unique<CheckCommand>();
}

} // namespace host
