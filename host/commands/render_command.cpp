// panelhost render: the gauge after a script, alone or over a panel
// background, as a PNG.
#include "commands/command.h"
#include "commands/command_options.h"
#include "commands/script.h"
#include "common/input_file.h"
#include "common/number_text.h"
#include "common/output_file.h"
#include "core/panel_host.h"
#include "drawing/overlays.h"
#include "drawing/picture_difference.h"

namespace host {

namespace {

// run goes in three stages: the script is played on a PanelHost, the resulting picture is placed,
// scaled and written, and only then are the expectations compared. A mismatch therefore still
// leaves the PNG there to look at.
class RenderCommand final : public Command {
  public:
    void declare(CLI::App& c) override {
        // The description already set is kept and the order rule added after it. The three frames
        // named here must agree with the 3 that run passes to Script::run.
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
        c.add_option("--expect", expect_,
                     "a picture (PNG or BMP) the written one must equal, pixel for pixel; where "
                     "they differ is drawn in OUT's name with .difference.png, and exit 1");
        c.add_option("--expect-named", expect_named_,
                     "a named variable's value once the script has run: NAME=VALUE, repeated");
        c.footer(example("  panelhost render climbtape.gau --vertical-speed 1000 --scale 8 --out "
                         "tape.png\n"
                         "  panelhost render holdlamp.gau --named TARVELLO_FLY_HOLDING=3 "
                         "--background panel.bmp --at 120,40 --out placed.png"));
    }

    int run(const CommandContext& context) override {
        // Without a background nothing would read --at, so it is refused instead of being silently
        // ignored.
        if (!at_text_.empty() && background_.empty())
            throw bad_input("--at needs --background");
        require_png_name(out_path_);
        // The output is checked against every file this run reads, before the gauge is loaded.
        check_output_path(out_path_, {module_, background_, expect_});
        // What is expected is read first: a missing picture is said before any run.
        std::optional<Frame> expected;
        if (!expect_.empty()) {
            expected = read_picture(expect_);
            // The difference picture is written or deleted later on, so its derived name gets the
            // same check as the output itself.
            check_output_path(difference_path(), {module_, background_, expect_});
        }
        // Parsed ahead of the run, so that a malformed expectation does not first cost a long
        // script.
        std::vector<std::pair<std::string, uint32_t>> expected_named;
        for (const std::string& n : expect_named_)
            expected_named.push_back(parse_named(n, "--expect-named"));
        PanelHost host;
        host.log().keep_records(false); // a render may run for ever
        // Set before the module is loaded, so the gauge finds this speed from its first frame on.
        host.world().vertical_speed = script_.vertical_speed;
        host.load(module_, gauge_name_);
        // `context.parsed` carries the order of the options, which the vectors inside the script
        // do not keep across kinds. The 3 is the number of frames run for a script without
        // --frames.
        script_.run(host, context.parsed, 3, context.progress);
        std::vector<MouseRect> areas;
        // The areas are copied by value while the gauge is still running, so the drawing below
        // does not lean on pointers into the host after stop.
        for (const MouseRect* a : host.mouse().areas())
            areas.push_back(*a);
        host.stop();
        // The gauge's picture, and where it sits in what is written.
        Frame picture = host.picture();
        // The gauge's top left corner within `picture`, in unscaled pixels. It stays 0,0 unless
        // one of the two helpers below moves it.
        int x = 0, y = 0;
        // A background fixes the size of the result, so the canvas is widened for click areas only
        // when there is none.
        if (!background_.empty())
            picture = over_background(picture, x, y, context.err);
        else if (show_click_areas_)
            picture = with_room_for(picture, areas, x, y);
        // Scaling comes before the boxes are drawn, so the boxes are placed in output pixels. That
        // is why the offset is multiplied too: a gauge at 12,5 with --scale 8 has its corner at
        // 96,40.
        Frame written = scaled(picture, scale_);
        if (show_click_areas_)
            draw_click_areas(written, areas, x * scale_, y * scale_, scale_, scale_);
        // The encoded bytes are kept because the comparison below decodes these same bytes again.
        std::vector<uint8_t> png = encode_png(written);
        write_png(png, out_path_);
        context.out << "wrote " << out_path_ << "\n";
        print_named_variable_uses(host, context.out);
        std::vector<std::string> unexpected;
        if (expected) {
            // As the file holds it, and as the expected one was read.
            written = decode_picture(png, out_path_);
            std::optional<PictureDifference> d = difference(written, *expected);
            // A difference of an earlier run would say what is no longer so.
            if (!d && path_kind(difference_path()) == PathKind::regular &&
                !is_link(difference_path()))
                DeleteFileA(difference_path().c_str());
            // An empty `d` means that the pictures are equal. Otherwise the message gives both
            // sizes when these differ, and the pixel count with the first differing point when
            // they do not.
            if (d) {
                write_png(d->picture, difference_path());
                unexpected.push_back(
                    written.width != expected->width || written.height != expected->height
                        ? out_path_ + " is " + std::to_string(written.width) + " x " +
                              std::to_string(written.height) + ", " + expect_ + " " +
                              std::to_string(expected->width) + " x " +
                              std::to_string(expected->height)
                        : out_path_ + " differs from " + expect_ + " in " +
                              std::to_string(d->pixels) + " pixel(s), the first at " +
                              std::to_string(d->first_x) + "," + std::to_string(d->first_y) +
                              " (magenta in " + difference_path() + ")");
            }
        }
        for (const auto& [name, value] : expected_named) {
            std::optional<uint32_t> now = host.world().named.value(name);
            // An empty optional is unequal to every number, so a variable that is not published
            // fails here even when the expected value is 0.
            if (now != value)
                unexpected.push_back(name + " is " +
                                     (now ? std::to_string(*now) : std::string("not published")) +
                                     ", not " + std::to_string(value));
        }
        // Mismatches are gathered first, so that one error names the picture and all the variables
        // together, joined with semicolons.
        if (!unexpected.empty()) {
            std::string said = unexpected.front();
            for (size_t i = 1; i < unexpected.size(); ++i)
                said += "; " + unexpected[i];
            // gauge_fault carries exit code 1, the one the help of --expect promises.
            throw gauge_fault("not as expected: " + said);
        }
        return 0;
    }

