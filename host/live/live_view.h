// What the live window shows, without the window: the gauges scaled with
// nearest-neighbour pixels, the windows a click toggles beside them,
// and the status strip (the world's state, the keys, the frame rate, the
// latest calls and any fault). The window only pumps messages, blits
// `pixels()` and hands input here; the benchmark drives it with no window.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drawing/picture.h"
#include "live/live_source.h"
#include "panel/panel_session.h"

namespace host {

struct SimulatedWorld;

struct LiveOptions {
    int scale = 0; // window pixels per panel pixel; 0: 8 for a module, 2 for a panel, less to fit
    std::pair<int, int> screen{0, 0}; // the room the view may take, none for no bound
    bool show_click_areas = false;
    double rate = 18.0;         // frames a second
    bool watch = false;         // reload when the files change
    std::string world_file;     // where the world is kept across reloads
    std::string last_picture;   // the last good picture, kept across reloads
    std::string fault;          // shown instead of the gauges: why the last worker died
    std::optional<long> frames; // end after this many frames
};

class LiveView {
  public:
    // Loads the gauges; a failure is shown as the view's fault when
    // `keep_faults`, and thrown otherwise.
    LiveView(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
             bool keep_faults);
    ~LiveView();

    void frame(); // one frame of the gauges, and the view composed again
    int width() const { return width_; }
    int height() const { return height_; }
    // 0x00RRGGBB, top row first.
    const std::vector<uint32_t>& pixels() const { return pixels_; }
    // The zoom, "2x" or "1/2"; the content's size at it; where the viewport
    // lies in it.
    std::string zoom_words() const;
    std::pair<int, int> scroll() const { return {scroll_x_, scroll_y_}; }
    std::pair<int, int> scroll_range() const;
    int viewport_width() const { return viewport_width_; }
    int viewport_height() const { return viewport_height_; }

    // Input, in the view's pixels.
    std::optional<int> cursor_at(int x, int y) const;
    void click(int x, int y);
    void pointer_at(int x, int y); // the status strip says what lies under it
    const std::string& pointer_words() const { return pointer_; }
    void zoom(int steps); // a level in (+) or out (-)
    void scroll(int dx, int dy);
    void toggle_click_areas();

    // Placing gauges: in place mode a press on a gauge picks it, a drag
    // moves it (from its bottom-right corner: resizes it), snapped to the
    // grid when it shows; outside it a press is a click.
    void toggle_place_mode();
    bool placing() const { return placing_; }
    void press(int x, int y);
    void drag_to(int x, int y);
    void release();
    void toggle_grid();
    void change_grid(int factor_or_divisor); // 2: coarser, -2: finer
    int grid() const { return grid_shown_ ? grid_ : 0; }
    void undo();
    // Writes the moves into the panel.cfg; a file changed on disk since it
    // was read is saved over only when asked again.
    void save();
    bool unsaved() const { return panel_ && !panel_->moved().empty(); }
    // Whether the window may close now: with unsaved moves, not the first
    // time (the strip says so).
    bool may_close();
    void change_vertical_speed(double by);
    void zero_vertical_speed();
    void next_addon_state();
    void toggle_addon_takes_toggles();
    void say(const std::string& event) { event_ = event; }

    long frames() const { return frames_; }
    // The gauges alone, as render drives them; null when none runs.
    PanelSession* panel() { return panel_.get(); }
    // The fault showing, and its exit code (0 for none); every problem.
    std::string fault() const;
    int fault_code() const;
    std::vector<std::string> problems() const;
    // What the lint finds in the panel.cfg, as `panel` says it.
    std::vector<std::string> warnings() const;
    // The windows the status strip names: those a click toggles.
    std::vector<uint32_t> windows_known() const;

  private:
    bool fits(size_t zoom) const;
    void layout();
    void compose();
    void draw_content_beside(const std::vector<bool>& open);
    void draw_areas();
    void draw_grid();
    void place(size_t index, const GaugePlacement& p);
    void keep_calls();
    // A point of the view in the content's pixels, and in the panel's.
    std::optional<std::pair<int, int>> content_point(int x, int y) const;
    std::optional<std::pair<int, int>> panel_point(int x, int y) const;
    std::vector<std::pair<std::string, Rgb>> status_lines() const;

    SimulatedWorld& world_;
    LiveSource source_;
    std::unique_ptr<PanelSession> panel_;
    Frame last_picture_; // shown under the fault when no gauge runs
    std::vector<PanelSession::ShownWindow> toggled_windows_;
    std::deque<std::string> recent_calls_; // the latest, oldest first
    std::string load_fault_;
    int load_fault_code_ = 0;
    // The panel and the windows beside it, at one pixel a panel pixel.
    Frame content_;
    int content_width_ = 0, content_height_ = 0;
    bool content_drawn_ = false;
    size_t zoom_ = 0; // into the zoom levels
    std::pair<int, int> screen_{0, 0};
    bool show_click_areas_ = false;
    int viewport_width_ = 0, viewport_height_ = 0, scroll_x_ = 0, scroll_y_ = 0;
    std::vector<int> columns_, rows_; // each view pixel's content pixel
    std::string pointer_;
    struct Drag {
        size_t index;
        bool resize;
        int from_x, from_y; // in the panel's pixels
        GaugePlacement before;
    };
    bool placing_ = false;
    std::optional<Drag> drag_;
    std::vector<std::pair<size_t, GaugePlacement>> undo_; // each move's place before it
    bool grid_shown_ = false;
    int grid_ = 10; // in size_mm units
    bool save_over_changed_ = false, close_asked_ = false;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
    std::string event_;
    long frames_ = 0;
    std::chrono::steady_clock::time_point second_started_;
    long frames_in_second_ = 0;
    double shown_rate_ = 0.0;
    // What the strip and the toggled windows were last drawn as.
    std::vector<std::pair<std::string, Rgb>> drawn_lines_;
    std::vector<bool> drawn_windows_open_;
};

} // namespace host
