// panelhost run: a gauge module, or a window of a panel.cfg, live in a
// window: driven at the panel's rate, clicked with the mouse, the world
// steered with keys, and with --watch reloaded in a fresh worker when the
// files change.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "common/host_error.h"
#include "live/live_window.h"
#include "world/simulated_world.h"

namespace host {

namespace {

// The options are gathered into a LiveSource (what to show), LiveOptions (how to show it) and a
// SimulatedWorld (what the gauge reads at first), and run_live does the rest. declare binds some
// options straight to fields of the first two, while those that need a check or a conversion wait
// in members of their own until run.
class RunCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.description(
            c.get_description() +
            ".\nMouse: clicks the gauges' click areas. Keys: Up/Down +-100 and PgUp/PgDn "
            "+-1000 vertical speed (the wheel too), 0 level; A the add-on's state; T whether it "
            "takes toggle requests; V types a named variable's value (NAME=VALUE), , and . "
            "step it; C click areas; + and - (Ctrl+wheel) zoom about the pointer; "
            "F1 every key, F2 the latest calls; Esc closes.\n"
            "E place mode: a press selects a gauge (Shift: adds it), a drag on the background "
            "selects by a box; a drag moves the selection, a drag from a corner resizes "
            "(Shift: keeps proportions), snapped to the other gauges' edges and centres and "
            "to the grid (G; [ ] its size); arrows nudge 1 unit (Shift 10); N typed "
            "x,y[,width[,height]]; Ctrl+arrows align; W, H the same width, height; X, Y "
            "distribute; D duplicate; Del delete; I add a gauge of --gauges; U/Ctrl+Z undo, "
            "R/Ctrl+Y redo; wheel scrolls; S saves.\n"
            "S saves into the panel.cfg only what the edits change, the file as the run found "
            "it kept once as panel.cfg.bak with its permissions, the file rewritten in place "
            "(its mode and links kept); a read-only file is refused; a file changed on disk "
            "meanwhile takes the edits where the lines they touch are unchanged there, and "
            "otherwise is left, the clashing lines named.");
        c.add_option("source", source_text_, "the gauge module (.gau), or a panel.cfg")
            ->required()
            ->type_name("MODULE|PANEL.CFG");
        c.add_option("--gauge", source_.gauge, "the module's gauge, by name (default: its first)");
        auto* window = c.add_option("--window", window_, "of a panel.cfg: the window [WindowNN]")
                           ->check(number_within(0, 99));
        auto* ident = c.add_option("--ident", ident_, "or the window with ident=N")
                          ->type_name("N")
                          ->check(number_within(0, 100000));
        // Both options pick the one window to show, so giving the two together is a command line
        // error.
        window->excludes(ident);
        ident->excludes(window);
        c.add_option("--gauges", source_.gauges_dir, "of a panel.cfg: the folder of its modules")
            ->type_name("DIR");
        c.add_option("--scale", options_.scale,
                     "window pixels per gauge pixel, 1 to 16 (default 8; 2 for a panel; less "
                     "when that would not fit the screen); + and - zoom, also below 1")
            ->check(number_within(1, 16));
        c.add_flag("--show-click-areas", options_.show_click_areas,
                   "outline each gauge's click areas (C shows and hides them)");
        c.add_option("--rate", options_.rate, "frames a second, 1 to 60 (default 18)")
            ->type_name("FPS")
            ->check(number_within(1.0, 60.0));
        c.add_option("--vertical-speed", vertical_speed_, "simulator variable 65 at first")
            ->check(number_within(-100000.0, 100000.0));
        repeated_option(c, "--named", named_, "publish a named 32-bit variable at first");
        c.add_flag("--watch", options_.watch,
                   "reload when the module changes (for a panel: the panel.cfg, a module its "
                   "window names, or a background bitmap)");
        c.add_option("--frames", frames_, "end after N frames (default: when the window closes)")
            ->check(number_within(1L, 100000000L));
        c.add_flag("--events", events_,
                   "print a line for each new picture the window shows (drawn FRAME WxH), each "
                   "save (saved PATH) and each reload (reloading), for a script to wait on");
        // What a supervisor hands the worker it starts for a reload.
        c.add_option("--world-file", options_.world_file)->group("");
        // An empty group keeps an option out of the help text while it is still parsed, as with
        // its neighbours here.
        c.add_option("--last-picture", options_.last_picture)->group("");
        c.add_option("--fault", options_.fault)->group("");
        add_failed_lines_option(c, failed_lines_);
        c.footer(example("  panelhost run holdlamp.gau\n"
                         "  panelhost run climbtape.gau --vertical-speed 500 --watch\n"
                         "  panelhost run panel.cfg --window 0 --gauges Gauges"));
    }