  private:
    // tape.png -> tape.difference.png
    std::string difference_path() const {
        // Cutting four characters takes off the length of ".png", so run calls require_png_name
        // before it first asks for this name.
        return out_path_.substr(0, out_path_.size() - 4) + ".difference.png";
    }

    // The background with the gauge at --at; a gauge cut by its edges is warned of.
    Frame over_background(const Frame& gauge, int& x, int& y, std::ostream& err) const {
        // `x` and `y` are handed back to run, which needs them again to place the click areas.
        std::tie(x, y) = at_text_.empty() ? std::pair{0, 0} : parse_point(at_text_, "--at");
        Frame under = read_picture(background_);
        std::string at = "--at " + std::to_string(x) + "," + std::to_string(y);
        std::string size = std::to_string(under.width) + " x " + std::to_string(under.height);
        // Refused only when not one pixel would show. On a background 100 wide, a gauge 20 wide is
        // refused at x = 100 and at x = -20, while 99 and -19 each leave one column visible.
        if (x >= under.width || y >= under.height || x + gauge.width <= 0 || y + gauge.height <= 0)
            throw bad_input(at + " puts the gauge outside the background (" + size + ")");
        // A partly visible gauge is still drawn, with a warning. With the same widths, x = 90 ends
        // at 110, past 100.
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
        // The bounds start as the picture's own rectangle, so areas can only widen the canvas.
        // They are 64-bit because the sum of a box's position and width could overflow an int.
        int64_t left = 0, top = 0, right = picture.width, bottom = picture.height;
        for (const MouseRect& a : areas) {
            left = std::min<int64_t>(left, a.box_x);
            top = std::min<int64_t>(top, a.box_y);
            right = std::max<int64_t>(right, int64_t(a.box_x) + a.box_width);
            bottom = std::max<int64_t>(bottom, int64_t(a.box_y) + a.box_height);
        }
        // Tested while the bounds are still 64-bit, before they are narrowed to int and a canvas
        // of that size is made.
        if (right - left > max_picture_side || bottom - top > max_picture_side)
            throw gauge_fault("a click area reaches too far past the picture to draw");
        Frame canvas(int(right - left), int(bottom - top), panel_colour, false);
        // `left` and `top` are never above 0, so the offsets are never negative. For a picture 40
        // wide with an area starting at -5, the canvas is 45 wide and the picture sits at x = 5.
        x = int(-left);
        y = int(-top);
        paint(canvas, picture, x, y);
        return canvas;
    }

    std::string module_, gauge_name_, out_path_, background_, at_text_, expect_;
    std::vector<std::string> expect_named_;
    int scale_ = 1;
    bool show_click_areas_ = false;
    Script script_;
};

} // namespace

std::unique_ptr<Command> make_render_command() {
    return std::make_unique<RenderCommand>();
}

} // namespace host
