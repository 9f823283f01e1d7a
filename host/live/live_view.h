// What the live window shows, without the window: the gauges scaled with
// nearest-neighbour pixels into a viewport that fits the screen, the
// windows a click has opened beside them, what place mode draws over them,
// and the status strip below. The window only pumps messages, blits
// `pixels()` and hands input here; the tests and the benchmark drive it
// with no window. Place mode's edits are the PanelEditor's; the view maps
// the pointer to the panel's pixels for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "drawing/picture.h"
#include "live/live_source.h"
#include "live/status_strip.h"
#include "live/world_state.h"
#include "panel/panel_editor.h"
#include "panel/panel_session.h"

namespace host {

struct SimulatedWorld;

struct LiveOptions {
    int scale = 0; // window pixels per panel pixel; 0: 8 for a module, 2 for a panel, less to fit
    std::pair<int, int> screen{0, 0}; // the room the view may take, none for no bound
    bool show_click_areas = false;
    double rate = 18.0;             // frames a second
    bool watch = false;             // reload when the files change
    std::string world_file;         // where the world is kept across reloads
    std::string last_picture;       // the last good picture, kept across reloads
    std::string fault;              // shown instead of the gauges: why the last worker died
    std::optional<long> frames;     // end after this many frames
    std::optional<ViewState> view;  // as a reload's last worker left it
    std::string edit_history;       // the edits a reload's last worker had made
    std::ostream* events = nullptr; // a line for each picture the window shows, each save
};

// The keys of the live window, a line each, for the strip's help (F1).
std::vector<std::string> key_help(bool placing);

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
    // Changes whenever the view's size or scroll range does, for the window
    // to fit itself again.
    unsigned layout_count() const { return layouts_; }
    // The zoom, "2x" or "1/2"; where the viewport lies in the zoomed content.
    std::string zoom_words() const;
    std::pair<int, int> scroll() const { return {scroll_x_, scroll_y_}; }
    std::pair<int, int> scroll_range() const;
    // Where the panel edited begins in the view, in its pixels (in place
    // mode the file's other windows may lie above it or left of it).
    std::pair<int, int> panel_in_view() const;
    int viewport_width() const { return viewport_width_; }
    int viewport_height() const { return viewport_height_; }

    // Input, in the view's pixels. Outside place mode a press is a click.
    std::optional<int> cursor_at(int x, int y) const;
    void click(int x, int y);
    void press(int x, int y, bool shift = false);
    // Alt held: the drag snaps to nothing.
    void drag_to(int x, int y, bool shift = false, bool alt = false);
    void release();
    void pointer_at(int x, int y); // the status strip says what lies under it
    const std::string& pointer_words() const { return pointer_; }
    // Wheel notches: the vertical speed, or in place mode a scroll (Shift:
    // sideways); with Ctrl a zoom about the point.
    void wheel(int notches, bool shift, bool ctrl, int x, int y);
    void zoom(int steps); // a level in (+) or out (-), about the pointer when it is on the view
    void scroll(int dx, int dy);
    // A key, by its virtual-key code; true when the view took it. Typed
    // characters (a number being entered) come through type().
    bool key(int vk, bool shift, bool ctrl);
    void type(char c);
    // Whether a key (Esc) asked for the window to close, once.
    bool take_close_request() { return std::exchange(closing_, false); }
    // The window of the panel.cfg a key (Tab) asked to show instead, once.
    std::optional<int> take_window_switch() { return std::exchange(switch_to_, std::nullopt); }
    // Whether the window may close now: with unsaved edits, not the first
    // time (the strip says so).
    bool may_close();

    bool placing() const { return placing_; }
    PanelEditor* editor() { return editor_.get(); }
    bool unsaved() const { return editor_ && editor_->unsaved(); }
    void save();
    void say(const std::string& event) { event_ = event; }
    const std::string& said() const { return event_; }
    std::vector<StripRow> strip() const { return drawn_rows_; }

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

    // What a reload's next worker takes over.
    ViewState view_state() const;
    std::string edit_history() const;
    // The panel.cfg as the editor saved it last, so that the watch of a
    // reload does not take the save for a change of someone else's.
    unsigned saves() const { return saves_; }
    // Every S, a save or not; said() says why one did not write.
    unsigned save_attempts() const { return save_attempts_; }
    // Why the last save wrote nothing ("nothing to save: ...", or the refusal).
    const std::string& last_save_words() const { return last_save_words_; }

