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

constexpr int text_size = 2;
constexpr int line_pitch = 9 * text_size;
constexpr int status_line_count = 22;
constexpr size_t problem_lines = 3;
constexpr int least_width = 760;
constexpr size_t calls_kept = 8;
constexpr int gap = 8; // between the panel and the windows beside it, and above the strip
constexpr Rgb canvas{24, 26, 28}, plain{230, 230, 230}, dim{150, 156, 160}, event{240, 210, 90},
    problem{250, 90, 80}, call{140, 200, 150};

enum class AddonState { absent, unavailable, possible, active };

AddonState addon_state(const SimulatedWorld& world) {
    std::optional<uint32_t> status = world.named.value(holding_status_name);
    if (!status)
        return AddonState::absent;
    return *status == 3  ? AddonState::active
           : *status & 1 ? AddonState::possible
                         : AddonState::unavailable;
}

std::string addon_words(const SimulatedWorld& world) {
    std::string state;
    switch (addon_state(world)) {
    case AddonState::absent:
        return "add-on: absent";
    case AddonState::unavailable:
        state = "no holding possible (status " +
                std::to_string(*world.named.value(holding_status_name)) + ")";
        break;
    case AddonState::possible:
        state = "holding possible";
        break;
    case AddonState::active:
        state = "holding active";
        break;
    }
    return "add-on: " + state +
           (world.addon.enabled ? ", takes toggle requests" : ", takes no toggle request");
}

// The text in lines of at most `width` characters, broken at spaces where
// it can be.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.size(), at + width);
        if (end < text.size()) {
            size_t space = text.rfind(' ', end);
            if (space != std::string::npos && space > at)
                end = space;
        }
        lines.push_back(text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    return lines;
}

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
    if (!panel_ && !options.last_picture.empty() &&
        GetFileAttributesA(options.last_picture.c_str()) != INVALID_FILE_ATTRIBUTES) {
        try {
            last_picture_ = read_picture(options.last_picture);
        } catch (const HostError&) {
            // Then the fault alone is shown.
        }
    }
    if (panel_) {
        content_width_ = panel_->width();
        content_height_ = panel_->height();
        for (const auto& w : toggled_windows_) {
            content_width_ += gap + w.background.width;
            content_height_ = std::max(content_height_, w.background.height);
        }
    } else if (last_picture_.width) {
        content_width_ = last_picture_.width;
        content_height_ = last_picture_.height;
    } else {
        content_width_ = 240;
        content_height_ = 60;
    }
    screen_ = options.screen;
    show_click_areas_ = options.show_click_areas;
    zoom_ = options.scale ? zoom_level(options.scale, 1) : zoom_level(source.is_panel() ? 2 : 8, 1);
    if (!options.scale)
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

std::vector<std::pair<std::string, Rgb>> LiveView::status_lines() const {
    std::vector<std::pair<std::string, Rgb>> lines;
    char speed[64];
    std::snprintf(speed, sizeof speed, "vertical speed %.0f", world_.vertical_speed);
    lines.push_back({speed, plain});
    lines.push_back({addon_words(world_), plain});
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f fps", shown_rate_);
    std::string windows;
    for (uint32_t ident : windows_known())
        windows += (windows.empty() ? "window " : ", window ") + std::to_string(ident) +
                   (world_.windows.open(ident) ? ": open" : ": closed");
    lines.push_back({(windows.empty() ? "no window toggled" : windows) + "    " + rate, plain});
    lines.push_back({"Up/Down, PgUp/PgDn, wheel: vertical speed; 0: level", dim});
    lines.push_back(
        {"A: add-on state; T: toggle requests; C: click areas; +/-: zoom (" + zoom_words() + ")",
         dim});
    lines.push_back({placing_ ? "place mode: drag a gauge, or its corner; G grid (" +
                                    std::to_string(grid_) + "), [ ]; U undo; S save; E: clicks"
                              : "E: place gauges; Esc: close",
                     placing_ ? event : dim});
    // What lies under the pointer and the latest event, each on two lines.
    size_t fits = size_t(std::max(1, (width_ - 16) / (6 * text_size)));
    for (const std::string* text : {&pointer_, &event_}) {
        std::vector<std::string> parts = wrapped(printable(*text), fits);
        parts.resize(2);
        for (std::string& part : parts)
            lines.push_back({std::move(part), text == &event_ ? event : plain});
    }
    // The problems wrapped to the view's width; the whole of each is on
    // stderr too.
    std::vector<std::string> problem_text;
    for (const std::string& p : problems())
        for (std::string& line : wrapped(printable(p), fits))
            problem_text.push_back(std::move(line));
    for (size_t i = 0; i < problem_lines; ++i)
        lines.push_back({i < problem_text.size() ? problem_text[i] : "", problem});
    lines.push_back({"latest calls:", dim});
    for (const std::string& c : recent_calls_)
        lines.push_back({c, call});
    return lines;
}

