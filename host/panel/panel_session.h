// A panel window with its gauges running: the background of a window of a
// panel.cfg and one host per module of its gauge lines, in one world (or a
// module alone, in a window of its gauge's size). `panel` drives a session
// by its script and draws it once; `run` drives one under the live window.
// A line that cannot be loaded, or that faults while it runs, is that
// line's problem: it is drawn as a placeholder and the others run on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/host_error.h"
#include "common/worker_channel.h"
#include "drawing/picture.h"
#include "panel/panel_config.h"
#include "panel/placed_gauge.h"

namespace host {

class LoadedModules;
class PanelHost;
struct SimulatedWorld;

// What a session shows.
struct PanelSource {
    std::string module, gauge;      // a module alone ...
    std::string config, gauges_dir; // ... or a window of a panel.cfg
    // Where a module the gauges folder lacks is found instead (a release's
    // own, for a picture of what installing it would show), or "".
    std::string other_gauges_dir;
    std::optional<int> window, ident;
    std::map<int, std::string> failed_lines; // lines that ended a worker, with why
    // A malformed line of the window is an error, or (for the lint) a
    // warning of the session's while the window's other lines run.
    bool malformed_lines_are_warnings = false;
    // The panel.cfg as read already, shared by the sessions of its windows.
    std::shared_ptr<const PanelConfig> read;
    // The modules the command keeps loaded for all its sessions, each
    // once; none: each session loads its own.
    LoadedModules* modules = nullptr;
    // The backgrounds the command has read already, by path: each read
    // once for all its sessions; none: each session reads its own.
    std::map<std::string, Frame>* backgrounds = nullptr;

    bool is_panel() const { return !config.empty(); }
};

// The window's background: its bitmap (file=, beside the panel.cfg), or a
// grey picture of its size_mm; throws bad_input with the line.
Frame window_background(const std::string& config, const PanelWindow& window,
                        std::map<std::string, Frame>* read = nullptr);

// A gauge line that could not be run, or that faulted while it ran.
struct LineProblem {
    int line = 0; // 0 for a module alone
    std::string label;
    std::string reason;
    int exit_code = 0;
};

// What a click at a point of the window did.
struct ClickOutcome {
    const PlacedGauge* gauge = nullptr; // the gauge whose click area holds the point, or null
    int x = 0, y = 0;                   // the point in pixels of that gauge
    std::string not_run;                // why the gauge was not clicked, or ""
    std::optional<int32_t> answer;      // the mouse callback's result
    std::vector<std::string> calls;     // the services and platform routines it called
    std::string fault;                  // the fault the click ended in, or ""
    struct ToggledWindow {
        uint32_t ident;
        bool now_open;
    };
    std::vector<ToggledWindow> windows;
    struct NamedWrite {
        std::string name;
        std::optional<uint32_t> before; // unset before
        uint32_t after;
    };
    std::vector<NamedWrite> named;
};

class PanelSession {
  public:
    enum class Toggles {
        learned_later, // by learn_toggles_by_clicking(), once the gauges have been drawn
        learned_first, // each module clicked in a world of its own before it is loaded
    };
    // Reads the panel.cfg and its window's background and loads and starts
    // every line's gauge; throws HostError when the module alone, the
    // panel.cfg, its window (or one of its lines) or its background cannot be.
    PanelSession(const PanelSource& source, SimulatedWorld& world, Toggles toggles);
    ~PanelSession();
    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    // `count` frames of every gauge that runs, a frame of each in turn.
    void run_frames(int count);
    // Clicks the topmost gauge (the last line drawn) whose click area holds
    // the point, in pixels of the window.
    ClickOutcome click(int x, int y);
    // The cursor code of the click area under a point of the window.
    std::optional<int> cursor_at(int x, int y) const;
    // Clicks the middle of each click area of every running gauge once, with
    // its sounds silenced, to learn the windows it toggles. It changes the
    // gauges' state: nothing is drawn from them after it.
    void learn_toggles_by_clicking();
    // Stops and unloads every gauge; faults on the way are their lines'.
    void stop();

