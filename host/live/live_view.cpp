#include "live/live_view.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/host_error.h"
#include "common/names.h"
#include "drawing/overlays.h"
#include "world/simulated_world.h"

namespace host {

namespace {

constexpr int least_width = 760;
constexpr size_t calls_kept = 8;
constexpr int gap = 8; // between the panel and the windows beside it
constexpr Rgb canvas{24, 26, 28}, dim{150, 156, 160}, problem{250, 90, 80}, selected{120, 190, 250},
    guide{250, 120, 220};

// The zoom levels, as view pixels over panel pixels: below 1 for panels
// larger than the screen.
constexpr std::pair<int, int> zoom_levels[] = {{1, 4},  {1, 3},  {1, 2},  {1, 1}, {2, 1},
                                               {3, 1},  {4, 1},  {5, 1},  {6, 1}, {8, 1},
                                               {10, 1}, {12, 1}, {14, 1}, {16, 1}};

size_t zoom_level(int num, int den) {
    size_t best = 0;
    for (size_t i = 0; i < std::size(zoom_levels); ++i)
        if (int64_t(zoom_levels[i].first) * den <= int64_t(num) * zoom_levels[i].second)
            best = i;
    return best;
}

uint32_t pixel(Rgb c) {
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

std::string addon_words(const SimulatedWorld& world) {
    std::optional<uint32_t> status = world.named.value(holding_status_name);
    if (!status)
        return "add-on absent";
    std::string state = *status == 3 ? "holding active"
                        : *status & 1
                            ? "holding possible"
                            : "no holding possible (status " + std::to_string(*status) + ")";
    return "add-on: " + state +
           (world.addon.enabled ? ", takes toggle requests" : ", takes no toggle request");
}

} // namespace

LiveView::LiveView(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
                   bool keep_faults)
    : world_(world), source_(source), load_fault_(options.fault) {
    if (!options.fault.empty()) {
        load_fault_code_ = int(ExitCode::faulty_gauge);
    } else {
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
    if (panel_ && panel_->window()) {
        std::optional<EditHistory> history;
        if (!options.edit_history.empty()) {
            history = EditHistory::from_text(options.edit_history, panel_->config().bytes);
            if (!history)
                say("the undo history could not follow the panel.cfg's change on disk: it "
                    "starts afresh");
        }
        editor_ = std::make_unique<PanelEditor>(*panel_, std::move(history));
    }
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
    zoom_ = options.scale ? zoom_level(options.scale, 1) : zoom_level(source.is_panel() ? 2 : 8, 1);
    if (options.view) {
        const ViewState& v = *options.view;
        if (v.zoom)
            zoom_ = std::min(*v.zoom, int(std::size(zoom_levels)) - 1);
        std::tie(scroll_x_, scroll_y_) = v.scroll;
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
    measure();
    strip_rows_ = strip_rows(strip_content(), least_width).size();
    if (!options.scale && !(options.view && options.view->zoom))
        while (zoom_ > 0 && !fits(zoom_))
            --zoom_;
    layout();
}

LiveView::~LiveView() = default;

void LiveView::keep_calls() {
    for (std::string& call : panel_->take_calls()) {
        recent_calls_.push_back(std::move(call));
        if (recent_calls_.size() > calls_kept)
            recent_calls_.pop_front();
    }
}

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

std::vector<uint32_t> LiveView::windows_known() const {
    std::set<uint32_t> known;
    for (const auto& w : toggled_windows_)
        known.insert(w.ident);
    for (uint32_t ident : world_.windows.touched())
        known.insert(ident);
    return {known.begin(), known.end()};
}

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

int LiveView::fault_code() const {
    return !load_fault_.empty() ? load_fault_code_ : panel_ ? panel_->problem_code() : 0;
}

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
    c.problems = problems();
    c.event = event_;
    c.pointer = pointer_;
    if (placing_) {
        c.mode = "place mode: drag a gauge or a corner; arrows nudge; N numbers; I add; "
                 "D duplicate; Del delete; U undo, R redo; S save; E clicks; F1 all keys";
        c.placing.push_back(editor_->selection_words());
        for (const std::string& f : editor_->findings())
            c.placing.push_back("lint: " + f);
    } else {
        c.mode = "E: place gauges; F1: keys; F2: latest calls; Esc: close";
    }
    if (entry_kind_ == 'n')
        c.entry = "exact place of the selection, x,y[,width[,height]] in units (a field left "
                  "empty stays), Enter: " +
                  entry_ + "_";
    if (entry_kind_ == 'i') {
        std::string list;
        for (size_t i = 0; i < addable_.size(); ++i)
            list +=
                "  " + std::to_string(i + 1) + " " + addable_[i].first + "!" + addable_[i].second;
        c.entry = "add which gauge (its number, Enter)?" + list + ": " + entry_ + "_";
    }
    if (help_)
        c.help = key_help(placing_);
    if (calls_) {
        c.calls.push_back("latest calls:");
        c.calls.insert(c.calls.end(), recent_calls_.begin(), recent_calls_.end());
    }
    return c;
}

int LiveView::strip_height() const {
    return int(std::max<size_t>(strip_rows_, 4)) * strip_row_pitch + strip_margin;
}

bool LiveView::fits(size_t zoom) const {
    if (screen_.first <= 0 || screen_.second <= 0)
        return true;
    auto [num, den] = zoom_levels[zoom];
    int width = std::max(content_width_ * num / den, least_width);
    int height = content_height_ * num / den + strip_height();
    return width <= screen_.first && height <= screen_.second;
}

// The view's size at the zoom, within the screen: the content scrolls when
// it is larger, and the status strip stays below it.
void LiveView::measure() {
    windows_open_.clear();
    content_width_ = panel_ ? panel_->width() : last_picture_.width ? last_picture_.width : 240;
    content_height_ = panel_ ? panel_->height() : last_picture_.width ? last_picture_.height : 60;
    for (const auto& w : toggled_windows_) {
        windows_open_.push_back(world_.windows.open(w.ident));
        if (windows_open_.back()) {
            content_width_ += gap + w.background.width;
            content_height_ = std::max(content_height_, w.background.height);
        }
    }
}

void LiveView::layout() {
    measure();
    auto [num, den] = zoom_levels[zoom_];
    int zoomed_width = std::max(1, content_width_ * num / den);
    int zoomed_height = std::max(1, content_height_ * num / den);
    if (zoomed_width > max_picture_side * 4 || zoomed_height > max_picture_side * 4)
        throw bad_input("at a zoom of " + zoom_words() + " the view would be " +
                        std::to_string(zoomed_width) + " x " + std::to_string(zoomed_height) +
                        " pixels, larger than panelhost draws");
    strip_rows_ = std::max(strip_rows_, strip_rows(strip_content(), least_width).size());
    viewport_width_ = zoomed_width;
    viewport_height_ = zoomed_height;
    if (screen_.first > 0 && screen_.second > 0) {
        viewport_width_ = std::min(viewport_width_, screen_.first);
        viewport_height_ =
            std::min(viewport_height_, std::max(60, screen_.second - strip_height()));
    }
    scroll_x_ = std::clamp(scroll_x_, 0, zoomed_width - viewport_width_);
    scroll_y_ = std::clamp(scroll_y_, 0, zoomed_height - viewport_height_);
    width_ = std::max(viewport_width_, least_width);
    height_ = viewport_height_ + strip_height();
    columns_.resize(size_t(viewport_width_));
    for (int x = 0; x < viewport_width_; ++x)
        columns_[size_t(x)] = int(int64_t(x + scroll_x_) * den / num);
    rows_.resize(size_t(viewport_height_));
    for (int y = 0; y < viewport_height_; ++y)
        rows_[size_t(y)] = int(int64_t(y + scroll_y_) * den / num);
    pixels_.assign(size_t(width_) * height_, pixel(canvas));
    content_ = Frame(content_width_, content_height_, canvas);
    drawn_rows_.clear();
    ++layouts_;
    compose();
}

std::string LiveView::zoom_words() const {
    auto [num, den] = zoom_levels[zoom_];
    return den == 1 ? std::to_string(num) + "x" : "1/" + std::to_string(den);
}

std::optional<std::pair<double, double>> LiveView::content_point(int x, int y) const {
    if (x < 0 || y < 0 || x >= viewport_width_ || y >= viewport_height_)
        return std::nullopt;
    auto [num, den] = zoom_levels[zoom_];
    return std::pair{double(x + scroll_x_) * den / num, double(y + scroll_y_) * den / num};
}

std::optional<std::pair<double, double>> LiveView::panel_point(int x, int y) const {
    auto point = content_point(x, y);
    if (!panel_ || !point || point->first >= panel_->width() || point->second >= panel_->height())
        return std::nullopt;
    return point;
}

// The content (the panel and the windows open beside it) every frame, the
// strip only when its rows change: most of a frame's cost would be text.
void LiveView::compose() {
    std::vector<bool> open;
    for (const auto& w : toggled_windows_)
        open.push_back(world_.windows.open(w.ident));
    if (open != windows_open_)
        return layout(); // a window opened or closed: the content's size changes
    draw_content();
    for (int vy = 0; vy < viewport_height_; ++vy) {
        uint32_t* row = &pixels_[size_t(vy) * width_];
        const Rgb* source = &content_.pixels[size_t(rows_[size_t(vy)]) * content_width_];
        for (int vx = 0; vx < viewport_width_; ++vx)
            row[vx] = pixel(source[columns_[size_t(vx)]]);
    }
    draw_overlays();
    std::vector<StripRow> rows = strip_rows(strip_content(), width_);
    if (rows.size() > strip_rows_) {
        strip_rows_ = rows.size();
        return layout(); // the strip grows to show every row whole
    }
    if (rows == drawn_rows_)
        return;
    Frame strip = draw_strip(rows, width_, height_ - viewport_height_);
    for (int py = 0; py < strip.height; ++py)
        for (int px = 0; px < width_; ++px)
            pixels_[size_t(viewport_height_ + py) * width_ + px] = pixel(strip.at(px, py));
    drawn_rows_ = std::move(rows);
}

// The panel as the gauges drew it, and beside it each open window that a
// click toggles; or, when no gauge runs, the last good picture under the
// fault.
void LiveView::draw_content() {
    if (panel_) {
        paint(content_, panel_->picture(), 0, 0);
        int x = panel_->width() + gap;
        for (size_t i = 0; i < toggled_windows_.size(); ++i)
            if (windows_open_[i]) {
                paint(content_, toggled_windows_[i].background, x, 0);
                x += toggled_windows_[i].background.width + gap;
            }
        return;
    }
    content_ = Frame(content_width_, content_height_, canvas);
    if (last_picture_.width) {
        paint(content_, last_picture_, 0, 0);
        for (Rgb& c : content_.pixels)
            c = Rgb{uint8_t(c.r / 3), uint8_t(c.g / 3), uint8_t(c.b / 3)};
    }
    int y = 4;
    size_t fits = size_t(std::max(1, (content_width_ - 8) / 6));
    for (const std::string& line : wrapped("no gauge runs: " + printable(fault()), fits)) {
        if (y + 9 > content_height_)
            break; // the strip has the whole of it
        draw_text(content_, 4, y, line, problem, 1);
        y += 9;
    }
}

// Over the viewport at its own pixels: the click areas, the grid, and in
// place mode the selection with its corner handles, the snap guides and
// the dragged box.
void LiveView::draw_overlays() {
    if (!panel_)
        return;
    auto [num, den] = zoom_levels[zoom_];
    double z = double(num) / den;
    Frame view(viewport_width_, viewport_height_, Rgb{0, 0, 0}, false);
    auto at_x = [&](double px) { return int(std::floor(px * z)) - scroll_x_; };
    auto at_y = [&](double py) { return int(std::floor(py * z)) - scroll_y_; };
    auto gauges = panel_->gauges();
    if (show_click_areas_)
        for (const PlacedGauge* g : gauges)
            if (g->drawn() && g->own_width > 0 && g->own_height > 0)
                draw_click_areas(view, g->areas, g->x * z - scroll_x_, g->y * z - scroll_y_,
                                 g->width * z / g->own_width, g->height * z / g->own_height);
    const PanelUnits* units = panel_->window() ? &panel_->units() : nullptr;
    double per_unit = units ? units->pixels_per_unit() : 1;
    if (grid_shown_ && units)
        for (int u = grid_; u * per_unit < std::max(panel_->width(), panel_->height());
             u += grid_) {
            for (int y = 0; y < viewport_height_ && at_x(u * per_unit) < viewport_width_; y += 2)
                view.set(at_x(u * per_unit), y, dim);
            for (int x = 0; x < viewport_width_ && at_y(u * per_unit) < viewport_height_; x += 2)
                view.set(x, at_y(u * per_unit), dim);
        }
    if (placing_ && editor_) {
        for (size_t i : editor_->selection()) {
            const PlacedGauge& g = *gauges[i];
            int x0 = at_x(g.x), y0 = at_y(g.y), x1 = at_x(g.x + g.width), y1 = at_y(g.y + g.height);
            outline(view, x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2, selected);
            for (auto [hx, hy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}})
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        view.set(hx + dx, hy + dy,
                                 std::abs(dx) == 3 || std::abs(dy) == 3 ? Rgb{0, 0, 0} : selected);
        }
        for (const Guide& gd : editor_->guides())
            for (int t = 0; t < (gd.vertical ? viewport_height_ : viewport_width_); t += 3)
                gd.vertical ? view.set(at_x(gd.at * per_unit), t, guide)
                            : view.set(t, at_y(gd.at * per_unit), guide);
        if (auto box = editor_->box()) {
            int x0 = at_x(box->x * per_unit), y0 = at_y(box->y * per_unit);
            outline(view, x0, y0, at_x(box->right() * per_unit) - x0 + 1,
                    at_y(box->bottom() * per_unit) - y0 + 1, selected);
        }
    }
    for (int y = 0; y < viewport_height_; ++y)
        for (int x = 0; x < viewport_width_; ++x)
            if (view.drawn_at(x, y))
                pixels_[size_t(y) * width_ + x] = pixel(view.at(x, y));
}

std::optional<int> LiveView::cursor_at(int x, int y) const {
    auto point = panel_point(x, y);
    if (!point || placing_)
        return std::nullopt;
    return panel_->cursor_at(int(point->first), int(point->second));
}

void LiveView::zoom(int steps) {
    size_t next = size_t(std::clamp(int(zoom_) + steps, 0, int(std::size(zoom_levels)) - 1));
    if (next == zoom_)
        return;
    // The content under the pointer (or the viewport's middle) stays there.
    auto [ax, ay] = pointer_at_.value_or(std::pair{viewport_width_ / 2, viewport_height_ / 2});
    ax = std::clamp(ax, 0, viewport_width_);
    ay = std::clamp(ay, 0, viewport_height_);
    auto [num, den] = zoom_levels[zoom_];
    double cx = (scroll_x_ + ax) * double(den) / num, cy = (scroll_y_ + ay) * double(den) / num;
    zoom_ = next;
    auto [next_num, next_den] = zoom_levels[zoom_];
    scroll_x_ = int(std::lround(cx * next_num / next_den - ax));
    scroll_y_ = int(std::lround(cy * next_num / next_den - ay));
    layout();
    say("zoom " + zoom_words());
}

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

void LiveView::wheel(int notches, bool shift, bool ctrl, int x, int y) {
    pointer_at_ = std::pair{x, y};
    if (ctrl)
        return zoom(notches > 0 ? 1 : -1);
    if (placing_)
        return shift ? scroll(-notches * 48, 0) : scroll(0, -notches * 48);
    change_vertical_speed(100.0 * notches);
}

void LiveView::pointer_at(int x, int y) {
    pointer_at_ = std::pair{x, y};
    std::string text;
    if (auto point = panel_point(x, y)) {
        auto [px, py] = *point;
        char where[96];
        std::snprintf(where, sizeof where, "pointer at %d,%d pixels", int(px), int(py));
        text = where;
        if (panel_->window()) {
            std::snprintf(where, sizeof where, ", %.1f,%.1f in size_mm units",
                          panel_->units().units(px), panel_->units().units(py));
            text += where;
        }
        // The topmost gauge there: the last line drawn.
        auto gauges = panel_->gauges();
        for (auto g = gauges.rbegin(); g != gauges.rend(); ++g) {
            const PlacedGauge& p = **g;
            int gx = 0, gy = 0;
            const MouseRect* a = p.area_at(int(px), int(py), gx, gy);
            if (!a && !p.covers(int(px), int(py)))
                continue;
            text += "; " + (p.line ? "line " + std::to_string(p.line->line) + " " : "") + p.label;
            if (a)
                text += ", its click area at " + std::to_string(a->box_x) + "," +
                        std::to_string(a->box_y) + ", " + std::to_string(a->box_width) + " x " +
                        std::to_string(a->box_height) + ", cursor " + cursor_name(a->cursor);
            break;
        }
    }
    if (text == pointer_)
        return;
    pointer_ = text;
    compose();
}

void LiveView::press(int x, int y, bool shift) {
    if (!placing_)
        return click(x, y);
    auto [num, den] = zoom_levels[zoom_];
    if (auto point = panel_point(x, y)) {
        editor_->set_reach(6.0 * den / num); // six view pixels, in the panel's
        editor_->press(point->first, point->second, shift);
        event_ = editor_->said();
        compose();
    }
}

void LiveView::drag_to(int x, int y, bool shift) {
    if (!placing_ || !editor_->dragging())
        return;
    auto point = content_point(std::clamp(x, 0, viewport_width_ - 1),
                               std::clamp(y, 0, viewport_height_ - 1));
    if (!point)
        return;
    editor_->drag_to(point->first, point->second, shift);
    event_ = editor_->said();
    compose();
}

void LiveView::release() {
    if (!placing_ || !editor_->dragging())
        return;
    editor_->release();
    event_ = editor_->said();
    close_asked_ = false;
    toggled_windows_ = panel_->toggled_windows();
    layout();
}

void LiveView::click(int x, int y) {
    auto point = panel_point(x, y);
    if (!point)
        return;
    auto [px, py] = std::pair{int(point->first), int(point->second)};
    ClickOutcome click = panel_->click(px, py);
    event_ = "click at " + std::to_string(px) + "," + std::to_string(py);
    if (!click.gauge) {
        event_ += ": no click area";
    } else if (!click.not_run.empty()) {
        event_ += ": " + click.gauge->label + ": " + click.not_run;
    } else {
        event_ += ": " + click.gauge->label + " at " + std::to_string(click.x) + "," +
                  std::to_string(click.y) +
                  (click.fault.empty()
                       ? ", the callback answers " + std::to_string(click.answer.value_or(0))
                       : ", the click faulted");
        for (size_t i = 0; i < click.calls.size(); ++i)
            event_ += (i ? ", " : "; it called ") + click.calls[i];
        for (const auto& w : click.windows)
            event_ += "; window " + std::to_string(w.ident) + (w.now_open ? " opened" : " closed");
    }
    keep_calls();
    compose();
}

void LiveView::save() {
    if (!editor_)
        return;
    editor_->save(backup_written_);
    ++saves_;
    event_ = editor_->said();
    toggled_windows_ = panel_->toggled_windows();
    layout();
}

bool LiveView::may_close() {
    if (!unsaved() || close_asked_)
        return true;
    close_asked_ = true;
    say("unsaved edits: S saves them; Esc or closing again ends without saving");
    compose();
    return false;
}

ViewState LiveView::view_state() const {
    return {int(zoom_),  {scroll_x_, scroll_y_}, placing_, show_click_areas_, help_, calls_, grid_,
            grid_shown_, backup_written_};
}

std::string LiveView::edit_history() const {
    return editor_ ? editor_->history().to_text(64 << 20) : "";
}

} // namespace host
