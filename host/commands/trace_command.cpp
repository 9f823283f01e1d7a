// panelhost trace: every call between the gauge and the host, printed.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "core/panel_host.h"

namespace host {

namespace {

// A trace keeps every call; a render keeps none and may run for ever.
constexpr long long most_traced_frames = 100000;

// Loads the gauge, plays the script on it and then prints the host's whole log, followed by the
// named variables the gauge looked up.
class TraceCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.description(c.get_description() + ".\n" + Script::order_rule("three frames are run."));
        add_gauge_options(c, module_, gauge_name_);
        script_.declare(c);
        c.footer(example("  panelhost trace holdlamp.gau --named "
                         "TARVELLO_FLY_HOLDING_POSSIBLE=1 --click 18,11 --frames 2"));
    }

    int run(const CommandContext& context) override {
        long long frames = script_.frames_asked();
        // Checked before the host exists, so a refused trace loads no gauge. Without --frames the
        // sum is 0 and passes; exactly 100,000 passes too.
        if (frames > most_traced_frames)
            throw bad_input("trace keeps every call of at most " +
                            std::to_string(most_traced_frames) + " frames; --frames add up to " +
                            std::to_string(frames) + " (render runs any number)");
        PanelHost host;
        // Set before the load, so that the gauge finds this value from its first call on.
        host.world().vertical_speed = script_.vertical_speed;
        host.load(module_, gauge_name_);
        script_.run(host, context.parsed, 3, context.progress);
        // Stopped before the log is formatted, so that whatever the log gains while stopping is
        // printed as well.
        host.stop();
        context.out << host.log().format();
        print_named_variable_uses(host, context.out);
        return 0;
    }

  private:
    std::string module_, gauge_name_;
    Script script_;
};

} // namespace

std::unique_ptr<Command> make_trace_command() {
    return std::make_unique<TraceCommand>();
}

} // namespace host
