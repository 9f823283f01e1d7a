#include "panel/panel_session.h"

#include <windows.h>

#include <algorithm>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/output_file.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "drawing/overlays.h"
#include "panel/panel_lint.h"

namespace host {

namespace {

std::map<uint32_t, int> toggle_counts(const SimulatedWorld& world) {
    std::map<uint32_t, int> counts;
    for (uint32_t window : world.windows.touched())
        counts[window] = world.windows.toggles(window);
    return counts;
}

} // namespace

// A gauge line running: its host, or the line before it whose gauge it
// shows (a process holds one instance of a module), or neither when it
// failed.
struct PanelSession::RunningGauge {
    PlacedGauge placed;
    std::unique_ptr<PanelHost> host;
    RunningGauge* mirrors = nullptr;
    std::string module_path;

    bool runs() const { return host && placed.drawn(); }
};

Frame window_background(const std::string& config, const PanelWindow& w) {
    std::string config_dir = folder_of(config);
    if (!w.file.empty()) {
        try {
            return read_picture(config_dir + "/" + w.file);
        } catch (const HostError& e) {
            throw HostError(e.code(), config + ":" + std::to_string(w.file_line) + ": " + e.what());
        }
    }
    if (!w.size_mm_width)
        throw bad_input(config + ": [" + w.section + "] has neither file= nor size_mm=");
    int width = *w.size_mm_width, height = w.size_mm_height.value_or(width);
    if (width > max_picture_side || height > max_picture_side)
        throw bad_input(config + ": [" + w.section +
                        "] has no file=, and its size_mm=" + std::to_string(width) + "," +
                        std::to_string(height) + " would make a picture larger than the " +
                        std::to_string(max_picture_side) + " pixels a side panelhost draws");
    return Frame(width, height, panel_colour);
}

PanelSession::PanelSession(const PanelSource& source, SimulatedWorld& world, Toggles toggles)
    : world_(world) {
    if (!source.is_panel()) {
        load_module_alone(source);
        return;
    }
    config_ = read_panel_config(source.config);
    window_ = &find_window(config_, source.window, source.ident);
    if (!source.malformed_lines_are_warnings)
        require_well_formed(*window_);
    background_ = window_background(source.config, *window_);
    units_ = PanelUnits(window_->size_mm_width ? double(background_.width) / *window_->size_mm_width
                                               : 1.0);
    saved_lines_ = window_->gauges;
    std::map<int, ProbedLine> probed;
    if (toggles == Toggles::learned_first)
        probed = probe_lines(source);
    for (const PanelGaugeLine& line : window_->gauges)
        place(line, source, probed);
}

// Each module is clicked before any is loaded for good: a process holds one
// instance of a module, and the gauges run on from the start.
std::map<int, PanelSession::ProbedLine> PanelSession::probe_lines(const PanelSource& source) const {
    std::map<int, ProbedLine> probed;
    std::map<std::pair<std::string, std::string>, const ProbedLine*> by_gauge;
    for (const PanelGaugeLine& line : window_->gauges) {
        std::string module = source.gauges_dir + "/" + line.module + ".gau";
        if (failed_line(line, source.failed_lines) ||
            GetFileAttributesA(module.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue; // placing it says why
        ProbedLine& p = probed[line.line];
        auto [known, fresh] = by_gauge.emplace(std::pair{lower_case(line.module), line.gauge}, &p);
        if (!fresh) {
            p = *known->second;
            continue;
        }
        WorkerStepContext context(line_context(config_.path, line), line.line);
        try {
            p.toggles = windows_toggled(module, line.gauge);
        } catch (const HostError& e) {
            p.failure = e;
        }
    }
    return probed;
}

PanelSession::~PanelSession() {
    try {
        stop();
    } catch (const HostError&) {
        // Faults at the end are the gauges'; the session is over.
    }
}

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

void PanelSession::place(const PanelGaugeLine& line, const PanelSource& source,
                         const std::map<int, ProbedLine>& probed) {
    auto g = std::make_unique<RunningGauge>();
    PlacedGauge& p = g->placed;
    p.line = &line;
    p.label = excerpt(line.module) + "!" + excerpt(line.gauge);
    g->module_path = source.gauges_dir + "/" + line.module + ".gau";
    WorkerStepContext context(line_context(config_.path, line), line.line);
    try {
        p.x = units_.pixels(line.x);
        p.y = units_.pixels(line.y);
        if (const std::string* failure = failed_line(line, source.failed_lines))
            throw gauge_fault(*failure);
        if (auto probe = probed.find(line.line); probe != probed.end()) {
            if (probe->second.failure)
                throw *probe->second.failure;
            p.toggles = probe->second.toggles;
        }
        // A process holds one instance of a module: a later line of a gauge
        // shows the first line's, and another gauge of the module runs
        // from the same instance.
        const PanelHost* instance = nullptr;
        for (const auto& before : gauges_)
            if (before->host &&
                _stricmp(before->placed.line->module.c_str(), line.module.c_str()) == 0) {
                instance = before->host.get();
                if (before->placed.line->gauge == line.gauge && !g->mirrors)
                    g->mirrors = before.get();
            }
        if (instance && !g->mirrors) {
            g->host = std::make_unique<PanelHost>(world_);
            g->host->log().keep_records(keep_calls_);
            g->host->load_beside(*instance, line.gauge);
            g->host->start();
        } else if (!g->mirrors) {
            if (GetFileAttributesA(g->module_path.c_str()) == INVALID_FILE_ATTRIBUTES)
                throw bad_input("no " + excerpt(line.module) + ".gau in " + source.gauges_dir);
            g->host = std::make_unique<PanelHost>(world_);
            g->host->log().keep_records(keep_calls_);
            g->host->load(g->module_path, line.gauge);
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
        std::tie(p.width, p.height) = placed_size(line, units_, p.own_width, p.own_height);
    } catch (const HostError& e) {
        p.failure = e.what();
        p.exit_code = e.exit_code();
        g->mirrors = nullptr;
        g->host.reset(); // a gauge that failed to start is not shown, nor run
    }
    gauges_.push_back(std::move(g));
}

void PanelSession::mark_line(const RunningGauge& g, std::optional<WorkerStepContext>& step) const {
    if (g.placed.line)
        step.emplace(line_context(config_.path, *g.placed.line), g.placed.line->line);
}

PanelSession::RunningGauge& PanelSession::source_of(RunningGauge& g) const {
    return g.mirrors ? *g.mirrors : g;
}

void PanelSession::fail(RunningGauge& g, const std::string& reason, int exit_code) {
    g.placed.failure = reason;
    g.placed.exit_code = exit_code;
    // Each line that shows it fails with it.
    for (auto& other : gauges_)
        if (other->mirrors == &g && other->placed.drawn()) {
            other->placed.failure = "its gauge runs no more: line " +
                                    std::to_string(g.placed.line->line) + " shows it and failed";
            other->placed.exit_code = exit_code;
        }
}

void PanelSession::run_frames(int count) {
    for (int frame = 0; frame < count; ++frame) {
        for (auto& g : gauges_) {
            if (!g->runs())
                continue;
            std::optional<WorkerStepContext> step;
            mark_line(*g, step);
            try {
                g->host->run_frames(1);
            } catch (const HostError& e) {
                fail(*g, e.what(), e.exit_code());
                continue;
            }
            g->placed.picture = g->host->picture();
        }
        for (auto& g : gauges_)
            if (g->mirrors && g->placed.drawn())
                g->placed.picture = g->mirrors->placed.picture;
    }
}

ClickOutcome PanelSession::click(int x, int y) {
    ClickOutcome outcome;
    for (auto g = gauges_.rbegin(); g != gauges_.rend(); ++g) {
        if (!(*g)->placed.area_at(x, y, outcome.x, outcome.y))
            continue;
        outcome.gauge = &(*g)->placed;
        RunningGauge& target = source_of(**g);
        if (!target.runs()) {
            outcome.not_run = "it runs no more";
            return outcome;
        }
        std::optional<WorkerStepContext> step;
        mark_line(target, step);
        auto toggles_before = toggle_counts(world_);
        auto named_before = world_.named.snapshot();
        CallLog& log = target.host->log();
        size_t calls_before = log.records().size();
        log.keep_records(true); // what the click called is part of its outcome
        try {
            outcome.answer = target.host->click(outcome.x, outcome.y);
        } catch (const HostError& e) {
            outcome.fault = e.what();
            fail(target, e.what(), e.exit_code());
        }
        for (size_t i = calls_before; i < log.records().size(); ++i)
            if (log.records()[i].kind == CallRecord::Kind::service ||
                log.records()[i].kind == CallRecord::Kind::platform)
                outcome.calls.push_back(log.records()[i].name);
        log.keep_records(keep_calls_);
        if (!keep_calls_)
            log.clear();
        for (const auto& [window, count] : toggle_counts(world_))
            if (count != toggles_before[window])
                outcome.windows.push_back({window, world_.windows.open(window)});
        for (const auto& [name, value] : world_.named.snapshot()) {
            auto before = named_before.find(name);
            if (before == named_before.end())
                outcome.named.push_back({name, std::nullopt, value});
            else if (before->second != value)
                outcome.named.push_back({name, before->second, value});
        }
        return outcome;
    }
    return outcome;
}

std::optional<int> PanelSession::cursor_at(int x, int y) const {
    for (auto g = gauges_.rbegin(); g != gauges_.rend(); ++g) {
        int gx = 0, gy = 0;
        if (const MouseRect* a = (*g)->placed.area_at(x, y, gx, gy))
            return a->cursor;
    }
    return std::nullopt;
}

void PanelSession::learn_toggles_by_clicking() {
    for (auto& g : gauges_) {
        if (!g->runs() || g->placed.areas.empty())
            continue;
        std::optional<WorkerStepContext> step;
        mark_line(*g, step);
        try {
            g->placed.toggles = windows_toggled_by_clicks(*g->host);
        } catch (const HostError& e) {
            fail(*g, e.what(), e.exit_code());
        }
    }
    for (auto& g : gauges_)
        if (g->mirrors)
            g->placed.toggles = g->mirrors->placed.toggles;
}

void PanelSession::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    for (auto& g : gauges_) {
        if (!g->host)
            continue;
        std::optional<WorkerStepContext> step;
        mark_line(*g, step);
        try {
            if (g->runs())
                g->host->stop();
            g->host.reset();
        } catch (const HostError& e) {
            if (g->placed.drawn())
                fail(*g, e.what(), e.exit_code());
            g->host.reset();
        }
    }
}

Frame PanelSession::picture() const {
    Frame window = background_;
    for (const auto& g : gauges_) {
        const PlacedGauge& p = g->placed;
        if (p.drawn()) {
            // Nothing to show before the gauge's first frame.
            if (p.picture.width > 0 && p.picture.height > 0)
                paint(window, scaled(p.picture, p.width, p.height), p.x, p.y);
            continue;
        }
        auto [width, height] = placeholder_size(p, units_);
        draw_placeholder(window, p.x, p.y, width, height, p.line ? p.line->module : p.label);
    }
    return window;
}

std::vector<const PlacedGauge*> PanelSession::gauges() const {
    std::vector<const PlacedGauge*> placed;
    for (const auto& g : gauges_)
        placed.push_back(&g->placed);
    return placed;
}

std::set<uint32_t> PanelSession::toggled() const {
    std::set<uint32_t> toggled;
    for (const auto& g : gauges_)
        toggled.insert(g->placed.toggles.begin(), g->placed.toggles.end());
    return toggled;
}

std::vector<PanelSession::ShownWindow> PanelSession::toggled_windows() const {
    std::vector<ShownWindow> shown;
    for (uint32_t ident : toggled()) {
        const PanelWindow* section = config_.window_with_ident(int(ident));
        if (!section || section == window_)
            continue; // the lint says so
        try {
            shown.push_back({ident, window_background(config_.path, *section)});
        } catch (const HostError&) {
            // Not shown: this window is what runs.
        }
    }
    return shown;
}

std::vector<LineProblem> PanelSession::problems() const {
    std::vector<LineProblem> problems;
    for (const auto& g : gauges_)
        if (!g->placed.drawn())
            problems.push_back({g->placed.line ? g->placed.line->line : 0, g->placed.label,
                                g->placed.failure, g->placed.exit_code});
    return problems;
}

std::string PanelSession::describe(const LineProblem& p) const {
    return (p.line ? config_.path + ":" + std::to_string(p.line) + ": " : "") + p.label + ": " +
           p.reason;
}

int PanelSession::problem_code() const {
    int code = 0;
    for (const LineProblem& p : problems())
        code = std::max(code, p.exit_code);
    return code;
}

std::vector<std::string> PanelSession::warnings() const {
    if (!window_)
        return {};
    std::vector<std::string> warnings = lint_panel_file(config_);
    for (std::string& w :
         lint_panel_window(config_, *window_, gauges(), background_.width, background_.height))
        warnings.push_back(std::move(w));
    return warnings;
}

void PanelSession::keep_calls(bool keep) {
    keep_calls_ = keep;
    for (auto& g : gauges_)
        if (g->host)
            g->host->log().keep_records(keep);
}

void PanelSession::place_gauge(size_t index, int x, int y, std::optional<int> width,
                               std::optional<int> height) {
    if (!window_ || index >= gauges_.size())
        return;
    PanelGaugeLine& line = own_window().gauges[index];
    line.x = x;
    line.y = y;
    line.width = width;
    line.height = height;
    PlacedGauge& p = gauges_[index]->placed;
    p.x = units_.pixels(x);
    p.y = units_.pixels(y);
    if (p.own_width > 0 && p.own_height > 0)
        std::tie(p.width, p.height) = placed_size(line, units_, p.own_width, p.own_height);
}

std::vector<GaugePlacement> PanelSession::moved() const {
    std::vector<GaugePlacement> moved;
    if (!window_)
        return moved;
    for (size_t i = 0; i < window_->gauges.size(); ++i) {
        const PanelGaugeLine& now = window_->gauges[i];
        const PanelGaugeLine& was = saved_lines_[i];
        if (now.x != was.x || now.y != was.y || now.width != was.width || now.height != was.height)
            moved.push_back({now.line, now.x, now.y, now.width, now.height});
    }
    return moved;
}

PanelSession::Saved PanelSession::save_placements(bool even_if_changed) {
    std::vector<GaugePlacement> placements = moved();
    if (placements.empty())
        return Saved::nothing_moved;
    std::vector<uint8_t> on_disk =
        read_input_file(config_.path, largest_panel_config, "a panel.cfg");
    if (on_disk != config_.bytes && !even_if_changed)
        return Saved::changed_on_disk;
    std::vector<uint8_t> placed = with_placements(config_.bytes, placements);
    save_edited_input(config_.path, on_disk, placed, backup_path());
    config_.bytes = std::move(placed);
    saved_lines_ = window_->gauges;
    return Saved::saved;
}

std::vector<std::string> PanelSession::take_calls() {
    std::vector<std::string> calls;
    for (auto& g : gauges_) {
        if (!g->host)
            continue;
        for (const CallRecord& r : g->host->log().records())
            calls.push_back(g->host->log().format(r));
        g->host->log().clear();
    }
    return calls;
}

} // namespace host
