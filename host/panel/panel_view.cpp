/*
 * Draws one panel window to a PNG and reports on it in text. The window and the click point are
 * checked against the panel.cfg first; then a PanelSession runs the gauges over a SimulatedWorld
 * filled from the drawing's settings. An optional click falls between two equal runs of frames, so
 * that the picture can show what it changed. The clicks that learn the window toggles come after
 * the last frame, and the session is stopped before its picture, problems and warnings are read.
 * The exit code comes from the session's problems.
 */
#include "panel/panel_view.h"

#include <algorithm>

#include "common/host_error.h"
#include "drawing/overlays.h"
#include "panel/panel_session.h"
#include "world/simulated_world.h"

namespace host {

namespace {

// What the click did, as `panel --click` says it.
void print_click(const PanelSession& session, const ClickOutcome& click, std::pair<int, int> point,
                 std::ostream& out) {
    std::string at = std::to_string(point.first) + "," + std::to_string(point.second);
    if (!click.gauge) {
        out << "click at " << at << " hits no click area\n";
        return;
    }
    const PanelConfig& config = session.config();
    out << "click at " << at << " hits " << click.gauge->label << " (" << config.path << ":"
        << click.gauge->line->line << ") at " << click.x << "," << click.y << " of its picture";
    // The report ends early for a click that was not run or that faulted, with no answer and no
    // list of effects; a reason for not running takes precedence over a fault.
    if (!click.not_run.empty()) {
        out << "; " << click.not_run << "\n";
        return;
    }
    if (!click.fault.empty()) {
        out << "; the click faulted\n";
        return;
    }
    out << "; the callback answers " << click.answer.value_or(0) << "\n";
    for (const auto& w : click.windows) {
        // The toggled number is an ident, not the NN of a [WindowNN] section, so it is looked up
        // by ident; null means that the panel.cfg has no such section.
        const PanelWindow* shown = config.window_with_ident(int(w.ident));
        out << "  window " << w.ident << " toggled, now " << (w.now_open ? "open" : "closed")
            << (shown ? ": [" + shown->section + "] of this panel.cfg"
                      : "; no window section has ident=" + std::to_string(w.ident))
            << "\n";
    }
    for (const auto& n : click.named)
        out << "  named variable " << n.name << ": "
            << (n.before ? std::to_string(*n.before) : "unset") << " -> " << n.after << "\n";
    if (click.windows.empty() && click.named.empty())
        out << "  no window toggled, no named variable written\n";
}

} // namespace

int draw_panel(const std::string& config, const PanelDrawing& drawing, std::ostream& out,
               std::ostream& err) {
    SimulatedWorld world;
    world.vertical_speed = drawing.vertical_speed;
    for (const auto& [name, value] : drawing.named)
        world.named.publish(name, value);
    PanelSource source;
    source.config = config;
    source.gauges_dir = drawing.gauges_dir;
    source.window = drawing.window;
    source.ident = drawing.ident;
    source.failed_lines = drawing.failed_lines;
    // Read before any gauge runs, so that a point outside is refused first.
    {
        // This parsed copy serves the checks alone: the session below is given the path in
        // `source`, not this object.
        PanelConfig panel_config = read_panel_config(config);
        const PanelWindow& w = find_window(panel_config, drawing.window, drawing.ident);
        require_well_formed(w);
        Frame background = window_background(config, w);
        if (drawing.click) {
            auto [x, y] = *drawing.click;
            // Points count from 0, so a background 640 pixels wide takes x from 0 to 639.
            if (x < 0 || y < 0 || x >= background.width || y >= background.height)
                throw bad_input("--click " + std::to_string(x) + "," + std::to_string(y) +
                                " lies outside [" + w.section + "], " +
                                std::to_string(background.width) + " x " +
                                std::to_string(background.height) + " pixels");
        }
    }
    PanelSession session(source, world, PanelSession::Toggles::learned_later);
    session.run_frames(drawing.frames);
    if (drawing.click) {
        print_click(session, session.click(drawing.click->first, drawing.click->second),
                    *drawing.click, out);
        // Gives the gauges frames in which to draw the effect of the click before the picture is
        // taken.
        session.run_frames(drawing.frames);
    }
    // No frame runs after these clicks: what the gauges drew stays as it was.
    session.learn_toggles_by_clicking();
    session.stop();
    Frame panel = session.picture();

    int drawn = 0;
    for (const PlacedGauge* g : session.gauges()) {
        if (!g->drawn())
            continue;
        ++drawn;
        out << config << ":" << g->line->line << ": " << g->label << ": drawn at " << g->x << ","
            << g->y << ", " << g->width << " x " << g->height << " pixels\n";
    }
    for (const LineProblem& p : session.problems())
        err << "panelhost: " << session.describe(p) << "\n";
    for (const std::string& warning : session.warnings())
        err << "panelhost: warning: " << warning << "\n";
    Frame picture = scaled(panel, panel.width * drawing.scale, panel.height * drawing.scale);
    // The areas go on after the scaling, in output pixels. A gauge picture 100 pixels wide, placed
    // 50 wide and drawn at scale 4, gets the factor 50 * 4 / 100 = 2.
    if (drawing.show_click_areas)
        for (const PlacedGauge* g : session.gauges())
            if (g->drawn())
                draw_click_areas(picture, g->areas, g->x * drawing.scale, g->y * drawing.scale,
                                 double(g->width) * drawing.scale / g->picture.width,
                                 double(g->height) * drawing.scale / g->picture.height);
    write_png(picture, drawing.out_path);
    out << "wrote " << drawing.out_path << ": " << drawn << " of " << session.gauges().size()
        << " gauge lines of [" << session.window()->section << "] drawn\n";
    return session.problem_code();
}

} // namespace host
