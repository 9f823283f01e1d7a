/*
 * Plays back the options of a command line in the order they were typed. The parser sorts the
 * values into one vector per option, which loses the order between kinds, so declare keeps each
 * option's pointer and run matches these against the parse order. declare must therefore have been
 * called on the same command whose parse is given to run. The script object holds only options:
 * every effect lands in the PanelHost passed in.
 */
#include "commands/script.h"

#include "commands/command_options.h"
#include "commands/progress_line.h"
#include "core/panel_host.h"

namespace host {

namespace {

// Long runs go in steps, so that the progress line moves.
void run_frames(PanelHost& host, int count, ProgressLine& progress) {
    constexpr int step = 10000;
    // Up to 99,999 frames run in one call without any progress line; 100,000 are split into ten
    // steps.
    if (count < 10 * step) {
        host.run_frames(count);
        return;
    }
    for (int done = 0; done < count; done += step) {
        progress.show("frames", done, count);
        // The last step may be short: 105,000 frames make ten steps of 10,000 and one of 5,000.
        host.run_frames(std::min(step, count - done));
    }
    // The loop never shows the full count, and ProgressLine ends its line only when done equals
    // total.
    progress.show("frames", count, count);
}

} // namespace

void Script::declare(CLI::App& command) {
    command.add_option("--vertical-speed", vertical_speed, "simulator variable 65 (default 0)")
        ->check(number_within(-100000.0, 100000.0));
    named_opt_ = repeated_option(command, "--named", named_, "publish a named 32-bit variable");
    withdraw_opt_ =
        repeated_option(command, "--withdraw", withdrawn_, "withdraw a published variable");
    click_opt_ =
        repeated_option(command, "--click", clicks_, "click at a point of the gauge picture");
    frames_opt_ = repeated_option(command, "--frames", frames_, "run N frames")
                      ->check(number_within(1, 10000000));
    sleep_opt_ =
        repeated_option(command, "--sleep", sleeps_, "wait MS milliseconds (a sound plays out)")
            ->check(number_within(0, 60000));
}

long long Script::frames_asked() const {
    // Wider than int, since --frames may be repeated: 215 times the allowed 10,000,000 already
    // passes 2,147,483,647.
    long long frames = 0;
    for (int n : frames_)
        frames += n;
    return frames;
}

void Script::run(PanelHost& host, const CLI::App& parsed, int last_frames,
                 ProgressLine& progress) const {
    // One cursor per vector, each moved on when its option turns up. "--named A=1 --click 3,4
    // --named B=2" publishes A, clicks, then publishes B. This holds because repeated_option takes
    // exactly one value each time; options of the command itself, such as --out, match no branch.
    size_t next_named = 0, next_withdraw = 0, next_click = 0, next_frames = 0, next_sleep = 0;
    bool drawn = false;
    for (const CLI::Option* opt : parsed.parse_order()) {
        if (opt == named_opt_) {
            auto [name, value] = parse_named(named_[next_named++]);
            host.world().named.publish(name, value);
            host.note("published " + name + " = " + std::to_string(value));
        } else if (opt == withdraw_opt_) {
            // The cursor moves only in the note below, so both lines speak of the same name.
            host.world().named.withdraw(withdrawn_[next_withdraw]);
            host.note("withdrew " + withdrawn_[next_withdraw++]);
        } else if (opt == click_opt_) {
            auto [x, y] = parse_point(clicks_[next_click++], "--click");
            host.click(x, y);
            drawn = false;
        } else if (opt == frames_opt_) {
            run_frames(host, frames_[next_frames++], progress);
            drawn = true;
        } else if (opt == sleep_opt_) {
            Sleep(sleeps_[next_sleep++]);
        }
    }
    if (!drawn)
        host.run_frames(last_frames);
}

void print_named_variable_uses(const PanelHost& host, std::ostream& out) {
    std::vector<std::string> lines = describe_named_variable_uses(host.named_variable_uses());
    out << "named variables:" << (lines.empty() ? " none looked up" : "") << "\n";
    for (const std::string& line : lines)
        out << "  " << line << "\n";
}

std::string Script::order_rule(const std::string& last) {
    return "--named, --withdraw, --click, --frames and --sleep act in the order given; if no "
           "frame follows the last of them, " +
           last;
}

} // namespace host
