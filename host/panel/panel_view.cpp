#include "panel/panel_view.h"

#include <algorithm>
#include <map>

#include "common/host_error.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "drawing/overlays.h"
#include "panel/panel_config.h"
#include "panel/panel_lint.h"
#include "panel/placed_gauge.h"

namespace host {

namespace {

std::vector<PlacedGauge> place_all(const PanelWindow& w, const Placing& placing) {
    std::vector<PlacedGauge> placed;
    for (const PanelGaugeLine& g : w.gauges)
        placed.push_back(place_gauge(g, placing));
    return placed;
}

// What a click changed in the world: the windows it toggled and the named
// variables it wrote, or a line saying it changed nothing.
void print_click_effects(const PanelConfig& config, SimulatedWorld& world,
                         std::map<uint32_t, int>& toggles_before,
                         const std::map<std::string, uint32_t>& named_before, std::ostream& out) {
    bool changed = false;
    for (uint32_t window : world.windows.touched()) {
        if (world.windows.toggles(window) == toggles_before[window])
            continue;
        changed = true;
        const PanelWindow* shown = config.window_with_ident(int(window));
        out << "  window " << window << " toggled, now "
            << (world.windows.open(window) ? "open" : "closed")
            << (shown ? ": [" + shown->section + "] of this panel.cfg"
                      : "; no window section has ident=" + std::to_string(window))
            << "\n";
    }
    for (const auto& [name, value] : world.named.snapshot()) {
        auto before = named_before.find(name);
        if (before != named_before.end() && before->second == value)
            continue;
        changed = true;
        out << "  named variable " << name << ": "
            << (before == named_before.end() ? "unset" : std::to_string(before->second)) << " -> "
            << value << "\n";
    }
    if (!changed)
        out << "  no window toggled, no named variable written\n";
}

// The click, driven on the topmost gauge whose click area holds the point
// (the gauges are drawn in the order of their lines, each over those
// before), and what it did to the world. Returns whether it hit one.
bool drive_click(const PanelConfig& config, std::vector<PlacedGauge>& placed,
                 const Placing& placing, std::pair<int, int> point, std::ostream& out) {
    auto [wx, wy] = point;
    std::string at = std::to_string(wx) + "," + std::to_string(wy);
    for (auto g = placed.rbegin(); g != placed.rend(); ++g) {
        auto gauge_point = g->area_point(wx, wy);
        if (!gauge_point)
            continue;
        WorkerStepContext context(line_context(config.path, *g->line), g->line->line);
        SimulatedWorld& world = *placing.world;
        auto named_before = world.named.snapshot();
        PanelHost host(world);
        host.log().keep_records(false);
        host.load(placing.gauges_dir + "/" + g->line->module + ".gau", g->line->gauge);
        host.run_frames(placing.frames);
        std::map<uint32_t, int> toggles_before;
        for (uint32_t window : world.windows.touched())
            toggles_before[window] = world.windows.toggles(window);
        auto result = host.click(gauge_point->first, gauge_point->second);
        out << "click at " << at << " hits " << g->label << " (" << config.path << ":"
            << g->line->line << ") at " << gauge_point->first << "," << gauge_point->second
            << " of its picture; the callback answers " << (result ? *result : 0) << "\n";
        print_click_effects(config, world, toggles_before, named_before, out);
        host.run_frames(placing.frames);
        host.stop();
        return true;
    }
    out << "click at " << at << " hits no click area\n";
    return false;
}

} // namespace

Frame window_background(const std::string& config, const PanelWindow& w) {
    size_t slash = config.find_last_of("/\\");
    std::string config_dir = slash == std::string::npos ? "." : config.substr(0, slash);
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

int draw_panel(const std::string& config, const PanelDrawing& drawing, std::ostream& out,
               std::ostream& err) {
    PanelConfig panel_config = read_panel_config(config);
    const PanelWindow& w = find_window(panel_config, drawing.window, drawing.ident);
    Frame panel = window_background(config, w);
    if (drawing.click) {
        auto [x, y] = *drawing.click;
        if (x < 0 || y < 0 || x >= panel.width || y >= panel.height)
            throw bad_input("--click " + std::to_string(x) + "," + std::to_string(y) +
                            " lies outside [" + w.section + "], " + std::to_string(panel.width) +
                            " x " + std::to_string(panel.height) + " pixels");
    }
    SimulatedWorld world;
    world.vertical_speed = drawing.vertical_speed;
    for (const auto& [name, value] : drawing.named)
        world.named.publish(name, value);
    Placing placing;
    placing.config_path = panel_config.path;
    placing.gauges_dir = drawing.gauges_dir;
    placing.frames = drawing.frames;
    placing.world = &world;
    placing.units = PanelUnits(w.size_mm_width ? double(panel.width) / *w.size_mm_width : 1.0);
    placing.probe_toggles = true;
    placing.failed_lines = drawing.failed_lines;
    std::vector<PlacedGauge> placed = place_all(w, placing);
    if (drawing.click && drive_click(panel_config, placed, placing, *drawing.click, out)) {
        placing.probe_toggles = false; // known already
        auto toggles = placed;
        placed = place_all(w, placing); // as the click left the world
        for (size_t i = 0; i < placed.size(); ++i)
            placed[i].toggles = toggles[i].toggles;
    }

    int code = 0, drawn = 0;
    for (const PlacedGauge& g : placed) {
        std::string where = config + ":" + std::to_string(g.line->line) + ": " + g.label;
        if (!g.drawn()) {
            err << "panelhost: " << where << ": " << g.failure << "\n";
            code = std::max(code, g.exit_code);
            int width = g.line->width ? placing.units.pixels(*g.line->width) : 48;
            int height = g.line->height ? placing.units.pixels(*g.line->height) : 16;
            draw_placeholder(panel, g.x, g.y, width, height, g.line->module);
            continue;
        }
        ++drawn;
        paint(panel, scaled(g.picture, g.width, g.height), g.x, g.y);
        out << where << ": drawn at " << g.x << "," << g.y << ", " << g.width << " x " << g.height
            << " pixels\n";
    }
    for (const std::string& warning :
         lint_panel_window(panel_config, w, placed, panel.width, panel.height))
        err << "panelhost: warning: " << warning << "\n";
    Frame picture = scaled(panel, panel.width * drawing.scale, panel.height * drawing.scale);
    if (drawing.show_click_areas)
        for (const PlacedGauge& g : placed)
            if (g.drawn())
                draw_click_areas(picture, g.areas, g.x * drawing.scale, g.y * drawing.scale,
                                 double(g.width) * drawing.scale / g.picture.width,
                                 double(g.height) * drawing.scale / g.picture.height);
    write_png(picture, drawing.out_path);
    out << "wrote " << drawing.out_path << ": " << drawn << " of " << w.gauges.size()
        << " gauge lines of [" << w.section << "] drawn\n";
    return code;
}

} // namespace host
