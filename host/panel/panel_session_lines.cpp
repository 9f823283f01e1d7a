// PanelSession: the window's lines placed and their gauges loaded, at the
// start and again after each edit of the file.
#include <windows.h>

#include <deque>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "drawing/overlays.h"
#include "panel/loaded_modules.h"
#include "panel/running_gauge.h"

namespace host {

namespace {

// Lines of one gauge of one module show one instance of it.
std::pair<std::string, std::string> gauge_of(const PanelGaugeLine& line) {
    // The module is a file name, for which Windows ignores case, while the gauge's name is
    // compared as written: HoldLamp!Fly and holdlamp!Fly are one gauge, holdlamp!fly is another.
    return {lower_case(line.module), line.gauge};
}

bool same_module(const PanelGaugeLine& a, const PanelGaugeLine& b) {
    return _stricmp(a.module.c_str(), b.module.c_str()) == 0;
}

} // namespace

// Only a path that does not exist falls through to the other folder; a directory of that name in
// the first one is still the answer. When both lack the module, the path returned is the other
// folder's.
std::string PanelSession::module_path(const std::string& module) const {
    std::string path = module_file(source_.gauges_dir, module);
    if (!source_.other_gauges_dir.empty() && path_kind(path) == PathKind::missing)
        return module_file(source_.other_gauges_dir, module);
    return path;
}

// A bitmap named by file= wins over size_mm=. Without one, the size in millimetres is taken as the
// size in pixels, one for one.
Frame window_background(const std::string& config, const PanelWindow& w,
                        std::map<std::string, Frame>* read) {
    if (!w.file.empty()) {
        try {
            std::string path = background_file(config, w);
            if (!read)
                return read_picture(path);
            // Lower case, so that two spellings of one path share a picture. The entry goes in
            // empty before the file is read.
            auto [at, fresh] = read->try_emplace(lower_case(path));
            if (fresh) {
                try {
                    at->second = read_picture(path);
                } catch (...) {
                    // Without this the empty entry would stay, and the next session would take it
                    // for a picture already read.
                    read->erase(at);
                    throw;
                }
            }
            return at->second;
        } catch (const HostError& e) {
            // Keeps the error's code and puts the line of file= in front of its text.
            throw HostError(e.code(), config + ":" + std::to_string(w.file_line) + ": " + e.what());
        }
    }
    if (!w.size_mm_width)
        throw bad_input(config + ": [" + w.section + "] has neither file= nor size_mm=");
    // A lone width makes a square: size_mm=400 gives 400 x 400.
    int width = *w.size_mm_width, height = w.size_mm_height.value_or(width);
    if (width > max_picture_side || height > max_picture_side)
        throw bad_input(config + ": [" + w.section +
                        "] has no file=, and its size_mm=" + std::to_string(width) + "," +
                        std::to_string(height) + " would make a picture larger than the " +
                        std::to_string(max_picture_side) + " pixels a side panelhost draws");
    return Frame(width, height, panel_colour);
}

// The order matters: place() needs config_, units_ and the entries before it. A module alone
// returns early, with window_ null and config_ still the empty default.
PanelSession::PanelSession(const PanelSource& source, SimulatedWorld& world, Toggles toggles)
    : world_(world), source_(source), toggles_(toggles) {
    if (!source.is_panel()) {
        load_module_alone(source);
        return;
    }
    config_ = source.read ? source.read
                          : std::make_shared<const PanelConfig>(read_panel_config(source.config));
    window_ = &find_window(*config_, source.window, source.ident);
    if (!source.malformed_lines_are_warnings)
        require_well_formed(*window_);
    read_background();
    std::map<int, ProbedLine> probed;
    if (toggles == Toggles::learned_first)
        probed = probe_lines();
    // Each entry is in the list before the next line is placed, which is how a second line of the
    // same gauge finds the first one to mirror.
    for (const PanelGaugeLine& line : window_->gauges)
        gauges_.push_back(place(line, probed));
}

// The background comes first because the units are worked out from its width. If reading it
// throws, both keep their old values, and apply() relies on that.
void PanelSession::read_background() {
    background_ = window_background(config_->path, *window_, source_.backgrounds);
    units_ = units_of(*window_, background_.width);
}

// Each module is clicked before any is loaded for good: a process holds one
// instance of a module, and the gauges run on from the start.
std::map<int, PanelSession::ProbedLine> PanelSession::probe_lines() const {
    std::map<int, ProbedLine> probed;
    // Points at values inside probed, which holds because a std::map does not move its elements
    // when others are added.
    std::map<std::pair<std::string, std::string>, const ProbedLine*> by_gauge;
    for (const PanelGaugeLine& line : window_->gauges) {
        std::string module = module_path(line.module);
        if (failed_line(line, source_.failed_lines, *config_) ||
            path_kind(module) != PathKind::regular)
            continue; // placing it says why
        ProbedLine& p = probed[line.line];
        // A second line of the same gauge copies the first one's result, its failure included, and
        // the module is not loaded and clicked again.
        auto [known, fresh] = by_gauge.emplace(gauge_of(line), &p);
        if (!fresh) {
            p = *known->second;
            continue;
        }
        WorkerStepContext context(line_context(config_->path, line), line.line);
        try {
            p.toggles = windows_toggled(module, line.gauge);
        } catch (const HostError& e) {
            // Kept instead of thrown, so the remaining lines are still probed; place() throws it
            // again for this line.
            p.failure = e;
        }
    }
    return probed;
}

// Nothing is caught here, so a module that cannot load or start fails the constructor: there are
// no other lines to go on with. The entry's line stays null, which other code tests for.
void PanelSession::load_module_alone(const PanelSource& source) {
    auto g = std::make_unique<RunningGauge>();
    g->module_path = source.module;
    g->host = std::make_unique<PanelHost>(world_);
    g->host->log().keep_records(keep_calls_);
    g->host->load(source.module, source.gauge);
    g->host->start();
    PlacedGauge& p = g->placed;
    p.label = file_name_of(source.module);
    p.width = p.own_width = g->host->gauge_width();
    p.height = p.own_height = g->host->gauge_height();
    p.picture = g->host->picture();
    for (const MouseRect* a : g->host->mouse().areas())
        p.areas.push_back(*a);
    background_ = Frame(p.width, p.height, panel_colour);
    gauges_.push_back(std::move(g));
}

// A line ends up in one of three ways: as a mirror of a running gauge, as another gauge beside a
// running instance of its module, or with a module loaded for it. A HostError on any of these ends
// as the entry's failure and not as an exception, so the list keeps one entry a line.
std::unique_ptr<PanelSession::RunningGauge>
PanelSession::place(const PanelGaugeLine& line, const std::map<int, ProbedLine>& probed) const {
    auto g = std::make_unique<RunningGauge>();
    PlacedGauge& p = g->placed;
    p.line = &line;
    p.label = excerpt(line.module) + "!" + excerpt(line.gauge);
    g->module_path = module_path(line.module);
    WorkerStepContext context(line_context(config_->path, line), line.line);
    try {
        // Located before anything can fail to load, so that the placeholder of a failed line has
        // its place.
        locate(p, line.placement(), units_);
        // Tested before any load, so a line already known to have ended a worker does not do so
        // again.
        if (auto failure = failed_line(line, source_.failed_lines, *config_))
            throw gauge_fault(*failure);
        if (auto probe = probed.find(line.line); probe != probed.end()) {
            if (probe->second.failure)
                throw *probe->second.failure;
            p.toggles = probe->second.toggles;
        }
        // A process holds one instance of a module: another line of a gauge
        // shows the one that runs, and another gauge of the module runs
        // from the same instance.
        const PanelHost* instance = nullptr;
        // Does not stop at the first instance, since a later entry may hold the very gauge wanted.
        // Entries without a host are passed over, so a mirror points at an owner; slots are null
        // while apply() is still filling the list.
        for (const auto& other : gauges_)
            if (other && other->host && same_module(*other->placed.line, line)) {
                instance = other->host.get();
                if (other->placed.line->gauge == line.gauge && !g->mirrors)
                    g->mirrors = other.get();
            }
        if (instance && !g->mirrors) {
            g->host = std::make_unique<PanelHost>(world_);
            g->host->log().keep_records(keep_calls_);
            g->host->load_beside(*instance, line.gauge);
            g->host->start();
        } else if (!g->mirrors) {
            if (PathKind kind = path_kind(g->module_path); kind == PathKind::missing)
                throw bad_input("no " + excerpt(line.module) + ".gau in " + source_.gauges_dir);
            else if (kind != PathKind::regular)
                throw bad_input(g->module_path + ": " + path_kind_words(kind) +
                                ", not a gauge module");
            // apply() passes no probes, so the clicking is done here, ahead of the load below.
            if (toggles_ == Toggles::learned_first && probed.empty())
                p.toggles = windows_toggled(g->module_path, line.gauge); // a line added since
            g->host = std::make_unique<PanelHost>(world_);
            g->host->log().keep_records(keep_calls_);
            if (source_.modules)
                g->host->load_beside(source_.modules->instance(g->module_path), line.gauge);
            else
                g->host->load(g->module_path, line.gauge);
            // Noted only where the image was not yet in use by a line of this window; gauges
            // loaded beside another share it.
            note_module_of_line(g->host->image().base(), g->host->image().size(), line.line);
            g->host->start();
        }
        PanelHost& h = g->mirrors ? *g->mirrors->host : *g->host;
        if (g->mirrors)
            p.toggles = g->mirrors->placed.toggles;
        p.picture = h.picture();
        for (const MouseRect* a : h.mouse().areas())
            p.areas.push_back(*a);
        p.own_width = h.gauge_width();
        p.own_height = h.gauge_height();
        // Located again because the gauge's own size is known only now.
        locate(p, line.placement(), units_);
    } catch (const HostError& e) {
        p.failure = e.what();
        p.exit_code = e.exit_code();
        // With neither a mirror nor a host, the entry is passed over by frames, clicks and copied
        // pictures.
        g->mirrors = nullptr;
        g->host.reset(); // a gauge that failed to start is not shown, nor run
    }
    return g;
}

// A line gone: its gauge goes on in a line that shows it, or stops.
void PanelSession::release(std::unique_ptr<RunningGauge> gone,
                           const std::vector<std::unique_ptr<RunningGauge>>& kept) {
    // The first kept mirror takes the host and the others are pointed at it. If lines B and C
    // mirror A and A goes, B owns the host and C mirrors B, and the gauge runs on without a
    // restart.
    RunningGauge* heir = nullptr;
    for (const auto& g : kept)
        if (g && g->mirrors == gone.get()) {
            if (!heir) {
                heir = g.get();
                heir->host = std::move(gone->host);
                heir->mirrors = nullptr;
            } else {
                g->mirrors = heir;
            }
        }
    // True when an heir took the host, and when the line gone was itself a mirror.
    if (!gone->host)
        return;
    std::optional<WorkerStepContext> step;
    mark_line(*gone, step);
    try {
        if (gone->runs())
            gone->host->stop();
    } catch (const HostError&) {
        // Its line is gone: so is what it would have shown.
    }
}

// Sorts the old entries into a pool by gauge, swaps in the new config, gives each new line an old
// entry of the same gauge, releases what is left over and loads what is still empty.
void PanelSession::apply(PanelConfig next) {
    if (!window_)
        return;
    const PanelWindow* window = next.window_numbered(window_->number);
    // Thrown before anything has changed, so the session runs on as it was.
    if (!window)
        throw bad_input(next.path + ": the edit leaves no [" + window_->section + "] section");
    // Worked out while window_ still points at the old section.
    bool same_background = window->file == window_->file &&
                           window->size_mm_width == window_->size_mm_width &&
                           window->size_mm_height == window_->size_mm_height;
    // A queue for each gauge, as several lines can show the same one. They are matched in order:
    // of two old lines and one new one, the first is kept and the second is released.
    std::map<std::pair<std::string, std::string>, std::deque<std::unique_ptr<RunningGauge>>> pool;
    for (auto& g : gauges_)
        pool[gauge_of(*g->placed.line)].push_back(std::move(g));
    auto old = config_; // the lines gone point into it until they are released
    config_ = std::make_shared<const PanelConfig>(std::move(next));
    window_ = config_->window_numbered(window->number);
    if (!same_background) {
        try {
            read_background();
        } catch (const HostError&) {
            // The old background stays until the file gives one again.
        }
    }
    gauges_.clear();
    // One slot for each new line, at the line's own index; a slot still null after the matching is
    // a line to load.
    gauges_.resize(window_->gauges.size());
    for (size_t i = 0; i < gauges_.size(); ++i) {
        auto& same = pool[gauge_of(window_->gauges[i])];
        if (same.empty())
            continue;
        gauges_[i] = std::move(same.front());
        same.pop_front();
        PlacedGauge& p = gauges_[i]->placed;
        // The entry pointed into the old config, which goes when this function returns.
        p.line = &window_->gauges[i];
        try {
            locate(p, p.line->placement(), units_);
        } catch (const HostError& e) {
            fail(*gauges_[i], e.what(), e.exit_code());
        }
    }
    // Before the loading below, so that hosts are handed over or stopped first and place() finds
    // only those that stay.
    for (auto& [gauge, gone] : pool)
        for (auto& g : gone)
            release(std::move(g), gauges_);
    // In order, so that of two new lines of one gauge the second mirrors the first.
    for (size_t i = 0; i < gauges_.size(); ++i)
        if (!gauges_[i])
            gauges_[i] = place(window_->gauges[i], {});
}

// A running instance is asked first, which avoids a second load. Otherwise a host without the
// session's world is loaded just for the names and goes on return.
std::vector<std::string> PanelSession::module_gauges(const std::string& module) const {
    for (const auto& g : gauges_)
        if (g->host && _stricmp(g->placed.line->module.c_str(), module.c_str()) == 0)
            return g->host->gauge_names();
    PanelHost probe;
    probe.log().keep_records(false);
    probe.load(module_path(module));
    return probe.gauge_names();
}

std::optional<Frame> PanelSession::gauge_picture(const std::string& module,
                                                 const std::string& gauge) const {
    // Set when the module runs here but no line of it can give this gauge's picture; the load
    // below is then left out.
    bool running = false;
    for (const auto& g : gauges_)
        if (g->host && _stricmp(g->placed.line->module.c_str(), module.c_str()) == 0) {
            if (g->placed.line->gauge == gauge && g->placed.drawn() && g->host->picture().width)
                return g->host->picture();
            running = true;
        }
    if (running)
        return std::nullopt;
    try {
        PanelHost probe;
        probe.log().keep_records(false);
        // Set before the load, so that nothing the gauge does from then on is heard.
        probe.silence_direct_sound(true);
        probe.load(module_path(module), gauge);
        probe.run_frames(3);
        Frame picture = probe.picture();
        probe.stop();
        return picture;
    } catch (const HostError&) {
        return std::nullopt;
    }
}

// Moves only the placed entry and not the config, so the next apply() puts it back where the file
// says. An index out of range or a module alone is ignored; a HostError from locate() reaches the
// caller.
void PanelSession::preview(size_t index, const GaugePlacement& place) {
    if (index < gauges_.size() && window_)
        locate(gauges_[index]->placed, place, units_);
}

} // namespace host
