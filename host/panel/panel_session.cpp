/*
 * Runs the gauges of a window side by side and gathers what they draw, call and toggle. An entry
 * either owns a host or mirrors the entry that does: frames and clicks go to the owner, and
 * mirrors get copies of its results. A HostError from a frame, a click or the stop is written on
 * the entry by fail(), and picture() and problems() read it from there while the other gauges go
 * on. The hosts share one world, so click() compares its state before and after to tell what
 * changed. stop() drops the hosts, so calls and named variables have to be read before it.
 */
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
#include "panel/running_gauge.h"

namespace host {

namespace {

std::map<uint32_t, int> toggle_counts(const SimulatedWorld& world) {
    std::map<uint32_t, int> counts;
    for (uint32_t window : world.windows.touched())
        counts[window] = world.windows.toggles(window);
    return counts;
}

} // namespace

// An exception that leaves a destructor ends the process, so a HostError may not get past here.
// After an explicit stop() the call returns at once.
PanelSession::~PanelSession() {
    try {
        stop();
    } catch (const HostError&) {
        // Faults at the end are the gauges'; the session is over.
    }
}

// The caller holds the optional, so the mark lasts to the end of the caller's scope and covers the
// host call that follows. A module alone has no line and gets no mark.
void PanelSession::mark_line(const RunningGauge& g, std::optional<WorkerStepContext>& step) const {
    if (g.placed.line)
        step.emplace(line_context(config_->path, *g.placed.line), g.placed.line->line);
}

// One step is enough: a mirror points straight at the entry that owns the host, not at another
// mirror.
PanelSession::RunningGauge& PanelSession::source_of(RunningGauge& g) const {
    return g.mirrors ? *g.mirrors : g;
}

// Mirrors that have failed already keep their own reason; only those still drawn take this one.
void PanelSession::fail(RunningGauge& g, const std::string& reason, int exit_code) {
    g.placed.failure = reason;
    g.placed.exit_code = exit_code;
    // Each line that shows it fails with it.
    for (auto& other : gauges_)
        if (other && other->mirrors == &g && other->placed.drawn()) {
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
        // A second pass, because after an edit a mirror can stand before its owner in the list;
        // copied in the first pass, it would show the frame before.
        for (auto& g : gauges_)
            if (g->mirrors && g->placed.drawn())
                g->placed.picture = g->mirrors->placed.picture;
    }
}

// The place and the point come from the entry that was hit, but the click goes to the host of its
// source, so a click on a mirror acts on the shared instance.
ClickOutcome PanelSession::click(int x, int y) {
    ClickOutcome outcome;
    if (std::optional<size_t> hit = topmost_at(gauges(), x, y, Hit::click_area)) {
        auto g = gauges_.begin() + long(*hit);
        (*g)->placed.area_at(x, y, outcome.x, outcome.y);
        // Points into the session's entry, so the outcome must not be used after that entry is
        // gone.
        outcome.gauge = &(*g)->placed;
        RunningGauge& target = source_of(**g);
        if (!target.runs()) {
            outcome.not_run = "it runs no more";
            return outcome;
        }
        std::optional<WorkerStepContext> step;
        mark_line(target, step);
        // Both snapshots have to be taken before the click, as the world keeps totals and values
        // but not who changed them.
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
        // Runs after a fault too, so the calls made up to it are reported. Starting at
        // calls_before leaves out records kept from earlier frames.
        for (size_t i = calls_before; i < log.records().size(); ++i)
            if (log.records()[i].kind == CallRecord::Kind::service ||
                log.records()[i].kind == CallRecord::Kind::platform)
                outcome.calls.push_back(log.records()[i].name);
        // Kept records stay for take_calls(); when the session keeps none, those forced on for
        // this click are dropped again.
        log.keep_records(keep_calls_);
        if (!keep_calls_)
            log.clear();
        // Compares counts and not open states, so a window toggled twice by one click, say from 3
        // to 5, is still listed. A window first touched by this click has no earlier count, and
        // operator[] gives 0 for it.
        for (const auto& [window, count] : toggle_counts(world_))
            if (count != toggles_before[window])
                outcome.windows.push_back({window, world_.windows.open(window)});
        // A write that leaves the value as it was does not show up here.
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
    std::optional<size_t> hit = topmost_at(gauges(), x, y, Hit::click_area);
    if (!hit)
        return std::nullopt;
    int gx = 0, gy = 0;
    // The result is used without a test because topmost_at() was asked for a click area at this
    // same point.
    return gauges_[*hit]->placed.area_at(x, y, gx, gy)->cursor;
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
    // Mirrors have no host to click, so they take their owner's set once all owners are done.
    for (auto& g : gauges_)
        if (g->mirrors)
            g->placed.toggles = g->mirrors->placed.toggles;
}

void PanelSession::stop() {
    if (stopped_)
        return;
    // Set before the work, so a later call does not start on the hosts again.
    stopped_ = true;
    for (auto& g : gauges_) {
        if (!g->host)
            continue;
        std::optional<WorkerStepContext> step;
        mark_line(*g, step);
        try {
            // A gauge that has failed is not asked to stop, only unloaded.
            if (g->runs())
                g->host->stop();
            g->host.reset();
        } catch (const HostError& e) {
            // A line that failed earlier keeps its first reason.
            if (g->placed.drawn())
                fail(*g, e.what(), e.exit_code());
            g->host.reset();
        }
    }
}

Frame PanelSession::picture() const {
    Frame window = background_;
    // Painted in list order, so a later line covers an earlier one.
    for (const auto& g : gauges_) {
        const PlacedGauge& p = g->placed;
        if (p.drawn()) {
            // Nothing to show before the gauge's first frame.
            if (p.picture.width > 0 && p.picture.height > 0)
                paint(window, scaled(p.picture, p.width, p.height), p.x, p.y);
            continue;
        }
        // Sides of 0 or less are raised to 1, so a line that failed without a size still gets a
        // placeholder.
        draw_placeholder(window, p.x, p.y, std::max(1, p.width), std::max(1, p.height),
                         p.line ? p.line->module : p.label);
    }
    return window;
}

// Position i here is position i of gauges_; click(), cursor_at() and preview() rely on that.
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

std::vector<std::string> PanelSession::named_variables_used() const {
    std::vector<std::string> names;
    for (const auto& g : gauges_)
        if (g->host)
            for (const NamedVariableUse& use : g->host->named_variable_uses())
                if (std::find(names.begin(), names.end(), use.name) == names.end())
                    names.push_back(use.name);
    return names;
}

// The windows come in ident order, as the set is sorted. No background cache is passed, so each
// call reads the bitmaps anew.
std::vector<PanelSession::ShownWindow> PanelSession::toggled_windows() const {
    std::vector<ShownWindow> shown;
    for (uint32_t ident : toggled()) {
        const PanelWindow* section = config_->window_with_ident(int(ident));
        if (!section || section == window_)
            continue; // the lint says so
        try {
            shown.push_back(
                {ident, window_background(config_->path, *section), section->screen_position()});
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
    return (p.line ? config_->path + ":" + std::to_string(p.line) + ": " : "") + p.label + ": " +
           p.reason;
}

int PanelSession::problem_code() const {
    int code = 0;
    for (const LineProblem& p : problems())
        code = std::max(code, p.exit_code);
    return code;
}

std::vector<std::string> PanelSession::warnings() const {
    // The lint reads the line of every gauge, and a module alone has none.
    if (!window_)
        return {};
    std::vector<std::string> warnings = lint_panel_file(*config_);
    for (std::string& w :
         lint_panel_window(*config_, *window_, gauges(), background_.width, background_.height))
        warnings.push_back(std::move(w));
    return warnings;
}

void PanelSession::keep_calls(bool keep) {
    // Remembered as well as applied, so that hosts loaded by a later edit start with it and
    // click() can return to it.
    keep_calls_ = keep;
    for (auto& g : gauges_)
        if (g->host)
            g->host->log().keep_records(keep);
}

// Calls come grouped by gauge in list order, not in the order of time across gauges. A mirror has
// no host, so shared calls appear once.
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
