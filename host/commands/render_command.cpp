// panelhost render: the gauge after a script, alone or over a panel
// background, as a PNG.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "core/panel_host.h"

namespace host {

namespace {

class RenderCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.description(c.get_description() + ".\n" + Script::order_rule("one frame is run."));
        add_gauge_options(c, module_, gauge_name_);
        script_.declare(c);
        c.add_option("--out", out_path_, "the PNG file to write")->required();
        c.add_option("--scale", scale_, "pixels per gauge pixel, 1 to 64 (default 1)")
            ->check(number_within(1, 64));
        c.add_option("--background", background_, "a panel picture (BMP or PNG) to draw over");
        c.add_option("--at", at_text_, "where the gauge sits on --background (default 0,0)");
        c.footer(example("  wine panelhost.exe render climbtape.gau --vertical-speed 1000 "
                         "--scale 8 --out tape.png\n"
                         "  wine panelhost.exe render holdlamp.gau --named "
                         "TARVELLO_FLY_HOLDING=3 --background panel.bmp --at 120,40 --out "
                         "placed.png"));
    }

    int run(const CommandContext& context) override {
        if (!at_text_.empty() && background_.empty())
            throw bad_input("--at needs --background");
        PanelHost host;
        host.log().keep_records(false); // a render may run for ever
        host.world().vertical_speed = script_.vertical_speed;
        host.load(module_, gauge_name_);
        script_.run(host, context.parsed, 1, context.progress);
        host.stop();
        Frame picture = host.picture();
        if (!background_.empty())
            picture = over_background(picture);
        write_png(scaled(picture, scale_), out_path_);
        return 0;
    }

  private:
    Frame over_background(const Frame& gauge) const {
        auto [x, y] = at_text_.empty() ? std::pair{0, 0} : parse_point(at_text_, "--at");
        Frame under = read_picture(background_);
        if (x >= under.width || y >= under.height || x + gauge.width <= 0 || y + gauge.height <= 0)
            throw bad_input("--at " + std::to_string(x) + "," + std::to_string(y) +
                            " puts the gauge outside the background (" +
                            std::to_string(under.width) + " x " + std::to_string(under.height) +
                            ")");
        paint(under, gauge, x, y);
        return under;
    }

    std::string module_, gauge_name_, out_path_, background_, at_text_;
    int scale_ = 1;
    Script script_;
};

} // namespace

std::unique_ptr<Command> make_render_command() {
    return std::make_unique<RenderCommand>();
}

} // namespace host
