// panelhost render: the gauge after a script, alone or over a panel
// background, as a PNG.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "common/output_file.h"
#include "core/panel_host.h"
#include "drawing/overlays.h"

namespace host {

namespace {

// Draws one still picture of a gauge: it loads the module, runs the script given by the options,
// and writes the last picture as a PNG. run() takes the click areas from the running host, stops
// it, then places the picture either over a background or on a canvas widened for the areas. The
// two helpers return the new picture and set x and y to where the gauge sits in it, in unscaled
// pixels. Scaling comes after placement, and the red boxes after scaling, so the offset is
// multiplied by the scale for them.
class RenderCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        c.description(c.get_description() + ".\n" +
                      Script::order_rule("three frames are run, so that a named variable found "
                                         "on one update shows on the next."));
        add_gauge_options(c, module_, gauge_name_);
        script_.declare(c);
        c.add_option("--out", out_path_, "the PNG file to write")->required();
        c.add_option("--scale", scale_, "pixels per gauge pixel, 1 to 64 (default 1)")
            ->check(number_within(1, 64));
        c.add_option("--background", background_, "a panel picture (BMP or PNG) to draw over");
        c.add_option("--at", at_text_, "where the gauge sits on --background (default 0,0)");
        c.add_flag("--show-click-areas", show_click_areas_,
                   "draw the gauge's click areas as red boxes");
        c.footer(example("  panelhost render climbtape.gau --vertical-speed 1000 --scale 8 --out "
                         "tape.png\n"
                         "  panelhost render holdlamp.gau --named TARVELLO_FLY_HOLDING=3 "
                         "--background panel.bmp --at 120,40 --out placed.png"));
    }

    int run(const CommandContext& context) override {
        // at_text_ is kept as text so that an option left out (empty) differs from a given 0,0;
        // only a given one needs a background.
        if (!at_text_.empty() && background_.empty())
            throw bad_input("--at needs --background");
        require_png_name(out_path_);
        // Checked against both inputs before the module is loaded, so a refused path costs no
        // script run. background_ is empty here when the option was not given.
        check_output_path(out_path_, {module_, background_});
        PanelHost host;
        host.log().keep_records(false); // a render may run for ever
        // Set before the load, so the module finds the script's speed in the world from its first
        // call.
        host.world().vertical_speed = script_.vertical_speed;
        host.load(module_, gauge_name_);
        // The 3 is the frame count the help text in declare() promises; change the two together.
        script_.run(host, context.parsed, 3, context.progress);
        // areas() gives pointers, so the boxes are copied by value while the gauge still runs; the
        // drawing below happens after host.stop().
        std::vector<MouseRect> areas;
        for (const MouseRect* a : host.mouse().areas())
            areas.push_back(*a);
        host.stop();
        // The gauge's picture, and where it sits in what is written.
        Frame picture = host.picture();
        // Both stay 0 unless one of the branches below moves the gauge. A background takes
        // precedence and keeps its own size, so click areas past its edges get no extra room.
        int x = 0, y = 0;
        if (!background_.empty())
            picture = over_background(picture, x, y, context.err);
        else if (show_click_areas_)
            picture = with_room_for(picture, areas, x, y);
        Frame written = scaled(picture, scale_);
        // With a scale of 4 and a gauge moved to x 5, the boxes are offset by 20, the column where
        // the scaled picture starts.
        if (show_click_areas_)
            draw_click_areas(written, areas, x * scale_, y * scale_, scale_, scale_);
        write_png(written, out_path_);
        context.out << "wrote " << out_path_ << "\n";
        print_named_variable_uses(host, context.out);
        return 0;
    }

  private:
    // The background with the gauge at --at; a gauge cut by its edges is warned of.
    Frame over_background(const Frame& gauge, int& x, int& y, std::ostream& err) const {
        std::tie(x, y) = at_text_.empty() ? std::pair{0, 0} : parse_point(at_text_, "--at");
        Frame under = read_picture(background_);
        std::string at = "--at " + std::to_string(x) + "," + std::to_string(y);
        std::string size = std::to_string(under.width) + " x " + std::to_string(under.height);
        // Refused only when no pixel would show. A gauge 50 wide at x -50 ends at column 0 and is
        // refused; at -49 one column remains, so it passes with the warning below.
        if (x >= under.width || y >= under.height || x + gauge.width <= 0 || y + gauge.height <= 0)
            throw bad_input(at + " puts the gauge outside the background (" + size + ")");
        if (x < 0 || y < 0 || x + gauge.width > under.width || y + gauge.height > under.height)
            err << "panelhost: warning: " << at << ": the " << gauge.width << " x " << gauge.height
                << " gauge reaches past the edges of the " << size << " background, which cut it\n";
        paint(under, gauge, x, y);
        return under;
    }

    // The picture on a see-through canvas that also holds the click areas,
    // which may reach past it.
    static Frame with_room_for(const Frame& picture, const std::vector<MouseRect>& areas, int& x,
                               int& y) {
        // Starting from the picture's own box means the canvas cannot be smaller than the picture,
        // even with no areas. The sums are 64-bit so that a far-off box cannot overflow an int.
        int64_t left = 0, top = 0, right = picture.width, bottom = picture.height;
        for (const MouseRect& a : areas) {
            left = std::min<int64_t>(left, a.box_x);
            top = std::min<int64_t>(top, a.box_y);
            right = std::max<int64_t>(right, int64_t(a.box_x) + a.box_width);
            bottom = std::max<int64_t>(bottom, int64_t(a.box_y) + a.box_height);
        }
        // Tested before the canvas is made and before the narrowing to int below. As right is at
        // least the picture's width, -left is held to the limit too.
        if (right - left > max_picture_side || bottom - top > max_picture_side)
            throw gauge_fault("a click area reaches too far past the picture to draw");
        Frame canvas(int(right - left), int(bottom - top), panel_colour, false);
        // left is at most 0, so x is 0 or more. For a picture 100 wide and an area from -20 with
        // width 150, left is -20 and right 130: the canvas is 150 wide and the picture starts at
        // column 20.
        x = int(-left);
        y = int(-top);
        paint(canvas, picture, x, y);
        return canvas;
    }

    std::string module_, gauge_name_, out_path_, background_, at_text_;
    int scale_ = 1;
    bool show_click_areas_ = false;
    Script script_;
};

} // namespace

std::unique_ptr<Command> make_render_command() {
    return std::make_unique<RenderCommand>();
}

} // namespace host
