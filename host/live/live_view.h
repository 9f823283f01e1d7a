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
    int scale = 0;              // window pixels per panel pixel; 0: 8 for a module, 2 for a panel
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
    // Where the gauges' picture sits in the view, and at what scale.
    int scale() const { return scale_; }

    // Input, in the view's pixels.
    std::optional<int> cursor_at(int x, int y) const;
    void click(int x, int y);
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
    void compose();
    void keep_calls();
    std::vector<std::pair<std::string, Rgb>> status_lines() const;

    SimulatedWorld& world_;
    LiveSource source_;
    std::unique_ptr<PanelSession> panel_;
    Frame last_picture_; // shown under the fault when no gauge runs
    std::vector<PanelSession::ShownWindow> toggled_windows_;
    std::deque<std::string> recent_calls_; // the latest, oldest first
    std::string load_fault_;
    int load_fault_code_ = 0;
    int scale_ = 1;
    int width_ = 0, height_ = 0, view_height_ = 0;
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
