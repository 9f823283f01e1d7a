// panelhost panel: one window of a panel.cfg drawn with its gauges.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "common/host_error.h"
#include "common/output_file.h"
#include "panel/panel_view.h"

namespace host {

namespace {

// The options declared here are bound to the fields at the end, so the parse fills them before run
// starts. Plain values go straight into drawing_; named_, click_ and failed_lines_ hold raw text
// that run turns into drawing_'s own fields before it hands everything to draw_panel.
class PanelCommand final : public Command {
  public:
    bool drives_panel_lines() const override { return true; }
    void declare(CLI::App& c) override {
        c.add_option("config", config_, "the panel.cfg file")->required()->type_name("FILE");
        auto* window = c.add_option("--window", drawing_.window,
                                    "the window section to draw: N for [WindowNN]")
                           ->check(number_within(0, 99));
        auto* ident = c.add_option("--ident", drawing_.ident,
                                   "or the window section with ident=N (41: the switch's)")
                          ->type_name("N")
                          ->check(number_within(0, 100000));
        // Giving both --window and --ident fails in the parse. Giving neither passes it, so run
        // has to refuse that case itself.
        window->excludes(ident);
        ident->excludes(window);
        c.add_option("--gauges", drawing_.gauges_dir, "the folder holding the .gau modules")
            ->required();
        c.add_option("--out", drawing_.out_path, "the PNG file to write")->required();
        // The default is only told here, not set: without the option the field keeps the value
        // PanelDrawing starts with, so the help text and that value must change together. The same
        // goes for --frames.
        c.add_option("--scale", drawing_.scale, "pixels per panel pixel, 1 to 16 (default 1)")
            ->check(number_within(1, 16));
        c.add_option("--frames", drawing_.frames, "frames to run each gauge (default 3)")
            ->check(number_within(1, 10000));
        c.add_option("--vertical-speed", drawing_.vertical_speed, "simulator variable 65")
            ->check(number_within(-100000.0, 100000.0));
        repeated_option(c, "--named", named_, "publish a named 32-bit variable for every gauge");
        c.add_option("--click", click_,
                     "click at X,Y in pixels of the window, then draw (its effect is printed)");
        c.add_flag("--show-click-areas", drawing_.show_click_areas,
                   "draw each gauge's click areas as red boxes");
        add_failed_lines_option(c, failed_lines_);
        c.footer(
            example("  panelhost panel panel.cfg --window 0 --gauges Gauges --out panel.png\n"
                    "  panelhost panel panel.cfg --window 0 --gauges Gauges --click 150,40 "
                    "--show-click-areas --out clicked.png\n"
                    "  panelhost panel panel.cfg --ident 41 --gauges Gauges --out window41.png"));
    }

    // Every check and conversion comes before draw_panel, so a bad option ends the command by an
    // exception before any drawing starts.
    int run(const CommandContext& context) override {
        if (!drawing_.window && !drawing_.ident)
            throw bad_input("--window or --ident is required (panelhost panel --help)");
        require_png_name(drawing_.out_path);
        // config_ is passed as the input that the picture must not be written over.
        check_output_path(drawing_.out_path, {config_});
        // This appends to drawing_, so a command object is good for one run: a second would add
        // each pair again.
        for (const auto& n : named_)
            drawing_.named.push_back(parse_named(n));
        // An empty click_ stands for no click and leaves drawing_.click unset by this command.
        if (!click_.empty())
            drawing_.click = parse_point(click_, "--click");
        drawing_.failed_lines = parse_failed_lines(failed_lines_);
        return draw_panel(config_, drawing_, context.out, context.err);
    }

  private:
    std::string config_;
    PanelDrawing drawing_;
    std::vector<std::string> named_;
    std::string click_;
    std::vector<std::string> failed_lines_;
};

} // namespace

std::unique_ptr<Command> make_panel_command() {
    return std::make_unique<PanelCommand>();
}

} // namespace host