namespace {} // namespace

bool LiveView::fits(size_t zoom) const {
    if (screen_.first <= 0 || screen_.second <= 0)
        return true;
    auto [num, den] = zoom_levels[zoom];
    int width = std::max(content_width_ * num / den, least_width);
    int height = content_height_ * num / den + gap + status_line_count * line_pitch;
    return width <= screen_.first && height <= screen_.second;
}

// The view's size at the zoom, within the screen: the content scrolls when
// it is larger, and the status strip stays below it.
void LiveView::layout() {
    auto [num, den] = zoom_levels[zoom_];
    int zoomed_width = std::max(1, content_width_ * num / den);
    int zoomed_height = std::max(1, content_height_ * num / den);
    if (zoomed_width > max_picture_side * 4 || zoomed_height > max_picture_side * 4)
        throw bad_input("at a zoom of " + zoom_words() + " the view would be " +
                        std::to_string(zoomed_width) + " x " + std::to_string(zoomed_height) +
                        " pixels, larger than panelhost draws");
    int strip = gap + status_line_count * line_pitch;
    viewport_width_ = zoomed_width;
    viewport_height_ = zoomed_height;
    if (screen_.first > 0 && screen_.second > 0) {
        viewport_width_ = std::min(viewport_width_, screen_.first);
        viewport_height_ = std::min(viewport_height_, std::max(60, screen_.second - strip));
    }
    scroll_x_ = std::clamp(scroll_x_, 0, zoomed_width - viewport_width_);
    scroll_y_ = std::clamp(scroll_y_, 0, zoomed_height - viewport_height_);
    width_ = std::max(viewport_width_, least_width);
    height_ = viewport_height_ + strip;
    columns_.resize(size_t(viewport_width_));
    for (int x = 0; x < viewport_width_; ++x)
        columns_[size_t(x)] = int(int64_t(x + scroll_x_) * den / num);
    rows_.resize(size_t(viewport_height_));
    for (int y = 0; y < viewport_height_; ++y)
        rows_[size_t(y)] = int(int64_t(y + scroll_y_) * den / num);
    pixels_.assign(size_t(width_) * height_, 0);
    content_ = Frame(content_width_, content_height_, canvas);
    drawn_lines_.clear();
    drawn_windows_open_.clear();
    compose();
}

std::string LiveView::zoom_words() const {
    auto [num, den] = zoom_levels[zoom_];
    return den == 1 ? std::to_string(num) + "x" : "1/" + std::to_string(den);
}

std::optional<std::pair<int, int>> LiveView::content_point(int x, int y) const {
    if (x < 0 || y < 0 || x >= viewport_width_ || y >= viewport_height_)
        return std::nullopt;
    return std::pair{columns_[size_t(x)], rows_[size_t(y)]};
}

std::optional<std::pair<int, int>> LiveView::panel_point(int x, int y) const {
    auto point = content_point(x, y);
    if (!panel_ || !point || point->first >= panel_->width() || point->second >= panel_->height())
        return std::nullopt;
    return point;
}

