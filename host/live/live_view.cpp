/*
 * Draws a live run into one pixel buffer, the panel at a zoom and scroll with a text strip below
 * it. The constructor loads the panel, makes an editor for a panel.cfg window and restores an
 * earlier view. measure() places the windows in content pixels, layout() sizes the buffer and maps
 * view pixels to content pixels, and compose() fills it. frame() runs the gauges once and
 * composes; compose() turns back to layout() when a window opens or closes or the strip needs more
 * rows. Changes of zoom, scroll or content must go through layout(), which rebuilds the maps.
 */
#include "live/live_view.h"

#include <charconv>

#include "live/view_metrics.h"
#include "live/window_layout.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/host_error.h"
#include "common/names.h"
#include "drawing/overlays.h"
#include "panel/loaded_modules.h"
#include "world/simulated_world.h"

namespace host {

namespace {

// The view is at least this wide however small the panel, and layout() counts the strip's rows at
// this width.
constexpr int least_width = 760;
constexpr size_t calls_kept = 8;

// Gives the index of the last level not above num/den, or 0 when none is that small. The fractions
// are compared by cross-multiplying: for 3/1 a level of 2/1 passes as 2 <= 3 and one of 4/1 fails.
// This needs the table in rising order.
size_t zoom_level(int num, int den) {
    size_t best = 0;
    for (size_t i = 0; i < std::size(zoom_levels); ++i)
        if (int64_t(zoom_levels[i].first) * den <= int64_t(num) * zoom_levels[i].second)
            best = i;
    return best;
}

std::string addon_words(const SimulatedWorld& world) {
    std::optional<uint32_t> status = world.named.value(holding_status_name);
    if (!status)
        return "add-on absent";
    // 3 is tested before the low bit, since 3 is odd too. A status of 5 reads "holding possible",
    // one of 4 "no holding possible (status 4)".
    std::string state = *status == 3 ? "holding active"
                        : *status & 1
                            ? "holding possible"
                            : "no holding possible (status " + std::to_string(*status) + ")";
    return "add-on: " + state +
           (world.addon.enabled ? ", takes toggle requests" : ", takes no toggle request");
}

} // namespace

// Builds the view in an order that matters: the panel, the editor on it, the restored state, then
// the sizes. With keep_faults a panel that can't be loaded leaves panel_ null and its message in
// load_fault_; without it the error goes to the caller.
LiveView::LiveView(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
                   bool keep_faults)
    : world_(world), source_(source), load_fault_(options.fault) {
    // A fault handed in stands for the load: no gauge is loaded or run, and panel_ and editor_
    // stay null.
    if (!options.fault.empty()) {
        load_fault_code_ = int(ExitCode::faulty_gauge);
    } else {
        // Before this window's gauges load: a module is loaded once a process.
        draw_other_windows(source, options);
        try {
            panel_ = std::make_unique<PanelSession>(source, world_,
                                                    PanelSession::Toggles::learned_first);
            panel_->keep_calls(true);
            toggled_windows_ = panel_->toggled_windows();
        } catch (const HostError& e) {
            if (!keep_faults)
                throw;
            load_fault_ = e.what();
            load_fault_code_ = e.exit_code();
        }
    }
    // A lone module has no window and so gets no editor; editor_ must be tested before use outside
    // place mode.
    if (panel_ && panel_->window()) {
        std::optional<EditHistory> history;
        if (!options.edit_history.empty()) {
            // The carried history is matched against the bytes just read from disk. Where that
            // fails the editor starts with none, and the designer is told.
            history = EditHistory::from_text(options.edit_history, panel_->config().bytes);
            if (!history)
                say("the undo history could not follow the panel.cfg's change on disk: it "
                    "starts afresh");
        }
        editor_ = std::make_unique<PanelEditor>(*panel_, std::move(history));
        if (!editor_->clashes().empty())
            say(editor_->said());
    }
    // An earlier picture is only of use when no panel could be loaded; measure() then takes the
    // content's size from it.
    if (!panel_ && !options.last_picture.empty() &&
        GetFileAttributesA(options.last_picture.c_str()) != INVALID_FILE_ATTRIBUTES) {
        try {
            last_picture_ = read_picture(options.last_picture);
        } catch (const HostError&) {
            // Then the fault alone is shown.
        }
    }
    screen_ = options.screen;
    show_click_areas_ = options.show_click_areas;
    // Without a scale asked for, a panel starts from 2x and a lone module from 8x; the loop
    // further down may lower this to fit the screen.
    zoom_ = options.scale ? zoom_level(options.scale, 1) : zoom_level(source.is_panel() ? 2 : 8, 1);
    if (options.view) {
        const ViewState& v = *options.view;
        // The carried zoom is an index into zoom_levels, so it is held to the last entry.
        if (v.zoom)
            zoom_ = std::min(*v.zoom, int(std::size(zoom_levels)) - 1);
        std::tie(scroll_x_, scroll_y_) = v.scroll;
        // Place mode comes back only if this load made an editor, because strip_content() uses
        // editor_ without a test while placing_ is set.
        placing_ = v.placing && editor_;
        show_click_areas_ |= v.click_areas;
        help_ = v.help;
        calls_ = v.calls;
        grid_ = v.grid;
        grid_shown_ = v.grid_shown;
        backup_written_ = v.backup_written;
    }
    if (editor_)
        editor_->set_grid(grid_shown_ ? grid_ : 0);
    // fits() needs the content's size from here and the strip's rows from the next step, so both
    // come before the zoom is chosen.
    measure();
    // The strip starts with no fewer rows than the earlier view had; a negative carried count is
    // taken as 0.
    strip_rows_ = std::max(strip_rows(strip_content(), least_width).size(),
                           size_t(options.view ? std::max(0, options.view->strip_rows) : 0));
    // Only a default zoom is lowered to fit. One asked for or carried over stays, and the content
    // scrolls instead.
    if (!options.scale && !(options.view && options.view->zoom))
        while (zoom_ > 0 && !fits(zoom_))
            --zoom_;
    layout();
}

LiveView::~LiveView() = default;

// Fills other_windows_ with a still picture of each other window of the file, for measure() to
// place beside the panel. Nothing here stops the load: a file that can't be read leaves the list
// empty, and a window that fails is skipped.
void LiveView::draw_other_windows(const LiveSource& source, const LiveOptions& options) {
    if (!source.is_panel())
        return;
    std::shared_ptr<const PanelConfig> config;
    try {
        PanelConfig disk = read_panel_config(source.config);
        Bytes bytes = disk.bytes;
        // With a carried history the windows are drawn from its edited text, not from the file on
        // disk, so unsaved edits show in them too.
        if (!options.edit_history.empty())
            if (std::optional<EditHistory> h = EditHistory::from_text(options.edit_history, bytes))
                bytes = h->current();
        config = std::make_shared<const PanelConfig>(parse_panel_config(source.config, bytes));
    } catch (const HostError&) {
        return; // the window's own session says why
    }
    const PanelWindow* shown = source.window ? config->window_numbered(*source.window)
                                             : config->window_with_ident(source.ident.value_or(-1));
    // Every window drawn costs a session and three frames, hence the limit of nine windows in the
    // file.
    if (!shown || config->windows.size() > 9)
        return; // a file of many windows: Tab reaches each
    // The sessions below hold pointers to these two, so they are declared outside the loop and
    // outlive each session.
    LoadedModules modules;
    std::map<std::string, Frame> backgrounds;
    for (const PanelWindow& w : config->windows) {
        if (w.number == shown->number)
            continue;
        PanelSource other = source;
        other.window = w.number;
        // The copy names its window by number, so an ident taken over from the source must not
        // stay beside it.
        other.ident.reset();
        other.read = config;
        other.modules = &modules;
        other.backgrounds = &backgrounds;
        other.malformed_lines_are_warnings = true;
        try {
            // Each window runs in a world of its own, so its gauges change nothing in world_.
            SimulatedWorld scratch;
            PanelSession session(other, scratch, PanelSession::Toggles::learned_later);
            session.run_frames(3);
            // Only the picture outlives the session. The last pair is the window's place in the
            // content, which measure() fills in.
            other_windows_.push_back({w.number, session.picture(), w.screen_position(), {0, 0}});
        } catch (const HostError&) {
            // A window that cannot be drawn is left out; Tab shows why.
        }
    }
}

void LiveView::keep_calls() {
    for (std::string& call : panel_->take_calls()) {
        // One is dropped for each one added beyond the limit, so the newest calls_kept stay,
        // oldest first.
        recent_calls_.push_back(std::move(call));
        if (recent_calls_.size() > calls_kept)
            recent_calls_.pop_front();
    }
}

// Runs without a panel as well: the frame is still counted and the strip with the fault still
// drawn.
void LiveView::frame() {
    if (panel_) {
        panel_->run_frames(1);
        keep_calls();
    }
    ++frames_;
    auto now = std::chrono::steady_clock::now();
    // The rate shown is counted over a second and changes once a second.
    if (frames_in_second_++ == 0)
        second_started_ = now;
    if (now - second_started_ >= std::chrono::seconds(1)) {
        // n frames span n - 1 intervals, so one is taken off: 31 frames with exactly one second
        // from first to last show 30.
        shown_rate_ =
            (frames_in_second_ - 1) / std::chrono::duration<double>(now - second_started_).count();
        frames_in_second_ = 0;
    }
    compose();
}

std::string LiveView::fault() const {
    auto problems = this->problems();
    return problems.empty() ? "" : problems.front();
}

// Joins the windows the panel's gauges toggle with those touched in the world. The set gives each
// ident once and in rising order.
std::vector<uint32_t> LiveView::windows_known() const {
    std::set<uint32_t> known;
    for (const auto& w : toggled_windows_)
        known.insert(w.ident);
    for (uint32_t ident : world_.windows.touched())
        known.insert(ident);
    return {known.begin(), known.end()};
}

// A load fault is told alone; otherwise each problem of the panel becomes one line.
std::vector<std::string> LiveView::problems() const {
    if (!load_fault_.empty())
        return {load_fault_};
    std::vector<std::string> problems;
    if (panel_)
        for (const LineProblem& p : panel_->problems())
            problems.push_back(panel_->describe(p));
    return problems;
}

std::vector<std::string> LiveView::warnings() const {
    return panel_ ? panel_->warnings() : std::vector<std::string>{};
}

// The load fault's code comes first, then the panel's; 0 means that neither has a problem.
int LiveView::fault_code() const {
    return !load_fault_.empty() ? load_fault_code_ : panel_ ? panel_->problem_code() : 0;
}

// Gathers the words and leaves breaking them into rows to strip_rows(). compose() calls it every
// frame and layout() as well, so whatever it asks for should be cheap or kept.
StripContent LiveView::strip_content() const {
    StripContent c;
    char speed[64];
    std::snprintf(speed, sizeof speed, "vertical speed %.0f; ", world_.vertical_speed);
    c.world = speed + addon_words(world_);
    for (uint32_t ident : windows_known())
        c.world += "; window " + std::to_string(ident) +
                   (world_.windows.open(ident) ? " open" : " closed");
    char rate[48];
    std::snprintf(rate, sizeof rate, "; %.0f fps; zoom %s", shown_rate_, zoom_words().c_str());
    c.world += rate;
    c.named = named_words();
    c.problems = problems();
    c.event = event_;
    c.pointer = pointer_;
    // placing_ is set only where there is an editor, so editor_ needs no test here.
    if (placing_) {
        c.mode = "place mode: drag a gauge or a corner; arrows nudge; N numbers; I add; "
                 "D duplicate; Del delete; U undo, R redo; S save; E clicks; F1 all keys";
        c.placing.push_back(editor_->selection_words());
        for (const std::string& f : editor_->findings())
            c.placing.push_back("lint: " + f);
    } else {
        c.mode = "E: place gauges; V: set a named variable; F1: keys; F2: latest calls; Esc: "
                 "close";
    }
    if (entry_kind_ == 'n')
        c.entry = "exact place of the selection, x,y[,width[,height]] in units (a field left "
                  "empty stays), Enter: " +
                  entry_ + "_";
    if (entry_kind_ == 'i' || entry_kind_ == 'l') {
        std::vector<size_t> matches = palette_matches();
        c.entry = std::string(entry_kind_ == 'i' ? "add which gauge" : "select which line") +
                  "? type a part of its name (or its number), Enter takes the first: " + entry_ +
                  "_" + (matches.empty() ? "  (none matches)" : "");
        // The number shown is the place among the matches, counted from 1, which finish_entry()
        // turns back into an index.
        for (size_t n = 0; n < matches.size(); ++n)
            c.palette.push_back(std::to_string(n + 1) + " " + palette_names_[matches[n]]);
        // Only the gauge Enter would take is pictured. The palette of lines has none, as its
        // indices don't belong to addable_.
        if (entry_kind_ == 'i' && !matches.empty())
            c.palette_picture = palette_picture(matches.front());
    }
    if (entry_kind_ == 'o')
        c.entry = "a setting of the window: KEY=VALUE of file, size_mm, position (0 to 8), "
                  "visible (0 or 1), ident or title (KEY= removes it), Enter: " +
                  entry_ + "_";
    if (entry_kind_ == 'x' || entry_kind_ == 'y')
        c.entry = std::string("the gap between the selection's gauges ") +
                  (entry_kind_ == 'x' ? "across" : "down") + ", in units, Enter: " + entry_ + "_";
    if (entry_kind_ == 'v')
        c.entry =
            "set a named variable, NAME=VALUE (a number, 0x for hexadecimal), Enter: " + entry_ +
            "_";
    if (help_)
        c.help = key_help(placing_);
    if (calls_) {
        c.calls.push_back("latest calls:");
        c.calls.insert(c.calls.end(), recent_calls_.begin(), recent_calls_.end());
    }
    return c;
}

// The gauge the add palette offers first, as it draws itself, at twice its
// size where that fits the palette's four rows; run once a palette.
std::shared_ptr<const Frame> LiveView::palette_picture(size_t index) const {
    // The entry is made before the drawing is tried, so a gauge that gives no picture stays null
    // and isn't run again on every frame.
    auto [at, fresh] = palette_pictures_.try_emplace(index);
    if (fresh && panel_ && index < addable_.size())
        if (std::optional<Frame> picture =
                panel_->gauge_picture(addable_[index].first, addable_[index].second))
            at->second = std::make_shared<const Frame>(
                picture->height * 2 <= 4 * strip_row_pitch ? scaled(*picture, 2) : *picture);
    return at->second;
}

// The names of the open palette (the gauges to add, the window's lines)
// that hold what is typed, in any letters; all of them while it is empty
// or a number.
std::vector<size_t> LiveView::palette_matches() const {
    std::vector<size_t> matches;
    // Must stay the same test as in finish_entry(): typing "2" there picks row 2 of the full list,
    // so the full list has to be shown.
    bool number = !entry_.empty() && entry_.find_first_not_of("0123456789") == std::string::npos;
    std::string typed = lower_case(entry_);
    // The typed text may stand anywhere in the name, the module's part included.
    for (size_t i = 0; i < palette_names_.size(); ++i)
        if (number || typed.empty() ||
            lower_case(palette_names_[i]).find(typed) != std::string::npos)
            matches.push_back(i);
    return matches;
}

std::string LiveView::named_words() const {
    std::vector<std::string> names =
        panel_ ? panel_->named_variables_used() : std::vector<std::string>{};
    if (names.empty())
        return "";
    std::string words = "named variables:";
    for (const std::string& name : names) {
        std::optional<uint32_t> value = world_.named.value(name);
        // With A at 3 and B absent, A being the one stepped, the line reads "named variables: A 3
        // (, and . step it), B absent".
        words += (name == names.front() ? " " : ", ") + name + " " +
                 (value ? std::to_string(*value) : "absent");
        if (name == stepped_named())
            words += " (, and . step it)";
    }
    return words;
}

// The variable , and . step: the one set last while the gauges use it, or
// the first they use.
std::string LiveView::stepped_named() const {
    std::vector<std::string> names =
        panel_ ? panel_->named_variables_used() : std::vector<std::string>{};
    // A variable set by hand that the gauges don't use is passed over here, so , and . then step
    // the first one they use.
    if (std::find(names.begin(), names.end(), chosen_named_) != names.end())
        return chosen_named_;
    return names.empty() ? "" : names.front();
}

int LiveView::strip_height() const {
    // Room for four rows is kept even when fewer are filled, so short messages come and go without
    // a change of height.
    return int(std::max<size_t>(strip_rows_, 4)) * strip_row_pitch + strip_margin;
}

// An unknown screen size, given as 0 or less, counts as fitting. The strip is part of the height,
// so strip_rows_ must be set before this is asked.
bool LiveView::fits(size_t zoom) const {
    if (screen_.first <= 0 || screen_.second <= 0)
        return true;
    auto [num, den] = zoom_levels[zoom];
    // Content 300 wide at 1/2 is 150, but the view still takes least_width of the screen.
    int width = std::max(content_width_ * num / den, least_width);
    int height = content_height_ * num / den + strip_height();
    return width <= screen_.first && height <= screen_.second;
}

// The view's size at the zoom, within the screen: the content scrolls when
// it is larger, and the status strip stays below it.
void LiveView::measure() {
    // The open states this measure is made with; compose() compares against them to see when it is
    // out of date.
    windows_open_.clear();
    for (const auto& w : toggled_windows_)
        windows_open_.push_back(world_.windows.open(w.ident));
    origin_x_ = origin_y_ = 0;
    toggled_at_.assign(toggled_windows_.size(), {0, 0});
    // Without a panel the content is the last picture, or a blank of 240 by 60 where there is
    // none.
    if (!panel_) {
        content_width_ = last_picture_.width ? last_picture_.width : 240;
        content_height_ = last_picture_.width ? last_picture_.height : 60;
        return;
    }
    // The panel and the windows shown with it, each where its section puts
    // it: in place mode the file's others, else those a click opened.
    std::optional<int> position =
        panel_->window() ? panel_->window()->screen_position() : std::nullopt;
    // The panel is the first entry and the others follow in the order of `at`, so at[i] goes with
    // all[i + 1]. The pointers lead into other_windows_ or toggled_at_, neither of which may
    // change size until they are written through.
    std::vector<WindowPicture> all = {{panel_->width(), panel_->height(), position}};
    std::vector<std::pair<int, int>*> at;
    if (shows_other_windows()) {
        for (OtherWindow& w : other_windows_) {
            all.push_back({w.picture.width, w.picture.height, w.position});
            at.push_back(&w.at);
        }
    } else {
        for (size_t i = 0; i < toggled_windows_.size(); ++i)
            if (windows_open_[i]) {
                const auto& w = toggled_windows_[i];
                all.push_back({w.background.width, w.background.height, w.position});
                at.push_back(&toggled_at_[i]);
            }
    }
    std::tie(content_width_, content_height_) = arrange_windows(all, view_gap);
    // The panel need not lie at the content's corner once a window is placed left of it or above,
    // so its offset is kept for turning view points into panel points.
    origin_x_ = all[0].x;
    origin_y_ = all[0].y;
    for (size_t i = 0; i < at.size(); ++i)
        *at[i] = {all[i + 1].x, all[i + 1].y};
}

// Rebuilds all that depends on sizes, then composes. compose() may call back here, but that ends:
// measure() has just noted which windows are open, and the strip's row count only grows.
void LiveView::layout() {
    measure();
    auto [num, den] = zoom_levels[zoom_];
    // At a small zoom the division can reach 0, as for a side of 1 pixel at 1/2; one pixel is
    // kept.
    int zoomed_width = std::max(1, content_width_ * num / den);
    int zoomed_height = std::max(1, content_height_ * num / den);
    // Tested before the buffer is made, so a view too large is refused with a message and not by
    // running out of memory.
    if (zoomed_width > max_picture_side * 4 || zoomed_height > max_picture_side * 4)
        throw bad_input("at a zoom of " + zoom_words() + " the view would be " +
                        std::to_string(zoomed_width) + " x " + std::to_string(zoomed_height) +
                        " pixels, larger than panelhost draws");
    // The count only rises here, which keeps the height steady as messages change. Code that wants
    // a smaller strip sets strip_rows_ to 0 first.
    strip_rows_ = std::max(strip_rows_, strip_rows(strip_content(), least_width).size());
    viewport_width_ = zoomed_width;
    viewport_height_ = zoomed_height;
    if (screen_.first > 0 && screen_.second > 0) {
        viewport_width_ = std::min(viewport_width_, screen_.first);
        // The panel keeps up to 60 pixels even when the strip would take the screen: with a screen
        // of 500 and a strip of 480, the limit is 60 and not 20.
        viewport_height_ =
            std::min(viewport_height_, std::max(60, screen_.second - strip_height()));
    }
    // scroll() and zoom() leave their sums unchecked and rely on this. The viewport is no larger
    // than the zoomed content, so the upper bound can't be negative.
    scroll_x_ = std::clamp(scroll_x_, 0, zoomed_width - viewport_width_);
    scroll_y_ = std::clamp(scroll_y_, 0, zoomed_height - viewport_height_);
    width_ = std::max(viewport_width_, least_width);
    height_ = viewport_height_ + strip_height();
    // For each view column, the content column it shows. At 2x with a scroll of 3, columns 0, 1
    // and 2 show content columns 1, 2 and 2; at 1/2 unscrolled, column 5 shows 10.
    columns_.resize(size_t(viewport_width_));
    for (int x = 0; x < viewport_width_; ++x)
        columns_[size_t(x)] = int(int64_t(x + scroll_x_) * den / num);
    rows_.resize(size_t(viewport_height_));
    for (int y = 0; y < viewport_height_; ++y)
        rows_[size_t(y)] = int(int64_t(y + scroll_y_) * den / num);
    // The whole buffer takes the canvas colour, which is what remains to the right of a viewport
    // narrower than the strip.
    pixels_.assign(size_t(width_) * height_, view_pixel(view_canvas));
    content_ = Frame(content_width_, content_height_, view_canvas);
    // The strip's pixels went with the old buffer, so its rows are forgotten to make compose()
    // draw them again.
    drawn_rows_.clear();
    ++layouts_;
    compose();
}

std::string LiveView::zoom_words() const {
    auto [num, den] = zoom_levels[zoom_];
    // A level with a denominator other than 1 is named by that denominator alone, so its numerator
    // has to be 1.
    return den == 1 ? std::to_string(num) + "x" : "1/" + std::to_string(den);
}

// Gives nothing for a point on the strip or beside the viewport. The fraction is kept: at 4x
// unscrolled, x = 6 is content 1.5.
std::optional<std::pair<double, double>> LiveView::content_point(int x, int y) const {
    if (x < 0 || y < 0 || x >= viewport_width_ || y >= viewport_height_)
        return std::nullopt;
    auto [num, den] = zoom_levels[zoom_];
    return std::pair{double(x + scroll_x_) * den / num, double(y + scroll_y_) * den / num};
}

std::pair<int, int> LiveView::panel_in_view() const {
    auto [num, den] = zoom_levels[zoom_];
    // Where the panel's corner lies in the view, negative once it is scrolled out: an origin of
    // 100 at 2x with a scroll of 250 gives -50.
    return {origin_x_ * num / den - scroll_x_, origin_y_ * num / den - scroll_y_};
}

// Counted from the panel's corner but not held to the panel, so a point over a neighbouring window
// gives negative or too large coordinates. panel_point() refuses those.
std::optional<std::pair<double, double>> LiveView::panel_coordinates(int x, int y) const {
    auto point = content_point(x, y);
    if (point)
        *point = {point->first - origin_x_, point->second - origin_y_};
    return point;
}

std::optional<std::pair<double, double>> LiveView::panel_point(int x, int y) const {
    auto point = panel_coordinates(x, y);
    if (!panel_ || !point || point->first < 0 || point->second < 0 ||
        point->first >= panel_->width() || point->second >= panel_->height())
        return std::nullopt;
    return point;
}

// The content (the panel and the windows open beside it) every frame, the
// strip only when its rows change: most of a frame's cost would be text.
void LiveView::compose() {
    std::vector<bool> open;
    for (const auto& w : toggled_windows_)
        open.push_back(world_.windows.open(w.ident));
    // The lists also differ when toggled_windows_ was replaced by one of another length, so that
    // leads to a new layout too.
    if (open != windows_open_)
        return layout(); // a window opened or closed: the content's size changes
    draw_content();
    for (int vy = 0; vy < viewport_height_; ++vy) {
        // Rows of pixels_ are width_ apart, which may be more than viewport_width_, while rows of
        // the content are content_width_ apart.
        uint32_t* row = &pixels_[size_t(vy) * width_];
        const Rgb* source = &content_.pixels[size_t(rows_[size_t(vy)]) * content_width_];
        for (int vx = 0; vx < viewport_width_; ++vx)
            row[vx] = view_pixel(source[columns_[size_t(vx)]]);
    }
    // Must follow the copy, which overwrites the whole viewport on every frame.
    draw_overlays();
    // Broken at the real width, which may be more than the least_width layout() counts with.
    std::vector<StripRow> rows = strip_rows(strip_content(), width_);
    if (rows.size() > strip_rows_) {
        strip_rows_ = rows.size();
        return layout(); // the strip grows to show every row whole
    }
    if (rows == drawn_rows_)
        return;
    // Drawn over the full height below the viewport, so a shorter text leaves nothing behind of a
    // longer one.
    Frame strip = draw_strip(rows, width_, height_ - viewport_height_);
    for (int py = 0; py < strip.height; ++py)
        for (int px = 0; px < width_; ++px)
            pixels_[size_t(viewport_height_ + py) * width_ + px] = view_pixel(strip.at(px, py));
    drawn_rows_ = std::move(rows);
}

void LiveView::zoom(int steps) {
    size_t next = size_t(std::clamp(int(zoom_) + steps, 0, int(std::size(zoom_levels)) - 1));
    // Already at the first or last level, or no steps: nothing is laid out or said.
    if (next == zoom_)
        return;
    // The content under the pointer (or the viewport's middle) stays there.
    auto [ax, ay] = pointer_at_.value_or(std::pair{viewport_width_ / 2, viewport_height_ / 2});
    // The pointer may be over the strip or beside the panel; the nearest edge of the viewport then
    // serves as the fixed point.
    ax = std::clamp(ax, 0, viewport_width_);
    ay = std::clamp(ay, 0, viewport_height_);
    auto [num, den] = zoom_levels[zoom_];
    // The content point at the pointer, unrounded. At 2x, unscrolled, with the pointer at 100 it
    // is 50; at 4x that point lies at 200, so the scroll becomes 100 and it stays under the
    // pointer.
    double cx = (scroll_x_ + ax) * double(den) / num, cy = (scroll_y_ + ay) * double(den) / num;
    zoom_ = next;
    auto [next_num, next_den] = zoom_levels[zoom_];
    scroll_x_ = int(std::lround(cx * next_num / next_den - ax));
    scroll_y_ = int(std::lround(cy * next_num / next_den - ay));
    layout();
    say("zoom " + zoom_words());
}

// The furthest the view can scroll each way. It uses the same sizes as layout(), the least of one
// pixel included, so after a layout it isn't negative.
std::pair<int, int> LiveView::scroll_range() const {
    auto [num, den] = zoom_levels[zoom_];
    return {std::max(1, content_width_ * num / den) - viewport_width_,
            std::max(1, content_height_ * num / den) - viewport_height_};
}

void LiveView::scroll(int dx, int dy) {
    scroll_x_ += dx;
    scroll_y_ += dy;
    layout();
}

void LiveView::save() {
    if (!editor_)
        return;
    // Counts every try, while saves_ counts those that succeeded, so the two together tell a
    // failed save from none.
    ++save_attempts_;
    if (editor_->save(backup_written_))
        ++saves_;
    event_ = editor_->said();
    // The prefix is 11 characters long; the words kept begin with the reason itself.
    last_save_words_ = event_.rfind("not saved: ", 0) == 0 ? event_.substr(11) : event_;
    toggled_windows_ = panel_->toggled_windows();
    layout();
}

// With unsaved edits the first request is refused with a warning and the second let through,
// unless an edit key has cleared close_asked_ in between.
bool LiveView::may_close() {
    if (!unsaved() || close_asked_)
        return true;
    close_asked_ = true;
    say("unsaved edits: S saves them; closing again ends without saving");
    compose();
    return false;
}

ViewState LiveView::view_state() const {
    // Filled by position, so the values must keep the order of ViewState's members. The
    // constructor reads them back through options.view.
    ViewState v{
        int(zoom_),  {scroll_x_, scroll_y_}, placing_, show_click_areas_, help_, calls_, grid_,
        grid_shown_, backup_written_};
    v.strip_rows = int(strip_rows_);
    return v;
}

std::string LiveView::edit_history() const {
    // The text is what the constructor reads with EditHistory::from_text(), so undo can go on in
    // the next view; a view without an editor gives an empty one.
    return editor_ ? editor_->history().to_text(64 << 20) : "";
}

} // namespace host