    bool watches() const override { return options_.watch; }
    bool timed() const override { return false; }
    // Judged from the source argument by the same test that run and source() use, so the three
    // cannot disagree on what kind of run this is.
    bool drives_panel_lines() const override { return names_a_panel_config(source_text_); }

    // Built from the parsed options alone, so it can be asked without calling run. Until run has
    // picked a default window, the source it asks may hold neither a window nor an ident.
    std::vector<std::string> watched_files() const override { return source().files(); }

    int run(const CommandContext& context) override {
        if (names_a_panel_config(source_text_)) {
            // Only a panel.cfg needs --gauges, so it cannot be marked as required in declare and
            // is checked here.
            if (source_.gauges_dir.empty())
                throw bad_input("run " + source_text_ + " needs --gauges");
            // Without either, the file's first window; Tab shows the others.
            if (!window_ && !ident_) {
                // The choice is stored in `window_` and must be made before source() below copies
                // it. With sections 3 and 7 in that order in `windows`, number 3 is taken.
                PanelConfig config = read_panel_config(source_text_);
                // front() on an empty vector is undefined, so a file without windows has to be
                // turned away first.
                if (config.windows.empty())
                    throw bad_input(source_text_ + ": no [WindowNN] section to run");
                window_ = config.windows.front().number;
            }
        } else if (window_ || ident_ || !source_.gauges_dir.empty()) {
            // A lone module has no windows and no modules folder. These options are refused so
            // that a mistaken source is noticed.
            throw bad_input("--window, --ident and --gauges are for a panel.cfg");
        }
        // source() starts from a copy of `source_`, so the gauge name and folder that parsing put
        // there survive the assignment.
        source_ = source();
        source_.failed_lines = parse_failed_lines(failed_lines_);
        // Without --frames the default of LiveOptions is left as it is.
        if (frames_)
            options_.frames = *frames_;
        // The pointer doubles as the switch: it is set only with --events. The stream belongs to
        // the caller and has to last until run_live returns.
        if (events_)
            options_.events = &context.out;
        // The world lives on this stack frame and is passed on for the whole live run. Speed and
        // named variables are put in before run_live starts, so the first frame already finds
        // them.
        SimulatedWorld world;
        world.vertical_speed = vertical_speed_;
        for (const auto& n : named_) {
            auto [name, value] = parse_named(n);
            world.named.publish(name, value);
        }
        // What run_live returns becomes the result of the command.
        return run_live(source_, world, options_, context.err);
    }

  private:
    // Fills a copy and leaves the members alone, which lets watched_files call it on a const
    // object. Either `config` or `module` is set from the argument, never both: holdlamp.gau on
    // the command line sets `module` and leaves the window fields alone.
    LiveSource source() const {
        LiveSource source = source_;
        if (names_a_panel_config(source_text_)) {
            source.config = source_text_;
            source.window = window_;
            source.ident = ident_;
        } else {
            source.module = source_text_;
        }
        return source;
    }

    std::string source_text_;
    LiveSource source_;
    LiveOptions options_;
    // Optional because 0 is a valid window number and a valid ident, so no number could stand for
    // "not given".
    std::optional<int> window_, ident_;
    std::optional<long> frames_;
    bool events_ = false;
    double vertical_speed_ = 0.0;
    std::vector<std::string> named_;
    std::vector<std::string> failed_lines_;
};

} // namespace

std::unique_ptr<Command> make_run_command() {
    return std::make_unique<RunCommand>();
}

} // namespace host