// Each frame draws the gauges again; the toggled windows and the status
// strip are drawn again only when they change, which is seldom: most of a
// frame's cost would be text otherwise.
void LiveView::compose() {
    std::vector<bool> open;
    for (const auto& w : toggled_windows_)
        open.push_back(world_.windows.open(w.ident));
    bool windows_changed = open != drawn_windows_open_ || content_drawn_ == false;
    if (windows_changed)
        draw_content_beside(open);
    int panel_width = 0, panel_height = 0;
    if (panel_) {
        Frame picture = panel_->picture();
        panel_width = picture.width;
        panel_height = picture.height;
        for (int y = 0; y < panel_height; ++y)
            std::copy_n(&picture.pixels[size_t(y) * panel_width], panel_width,
                        &content_.pixels[size_t(y) * content_width_]);
    }
    // The viewport from the content: every pixel when the content beside the
    // panel changed, the panel's alone otherwise.
    for (int vy = 0; vy < viewport_height_; ++vy) {
        int cy = rows_[size_t(vy)];
        bool panel_row = cy < panel_height;
        if (!panel_row && !windows_changed)
            continue;
        uint32_t* row = &pixels_[size_t(vy) * width_];
        const Rgb* source = &content_.pixels[size_t(cy) * content_width_];
        for (int vx = 0; vx < viewport_width_; ++vx) {
            int cx = columns_[size_t(vx)];
            if (!windows_changed && cx >= panel_width)
                break;
            Rgb c = source[cx];
            row[vx] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
    }
    if (show_click_areas_ && panel_)
        draw_areas();
    draw_grid();
    content_drawn_ = true;
    drawn_windows_open_ = std::move(open);
    auto lines = status_lines();
    if (lines == drawn_lines_)
        return;
    int strip_top = viewport_height_;
    Frame strip(width_, height_ - strip_top, canvas);
    int y = gap;
    for (const auto& [text, colour] : lines) {
        if (y + line_pitch > strip.height)
            break;
        draw_text(strip, 8, y, text, colour, text_size);
        y += line_pitch;
    }
    for (int py = 0; py < strip.height; ++py)
        for (int px = 0; px < width_; ++px) {
            Rgb c = strip.at(px, py);
            pixels_[size_t(strip_top + py) * width_ + px] =
                uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
    // Beside a viewport narrower than the strip: canvas.
    for (int py = 0; py < viewport_height_; ++py)
        std::fill(pixels_.begin() + size_t(py) * width_ + viewport_width_,
                  pixels_.begin() + size_t(py + 1) * width_, 0x00181a1cu);
    drawn_lines_ = std::move(lines);
}

// What lies beside the panel in the content: the windows a click toggles,
// or, when no gauge runs, the last good picture under the fault.
void LiveView::draw_content_beside(const std::vector<bool>& open) {
    content_ = Frame(content_width_, content_height_, canvas);
    if (panel_) {
        int x = panel_->width() + gap;
        for (size_t i = 0; i < open.size(); ++i) {
            const auto& w = toggled_windows_[i];
            if (open[i]) {
                paint(content_, w.background, x, 0);
            } else {
                outline(content_, x, 0, w.background.width, w.background.height, dim);
                draw_text(content_, x + 4, 4, "window " + std::to_string(w.ident) + " closed", dim,
                          1);
            }
            x += w.background.width + gap;
        }
    } else if (last_picture_.width) {
        // The last good picture, dimmed, under what went wrong since.
        paint(content_, last_picture_, 0, 0);
        for (Rgb& c : content_.pixels)
            c = Rgb{uint8_t(c.r / 3), uint8_t(c.g / 3), uint8_t(c.b / 3)};
        int y = 4;
        size_t fits = size_t(std::max(1, (content_width_ - 8) / 6));
        for (const std::string& line : wrapped("no gauge runs: " + printable(fault()), fits)) {
            if (y + 9 > content_height_)
                break;
            draw_text(content_, 4, y, line, problem, 1);
            y += 9;
        }
    } else {
        outline(content_, 0, 0, content_width_, content_height_, problem);
        draw_text(content_, 4, 4, "no gauge runs", problem, 1);
    }
}

// The gauges' click areas, outlined at the view's own pixels.
void LiveView::draw_areas() {
    auto [num, den] = zoom_levels[zoom_];
    double z = double(num) / den;
    Frame view(viewport_width_, viewport_height_, Rgb{0, 0, 0}, false);
    for (const PlacedGauge* g : panel_->gauges())
        if (g->drawn() && g->own_width > 0 && g->own_height > 0)
            draw_click_areas(view, g->areas, g->x * z - scroll_x_, g->y * z - scroll_y_,
                             g->width * z / g->own_width, g->height * z / g->own_height);
    for (int y = 0; y < viewport_height_; ++y)
        for (int x = 0; x < viewport_width_; ++x)
            if (view.drawn_at(x, y)) {
                Rgb c = view.at(x, y);
                pixels_[size_t(y) * width_ + x] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            }
}

std::optional<int> LiveView::cursor_at(int x, int y) const {
    auto point = panel_point(x, y);
    if (!point)
        return std::nullopt;
    return panel_->cursor_at(point->first, point->second);
}

void LiveView::zoom(int steps) {
    size_t next = size_t(std::clamp(int(zoom_) + steps, 0, int(std::size(zoom_levels)) - 1));
    if (next == zoom_)
        return;
    // The content under the viewport's middle stays there.
    auto [num, den] = zoom_levels[zoom_];
    double middle_x = (scroll_x_ + viewport_width_ / 2.0) * den / num;
    double middle_y = (scroll_y_ + viewport_height_ / 2.0) * den / num;
    zoom_ = next;
    layout();
    auto [next_num, next_den] = zoom_levels[zoom_];
    scroll_x_ = int(middle_x * next_num / next_den - viewport_width_ / 2.0);
    scroll_y_ = int(middle_y * next_num / next_den - viewport_height_ / 2.0);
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

void LiveView::toggle_click_areas() {
    show_click_areas_ = !show_click_areas_;
    say(show_click_areas_ ? "click areas shown" : "click areas hidden");
    drawn_lines_.clear();
    content_drawn_ = false;
    compose();
}

void LiveView::pointer_at(int x, int y) {
    std::string text;
    if (auto point = panel_point(x, y)) {
        auto [px, py] = *point;
        const PanelUnits& units = panel_->units();
        char where[96];
        std::snprintf(where, sizeof where, "pointer at %d,%d pixels, %.1f,%.1f in size_mm units",
                      px, py, units.units(px), units.units(py));
        text = where;
        // The topmost gauge there: the last line drawn.
        auto gauges = panel_->gauges();
        for (auto g = gauges.rbegin(); g != gauges.rend(); ++g) {
            const PlacedGauge& p = **g;
            int gx = 0, gy = 0;
            const MouseRect* a = p.area_at(px, py, gx, gy);
            if (!a && !(px >= p.x && py >= p.y && px < p.x + p.width && py < p.y + p.height))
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

namespace {

GaugePlacement placement_of(const PanelGaugeLine& line) {
    return {line.line, line.x, line.y, line.width, line.height};
}

int snapped(double units, int grid) {
    return grid > 0 ? int(std::lround(units / grid)) * grid : int(std::lround(units));
}

} // namespace

void LiveView::toggle_place_mode() {
    if (!panel_ || !panel_->window())
        return say("placing needs a panel.cfg window");
    placing_ = !placing_;
    drag_.reset();
    say(placing_ ? "place mode: drag a gauge to move it, its bottom-right corner to resize it; "
                   "G grid, S save, U undo, E clicks again"
                 : "click mode: clicks reach the gauges");
    compose();
}

void LiveView::press(int x, int y) {
    if (!placing_)
        return click(x, y);
    auto point = panel_point(x, y);
    if (!point)
        return;
    auto [px, py] = *point;
    auto [num, den] = zoom_levels[zoom_];
    int corner = std::max(2, 4 * den / num); // a few view pixels, in the panel's
    auto gauges = panel_->gauges();
    for (size_t i = gauges.size(); i-- > 0;) {
        const PlacedGauge& g = *gauges[i];
        auto [width, height] = placeholder_size(g, panel_->units());
        if (!g.line || px < g.x || py < g.y || px >= g.x + width || py >= g.y + height)
            continue;
        bool resize = px >= g.x + width - corner && py >= g.y + height - corner;
        drag_ = Drag{i, resize, px, py, placement_of(*g.line)};
        say((resize ? "resizing line " : "moving line ") + std::to_string(g.line->line) + " " +
            g.label);
        compose();
        return;
    }
}

void LiveView::drag_to(int x, int y) {
    if (!drag_)
        return;
    auto point = content_point(std::clamp(x, 0, viewport_width_ - 1),
                               std::clamp(y, 0, viewport_height_ - 1));
    if (!point)
        return;
    const PanelUnits& units = panel_->units();
    double dx = units.units(point->first - drag_->from_x);
    double dy = units.units(point->second - drag_->from_y);
    GaugePlacement p = drag_->before;
    int grid = this->grid();
    const PlacedGauge& g = *panel_->gauges()[drag_->index];
    if (drag_->resize) {
        // From the size drawn now, in units, whatever the line gave.
        auto [width, height] = placeholder_size(g, units);
        double w = units.units(width), h = units.units(height);
        if (drag_->before.width)
            w = *drag_->before.width;
        if (drag_->before.height)
            h = *drag_->before.height;
        p.width = std::max(1, snapped(w + dx, grid));
        p.height = std::max(1, snapped(h + dy, grid));
    } else {
        p.x = snapped(p.x + dx, grid);
        p.y = snapped(p.y + dy, grid);
    }
    place(drag_->index, p);
}

void LiveView::place(size_t index, const GaugePlacement& p) {
    panel_->place_gauge(index, p.x, p.y, p.width, p.height);
    const PlacedGauge& g = *panel_->gauges()[index];
    char where[200];
    std::snprintf(where, sizeof where,
                  "line %d %s: %d,%d, %s in size_mm units; %d,%d, %d x %d pixels", g.line->line,
                  g.label.c_str(), p.x, p.y,
                  p.width ? (std::to_string(*p.width) + " x " +
                             (p.height ? std::to_string(*p.height) : std::string("its own")))
                                .c_str()
                          : "its own size",
                  g.x, g.y, g.width, g.height);
    say(where);
    compose();
}

void LiveView::release() {
    if (!drag_)
        return;
    GaugePlacement now = placement_of(*panel_->gauges()[drag_->index]->line);
    const GaugePlacement& was = drag_->before;
    if (now.x != was.x || now.y != was.y || now.width != was.width || now.height != was.height)
        undo_.push_back({drag_->index, was});
    drag_.reset();
    close_asked_ = false;
}

void LiveView::toggle_grid() {
    grid_shown_ = !grid_shown_;
    say(grid_shown_ ? "grid of " + std::to_string(grid_) + " units; [ and ] change it" : "no grid");
    content_drawn_ = false;
    compose();
}

void LiveView::change_grid(int by) {
    grid_ = std::clamp(by > 0 ? grid_ * by : grid_ / -by, 1, 1000);
    say("grid of " + std::to_string(grid_) + " units");
    content_drawn_ = false;
    compose();
}

void LiveView::undo() {
    if (undo_.empty())
        return say("nothing to undo");
    auto [index, before] = undo_.back();
    undo_.pop_back();
    place(index, before);
    say("undone: line " + std::to_string(before.line) + " is back at " + std::to_string(before.x) +
        "," + std::to_string(before.y));
}

void LiveView::save() {
    if (!panel_)
        return;
    try {
        switch (panel_->save_placements(save_over_changed_)) {
        case PanelSession::Saved::nothing_moved:
            say("no moves to save");
            break;
        case PanelSession::Saved::changed_on_disk:
            save_over_changed_ = true;
            say(panel_->config().path +
                " has changed on disk since it was read: not saved; S "
                "again saves over it (the file as it is now goes to " +
                panel_->backup_path() + ")");
            break;
        case PanelSession::Saved::saved:
            save_over_changed_ = false;
            undo_.clear();
            say("saved " + panel_->config().path + "; the file as it was is " +
                panel_->backup_path());
            break;
        }
    } catch (const HostError& e) {
        say(std::string("not saved: ") + e.what());
    }
    compose();
}

bool LiveView::may_close() {
    if (!unsaved() || close_asked_)
        return true;
    close_asked_ = true;
    say("unsaved moves: S saves them; Esc or closing again ends without saving");
    compose();
    return false;
}

// Dotted lines every grid step over the panel, at the view's pixels.
void LiveView::draw_grid() {
    if (!grid_shown_ || !panel_ || !panel_->window())
        return;
    auto [num, den] = zoom_levels[zoom_];
    const PanelUnits& units = panel_->units();
    int panel_width = panel_->width() * num / den - scroll_x_;
    int panel_height = panel_->height() * num / den - scroll_y_;
    auto line_at = [&](int units_at) { return int(int64_t(units.pixels(units_at)) * num / den); };
    for (int u = grid_;; u += grid_) {
        int x = line_at(u) - scroll_x_;
        if (x >= std::min(viewport_width_, panel_width))
            break;
        for (int y = 0; x >= 0 && y < std::min(viewport_height_, panel_height); y += 2)
            pixels_[size_t(y) * width_ + x] = 0x00707070u;
    }
    for (int u = grid_;; u += grid_) {
        int y = line_at(u) - scroll_y_;
        if (y >= std::min(viewport_height_, panel_height))
            break;
        for (int x = 0; y >= 0 && x < std::min(viewport_width_, panel_width); x += 2)
            pixels_[size_t(y) * width_ + x] = 0x00707070u;
    }
}

void LiveView::click(int x, int y) {
    auto point = panel_point(x, y);
    if (!point)
        return;
    auto [px, py] = *point;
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

void LiveView::change_vertical_speed(double by) {
    world_.vertical_speed = std::clamp(world_.vertical_speed + by, -99999.0, 99999.0);
}

void LiveView::zero_vertical_speed() {
    world_.vertical_speed = 0.0;
}

void LiveView::next_addon_state() {
    switch (addon_state(world_)) {
    case AddonState::absent:
    case AddonState::unavailable:
        world_.named.publish(holding_status_name, 1);
        world_.named.publish(holding_possible_name, 1);
        if (!world_.named.published(holding_toggle_name))
            world_.named.publish(holding_toggle_name, 0);
        break;
    case AddonState::possible:
        world_.named.publish(holding_status_name, 3);
        break;
    case AddonState::active:
        for (const char* name : {holding_status_name, holding_possible_name, holding_toggle_name})
            world_.named.withdraw(name);
        break;
    }
}

void LiveView::toggle_addon_takes_toggles() {
    world_.addon.enabled = !world_.addon.enabled;
}

} // namespace host