    // The window as the gauges drew it last, in its own pixels.
    Frame picture() const;
    // Where the module of a line's name is: the gauges folder's, or the
    // other folder's where the gauges folder lacks it.
    std::string module_path(const std::string& module) const;
    int width() const { return background_.width; }
    int height() const { return background_.height; }
    const PanelConfig& config() const { return *config_; }
    // The window section, or null for a module alone.
    const PanelWindow* window() const { return window_; }
    const PanelUnits& units() const { return units_; }
    // Every gauge line in order, placed.
    std::vector<const PlacedGauge*> gauges() const;

    // The windows the gauges' clicks toggle, as learned so far.
    std::set<uint32_t> toggled() const;
    // The named variables the running gauges have looked up, each once, in
    // the order of the gauge lines and their lookups.
    std::vector<std::string> named_variables_used() const;
    // Those of them the panel.cfg has a section for (other than this one),
    // each with that section's background, by ident.
    struct ShownWindow {
        uint32_t ident;
        Frame background;
        std::optional<int> position; // its section's screen_position()
    };
    std::vector<ShownWindow> toggled_windows() const;

    std::vector<LineProblem> problems() const;
    // "panel.cfg:12: holdlamp!Tarvo Fly Holding: why"
    std::string describe(const LineProblem& problem) const;
    // The worst exit code of the problems, 0 for none.
    int problem_code() const;
    // What the simulator would show otherwise than the panel.cfg means.
    std::vector<std::string> warnings() const;

    // Whether the gauges' calls are kept for take_calls() (by default they
    // are not: a session may run for long).
    void keep_calls(bool keep);
    // The calls the gauges made since the last time, as trace prints them.
    std::vector<std::string> take_calls();

    // The window's gauge lines as `next` (the same file, edited) has them:
    // each line keeps the running gauge of a line of the same module and
    // gauge, a new line's gauge is loaded (a mirror, or another gauge of a
    // module loaded already, as at the start), and a removed line's gauge
    // is stopped, unless another line shows it. The background follows the
    // window's file= and size_mm=.
    void apply(PanelConfig next);
    // Gauge `index` (of gauges()) shown at `place` until the next apply: a
    // designer's drag on its way.
    void preview(size_t index, const GaugePlacement& place);
    // The gauges a module of the gauges folder holds, by name: from its
    // instance when it runs, or loaded for the asking. Throws HostError.
    std::vector<std::string> module_gauges(const std::string& module) const;
    // A gauge of the gauges folder as it draws itself: the picture of a line
    // that shows it, or its three first frames in a world of its own (as
    // render draws it, silenced). None for a gauge of a module running here
    // under another line (it would share that module's state), before a
    // line of it has drawn, or for one that cannot run.
    std::optional<Frame> gauge_picture(const std::string& module, const std::string& gauge) const;
    const std::string& gauges_folder() const { return source_.gauges_dir; }

  private:
    struct RunningGauge;
    void load_module_alone(const PanelSource& source);
    struct ProbedLine {
        std::set<uint32_t> toggles;
        std::optional<HostError> failure;
    };
    std::map<int, ProbedLine> probe_lines() const;
    std::unique_ptr<RunningGauge> place(const PanelGaugeLine& line,
                                        const std::map<int, ProbedLine>& probed) const;
    void release(std::unique_ptr<RunningGauge> gauge,
                 const std::vector<std::unique_ptr<RunningGauge>>& kept);
    void read_background();
    RunningGauge& source_of(RunningGauge& gauge) const;
    // Marks the worker's step with the gauge's line, for a gauge of a line.
    void mark_line(const RunningGauge& gauge, std::optional<WorkerStepContext>& step) const;
    void fail(RunningGauge& gauge, const std::string& reason, int exit_code);

    SimulatedWorld& world_;
    PanelSource source_;
    Toggles toggles_;
    std::shared_ptr<const PanelConfig> config_ = std::make_shared<const PanelConfig>();
    const PanelWindow* window_ = nullptr;
    Frame background_;
    PanelUnits units_{1.0};
    std::vector<std::unique_ptr<RunningGauge>> gauges_;
    bool keep_calls_ = false;
    bool stopped_ = false;
};

} // namespace host
