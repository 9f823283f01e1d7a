/*
 * Runs the gauges of one panel window, or a single module, and composes what they draw. The
 * constructor gives each gauge line an entry: its own host, a link to an earlier line with the
 * same module and gauge, or the reason it failed. After that frame() advances the running hosts
 * and takes their pictures, picture() paints them in line order, and click() and cursor_at()
 * search in reverse, so that the gauge painted last answers first. A gauge that faults keeps its
 * entry while the others run on, and problems() reports it.
 */
#include "live/live_panel.h"

#include <windows.h>

#include <algorithm>

#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "drawing/overlays.h"
#include "panel/panel_view.h"
#include "panel/placed_gauge.h"

namespace host {

namespace {

constexpr size_t calls_kept = 8;

// Takes either separator, the last one counting: "a\b/c.gau" gives "c.gau".
std::string file_name(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// A gauge line (or the module alone) live: its host, or the gauge before it
// that it mirrors (a process holds one instance of a module), or why it is
// neither.
struct LivePanel::LiveGauge {
    PlacedGauge placed;
    std::unique_ptr<PanelHost> host;
    // Points into another entry of gauges_, which holds its entries by unique_ptr, so the address
    // stays good while the list grows.
    LiveGauge* mirrors = nullptr;
    std::string fault; // a fault while it ran; it is driven no more
    int fault_code = 0;

    // False for a mirror, which has no host, and for a gauge that faulted, though that one keeps
    // its host and its last picture.
    bool live() const { return host && fault.empty(); }
};

std::vector<std::string> LiveSource::files() const {
    if (!is_panel())
        return {module};
    std::vector<std::string> files = {config};
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((gauges_dir + "/*.gau").c_str(), &found);
    // A folder that is missing or has no .gau file leaves the config alone in the list.
    if (search != INVALID_HANDLE_VALUE) {
        // FindFirstFileA has already filled in the first match, so it is used before the next is
        // asked for.
        do
            files.push_back(gauges_dir + "/" + found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return files;
}

std::string LiveSource::name() const {
    if (!is_panel())
        return file_name(module);
    return file_name(config) + (window ? " window " + std::to_string(*window)
                                       : " ident " + std::to_string(ident.value_or(0)));
}

LivePanel::LivePanel(const LiveSource& source, SimulatedWorld& world) : world_(world) {
    // A module alone has no line to report against, so its errors are not caught: one that cannot
    // load or start fails the whole construction.
    if (!source.is_panel()) {
        auto g = std::make_unique<LiveGauge>();
        g->host = std::make_unique<PanelHost>(world_);
        g->host->load(source.module, source.gauge);
        g->host->start();
        g->placed.label = file_name(source.module);
        g->placed.width = g->host->gauge_width();
        g->placed.height = g->host->gauge_height();
        g->placed.picture = g->host->picture();
        for (const MouseRect* a : g->host->mouse().areas())
            g->placed.areas.push_back(*a);
        background_ = Frame(g->placed.width, g->placed.height, panel_colour);
        gauges_.push_back(std::move(g));
        return;
    }
    // Kept as a member because the placed gauges hold pointers to its lines; it must not change
    // while they exist.
    config_ = read_panel_config(source.config);
    const PanelWindow& w = find_window(config_, source.window, source.ident);
    background_ = window_background(source.config, w);
    // Pixels of the background for each unit of the window's width: 800 pixels over 400 units give
    // 2.0. Without a width in the config it is 1.0.
    PanelUnits units(w.size_mm_width ? double(background_.width) / *w.size_mm_width : 1.0);
    for (const PanelGaugeLine& line : w.gauges)
        place(line, units, source);
    // place() collects these idents, so this has to come after all lines are placed.
    for (uint32_t ident : toggled_) {
        const PanelWindow* shown = config_.window_with_ident(int(ident));
        if (!shown || shown == &w)
            continue; // the lint says so
        try {
            toggled_windows_.push_back({ident, window_background(source.config, *shown)});
        } catch (const HostError&) {
            // Not shown: the panel's own window is what runs.
        }
    }
}

// Adds one entry for the line whether it works or not, since a HostError is caught and kept as
// text. One bad gauge so leaves the rest of the panel running, and gauges_ stays in the order of
// the lines.
void LivePanel::place(const PanelGaugeLine& line, const PanelUnits& units,
                      const LiveSource& source) {
    const std::string& gauges_dir = source.gauges_dir;
    auto g = std::make_unique<LiveGauge>();
    PlacedGauge& p = g->placed;
    p.line = &line;
    p.label = excerpt(line.module) + "!" + excerpt(line.gauge);
    // Lives until the function returns, so the loading, the start and the first picture all happen
    // under this line's name.
    WorkerStepContext context(line_context(config_.path, line), line.line);
    std::string module = gauges_dir + "/" + line.module + ".gau";
    try {
        // Placed before the module is touched, so that a gauge that fails to load still has a spot
        // for its placeholder.
        p.x = units.pixels(line.x);
        p.y = units.pixels(line.y);
        // A line listed as failed is not loaded again; the throw goes to the catch below and is
        // recorded like a new failure.
        if (const std::string* failure = failed_line(line, source.failed_lines))
            throw gauge_fault(*failure);
        // Only entries with a host of their own are considered, so a mirror points straight at a
        // running gauge and never at another mirror. Module names match in any case, as file names
        // do on Windows, but gauge names must match exactly.
        for (const auto& before : gauges_)
            if (before->host &&
                _stricmp(before->placed.line->module.c_str(), line.module.c_str()) == 0) {
                if (before->placed.line->gauge != line.gauge)
                    throw bad_input(module + " runs already, for " + before->placed.label +
                                    ", and a process holds one instance of a module");
                g->mirrors = before.get();
            }
        if (!g->mirrors) {
            if (GetFileAttributesA(module.c_str()) == INVALID_FILE_ATTRIBUTES)
                throw bad_input("no " + excerpt(line.module) + ".gau in " + gauges_dir);
            // Learned before the module is loaded for good: a process holds
            // one instance of it.
            for (uint32_t window : windows_toggled(module, line.gauge))
                toggled_.insert(window);
            g->host = std::make_unique<PanelHost>(world_);
            g->host->load(module, line.gauge);
            note_module_of_line(g->host->image().base(), g->host->image().size(), line.line);
            g->host->start();
        }
        PanelHost& h = g->mirrors ? *g->mirrors->host : *g->host;
        p.picture = h.picture();
        for (const MouseRect* a : h.mouse().areas())
            p.areas.push_back(*a);
        // Uses this line's own size, so a mirror may be shown larger or smaller than the gauge it
        // copies.
        std::tie(p.width, p.height) = placed_size(line, units, h.gauge_width(), h.gauge_height());
    } catch (const HostError& e) {
        p.failure = e.what();
        p.exit_code = e.exit_code();
        // Drops a host that may be half started. Without host or mirror the entry is passed over
        // by frame() and drawn as a placeholder.
        g->host.reset();
        g->mirrors = nullptr;
    }
    gauges_.push_back(std::move(g));
}

LivePanel::~LivePanel() {
    // Gauges that faulted are not called again, and mirrors have nothing to stop. The catch
    // matters: an exception leaving a destructor would end the process.
    for (auto& g : gauges_)
        if (g->live()) {
            try {
                g->host->stop();
            } catch (const HostError&) {
                // Faults at the end are the gauge's; the run is over.
            }
        }
}

// Moves the host's log into the short list of recent calls, the oldest falling out. Records are
// formatted before the log that holds them is emptied.
void LivePanel::keep_calls(PanelHost& host) {
    for (const CallRecord& r : host.log().records()) {
        recent_calls_.push_back(host.log().format(r));
        if (recent_calls_.size() > calls_kept)
            recent_calls_.pop_front();
    }
    host.log().clear();
}

void LivePanel::frame() {
    for (auto& g : gauges_) {
        if (!g->live())
            continue;
        // Optional because a module alone has no line to name; when there is one, it covers just
        // this gauge's turn.
        std::optional<WorkerStepContext> context;
        if (g->placed.line)
            context.emplace(line_context(config_.path, *g->placed.line), g->placed.line->line);
        try {
            g->host->run_frames(1);
        } catch (const HostError& e) {
            g->fault = e.what();
            g->fault_code = e.exit_code();
        }
        // Taken after a fault as well, so the panel goes on showing what the gauge last drew.
        g->placed.picture = g->host->picture();
        keep_calls(*g->host);
    }
    // A second pass, once every host has run, so that mirrors get the picture of this same frame.
    for (auto& g : gauges_)
        if (g->mirrors)
            g->placed.picture = g->mirrors->placed.picture;
}

Frame LivePanel::picture() const {
    Frame window = background_;
    for (const auto& g : gauges_) {
        const PlacedGauge& p = g->placed;
        const LiveGauge* source = g->mirrors ? g->mirrors : g.get();
        if (source->host) {
            // Nothing to show before the gauge's first frame.
            if (source->placed.picture.width > 0 && source->placed.picture.height > 0)
                paint(window, scaled(source->placed.picture, p.width, p.height), p.x, p.y);
            // Tested on the source, so a fault is outlined on the gauge and on each of its
            // mirrors.
            if (!source->fault.empty())
                outline(window, p.x, p.y, p.width, p.height, Rgb{230, 0, 0});
        } else if (p.line) {
            // A gauge that failed before its size was known gets 48 x 16 pixels, enough to be
            // seen.
            int width = p.width > 0 ? p.width : 48, height = p.height > 0 ? p.height : 16;
            draw_placeholder(window, p.x, p.y, width, height, p.line->module);
        }
    }
    return window;
}

std::optional<int> LivePanel::cursor_at(int x, int y) const {
    for (auto g = gauges_.rbegin(); g != gauges_.rend(); ++g) {
        int gx = 0, gy = 0;
        if (const MouseRect* a = (*g)->placed.area_at(x, y, gx, gy))
            return a->cursor;
    }
    return std::nullopt;
}

std::string LivePanel::click(int x, int y) {
    std::string at = "click at " + std::to_string(x) + "," + std::to_string(y);
    for (auto g = gauges_.rbegin(); g != gauges_.rend(); ++g) {
        int gx = 0, gy = 0;
        if (!(*g)->placed.area_at(x, y, gx, gy))
            continue;
        // A click on a mirror goes to the gauge behind it, at the point found within the mirror's
        // own area.
        LiveGauge& target = (*g)->mirrors ? *(*g)->mirrors : **g;
        if (!target.live())
            return at + ": " + target.placed.label + " runs no more";
        std::optional<int32_t> answer;
        std::optional<WorkerStepContext> context;
        if (target.placed.line)
            context.emplace(line_context(config_.path, *target.placed.line),
                            target.placed.line->line);
        try {
            answer = target.host->click(gx, gy);
        } catch (const HostError& e) {
            // The fault text makes live() false, so this gauge gets no more frames or clicks.
            target.fault = e.what();
            target.fault_code = e.exit_code();
        }
        // Has to be read before keep_calls() empties the log. As frame() empties it too, what is
        // found here was called after the last frame.
        std::string services;
        for (const CallRecord& r : target.host->log().records())
            if (r.kind == CallRecord::Kind::service || r.kind == CallRecord::Kind::platform)
                services += (services.empty() ? "; it called " : ", ") + r.name;
        keep_calls(*target.host);
        return at + ": " + (*g)->placed.label + " at " + std::to_string(gx) + "," +
               std::to_string(gy) + ", the callback answers " + std::to_string(answer.value_or(0)) +
               services;
    }
    return at + ": no click area";
}

// An entry has a failure from loading or a fault from running, not both, as one that failed to
// load has no host to run.
std::vector<std::string> LivePanel::problems() const {
    std::vector<std::string> lines;
    for (const auto& g : gauges_) {
        std::string where =
            g->placed.line ? config_.path + ":" + std::to_string(g->placed.line->line) + ": " : "";
        if (!g->placed.failure.empty())
            lines.push_back(where + g->placed.label + ": " + g->placed.failure);
        if (!g->fault.empty())
            lines.push_back(where + g->placed.label + ": " + g->fault);
    }
    return lines;
}

// The highest code wins: gauges with 1 and 2 give 2, and 0 means no problem.
int LivePanel::problem_code() const {
    int code = 0;
    for (const auto& g : gauges_)
        code = std::max({code, g->placed.exit_code, g->fault_code});
    return code;
}

} // namespace host