  private:
    AlignTo align_to(bool shift);
    std::vector<size_t> palette_matches() const;
    bool fits(size_t zoom) const;
    void measure();
    void layout();
    void compose();
    void draw_content();
    void draw_overlays();
    void toggle_place_mode();
    void change_vertical_speed(double by);
    void next_addon_state();
    void step_named(int by);
    std::string named_words() const;
    std::string stepped_named() const;
    void keep_calls();
    void open_entry(char kind);
    void finish_entry();
    int strip_height() const;
    // A point of the view in the content's pixels, and in the panel's.
    std::optional<std::pair<double, double>> content_point(int x, int y) const;
    std::optional<std::pair<double, double>> panel_point(int x, int y) const;
    // The view's pixel in the panel's pixels, inside the panel or not.
    std::optional<std::pair<double, double>> panel_coordinates(int x, int y) const;
    StripContent strip_content() const;

    SimulatedWorld& world_;
    LiveSource source_;
    std::unique_ptr<PanelSession> panel_;
    std::unique_ptr<PanelEditor> editor_;
    Frame last_picture_; // shown under the fault when no gauge runs
    std::vector<PanelSession::ShownWindow> toggled_windows_;
    // The panel.cfg's other windows, drawn once as the view opened (as the
    // file and its unsaved edits held them), beside the edited one in place
    // mode; a press on one edits it.
    struct OtherWindow {
        int number;
        Frame picture;
        std::optional<int> position; // position= of its section
        std::pair<int, int> at;      // where it lies in the content
    };
    int origin_x_ = 0, origin_y_ = 0; // where the window edited lies in the content
    // Where each of toggled_windows_ lies in the content, when it is open.
    std::vector<std::pair<int, int>> toggled_at_;
    std::vector<OtherWindow> other_windows_;
    void draw_other_windows(const LiveSource& source, const LiveOptions& options);
    bool shows_other_windows() const { return placing_ && !other_windows_.empty(); }
    std::vector<bool> windows_open_;       // of toggled_windows_, as the content was laid out
    std::deque<std::string> recent_calls_; // the latest, oldest first
    std::string load_fault_;
    int load_fault_code_ = 0;
    // The panel and the windows open beside it, at one pixel a panel pixel.
    Frame content_;
    int content_width_ = 0, content_height_ = 0;
    size_t zoom_ = 0; // into the zoom levels
    std::pair<int, int> screen_{0, 0};
    bool show_click_areas_ = false;
    int viewport_width_ = 0, viewport_height_ = 0, scroll_x_ = 0, scroll_y_ = 0;
    std::vector<int> columns_, rows_; // each view pixel's content pixel
    std::optional<std::pair<int, int>> pointer_at_;
    std::string pointer_;
    bool placing_ = false, help_ = false, calls_ = false;
    bool grid_shown_ = false;
    int grid_ = 10; // in size_mm units
    bool backup_written_ = false, close_asked_ = false, closing_ = false;
    bool to_panel_ = false; // P: the next alignment lines up with the panel
    std::optional<int> switch_to_;
    // 'n' exact numbers, 'i' a gauge to add, 'v' a named variable; 0 for none
    char entry_kind_ = 0;
    std::string entry_;
    char opening_key_ = 0;     // its character, which follows the key that opened the entry
    std::string chosen_named_; // the named variable set last
    std::vector<std::pair<std::string, std::string>> addable_; // module, gauge
    // Each asked for once a palette: a gauge's picture runs its module.
    mutable std::map<size_t, std::shared_ptr<const Frame>> palette_pictures_;
    std::shared_ptr<const Frame> palette_picture(size_t index) const;
    std::vector<std::string> palette_names_; // what the open palette offers, as shown
    int width_ = 0, height_ = 0;
    size_t strip_rows_ = 0; // the strip's height in rows, grown as it needs
    unsigned layouts_ = 0, saves_ = 0, save_attempts_ = 0;
    std::vector<uint32_t> pixels_;
    std::string event_, last_save_words_;
    long frames_ = 0;
    std::chrono::steady_clock::time_point second_started_;
    long frames_in_second_ = 0;
    double shown_rate_ = 0.0;
    std::vector<StripRow> drawn_rows_;
};

} // namespace host
