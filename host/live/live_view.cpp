#include "live/live_view.h"

#include <windows.h>

#include <algorithm>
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
constexpr int status_line_count = 19;
constexpr size_t problem_lines = 3;
constexpr int least_width = 760;
constexpr size_t calls_kept = 8;
constexpr int gap = 8;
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

} // namespace

LiveView::LiveView(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
                   bool keep_faults)
    : world_(world), source_(source), load_fault_(options.fault) {
    scale_ = options.scale ? options.scale : source.is_panel() ? 2 : 8;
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
    int view_width = panel_                ? panel_->width() * scale_
                     : last_picture_.width ? last_picture_.width * scale_
                                           : 480;
    view_height_ = panel_                 ? panel_->height() * scale_
                   : last_picture_.height ? last_picture_.height * scale_
                                          : 120;
    for (const auto& w : toggled_windows_) {
        view_width += gap + w.background.width * scale_;
        view_height_ = std::max(view_height_, w.background.height * scale_);
    }
    if (view_width > max_picture_side || view_height_ > max_picture_side)
        throw bad_input("at --scale " + std::to_string(scale_) + " the window would be " +
                        std::to_string(view_width) + " x " + std::to_string(view_height_) +
                        " pixels, larger than the " + std::to_string(max_picture_side) +
                        " a side panelhost draws");
    width_ = std::max(view_width, least_width);
    height_ = view_height_ + gap + status_line_count * line_pitch;
    compose();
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
    lines.push_back({"A: add-on state; T: toggle requests; Esc: close", dim});
    // The latest event on two lines, cut where the view ends.
    size_t fits = size_t(std::max(1, (width_ - 16) / (6 * text_size)));
    lines.push_back({event_.substr(0, fits), event});
    lines.push_back({event_.size() > fits ? event_.substr(fits, fits) : "", event});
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

namespace {

// `frame` into `pixels` (0x00RRGGBB rows of `stride`) at x, y, each pixel
// `scale` x `scale`.
void blit_scaled(const Frame& frame, int scale, std::vector<uint32_t>& pixels, int stride, int x,
                 int y) {
    std::vector<uint32_t> row(size_t(frame.width) * scale);
    for (int fy = 0; fy < frame.height; ++fy) {
        for (int fx = 0; fx < frame.width; ++fx) {
            Rgb c = frame.at(fx, fy);
            std::fill_n(row.begin() + size_t(fx) * scale, scale,
                        uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
        for (int i = 0; i < scale; ++i)
            std::copy(row.begin(), row.end(),
                      pixels.begin() + size_t(y + fy * scale + i) * stride + x);
    }
}

} // namespace

// Each frame draws the gauges again; the toggled windows and the status strip are
// drawn again only when they change, which is seldom: most of a frame's
// cost would be text otherwise.
void LiveView::compose() {
    pixels_.resize(size_t(width_) * height_);
    if (panel_)
        blit_scaled(panel_->picture(), scale_, pixels_, width_, 0, 0);
    std::vector<bool> open;
    for (const auto& w : toggled_windows_)
        open.push_back(world_.windows.open(w.ident));
    auto lines = status_lines();
    if (open == drawn_windows_open_ && lines == drawn_lines_)
        return;
    Frame rest(width_, height_, canvas);
    if (panel_) {
        int x = panel_->width() * scale_ + gap;
        for (size_t i = 0; i < open.size(); ++i) {
            const auto& w = toggled_windows_[i];
            if (open[i]) {
                paint(rest, scaled(w.background, scale_), x, 0);
            } else {
                outline(rest, x, 0, w.background.width * scale_, w.background.height * scale_, dim);
                draw_text(rest, x + 8, 8, "window " + std::to_string(w.ident) + " closed", dim,
                          text_size);
            }
            x += w.background.width * scale_ + gap;
        }
    } else if (last_picture_.width) {
        // The last good picture, dimmed, under what went wrong since.
        Frame shown = scaled(last_picture_, scale_);
        for (Rgb& c : shown.pixels)
            c = Rgb{uint8_t(c.r / 3), uint8_t(c.g / 3), uint8_t(c.b / 3)};
        paint(rest, shown, 0, 0);
        int y = 8;
        size_t fits = size_t(std::max(1, (shown.width - 16) / (6 * text_size)));
        for (const std::string& line : wrapped("no gauge runs: " + printable(fault()), fits)) {
            if (y + line_pitch > shown.height)
                break;
            draw_text(rest, 8, y, line, problem, text_size);
            y += line_pitch;
        }
    } else {
        outline(rest, 0, 0, 480, 120, problem);
        draw_text(rest, 8, 8, "no gauge runs", problem, text_size);
    }
    int y = view_height_ + gap;
    for (const auto& [text, colour] : lines) {
        if (y + line_pitch > height_)
            break;
        draw_text(rest, 8, y, text, colour, text_size);
        y += line_pitch;
    }
    int gauges_width = panel_ ? panel_->width() * scale_ : 0;
    int gauges_height = panel_ ? panel_->height() * scale_ : 0;
    for (int py = 0; py < height_; ++py)
        for (int px = py < gauges_height ? gauges_width : 0; px < width_; ++px) {
            Rgb c = rest.at(px, py);
            pixels_[size_t(py) * width_ + px] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
    drawn_windows_open_ = std::move(open);
    drawn_lines_ = std::move(lines);
}

std::optional<int> LiveView::cursor_at(int x, int y) const {
    if (!panel_ || x < 0 || y < 0 || x >= panel_->width() * scale_ ||
        y >= panel_->height() * scale_)
        return std::nullopt;
    return panel_->cursor_at(x / scale_, y / scale_);
}

void LiveView::click(int x, int y) {
    if (!panel_ || x < 0 || y < 0 || x >= panel_->width() * scale_ ||
        y >= panel_->height() * scale_)
        return;
    int px = x / scale_, py = y / scale_;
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
