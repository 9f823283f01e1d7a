#include "panel/placed_gauge.h"

#include <windows.h>

#include <cmath>

#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"

namespace host {

int PanelUnits::pixels(double units) const {
    double p = std::round(units * unit_);
    if (!(std::fabs(p) <= 4.0 * max_picture_side))
        throw bad_input(std::to_string(std::llround(units)) + " units are " +
                        std::to_string(std::llround(p)) +
                        " pixels, beyond any picture panelhost draws");
    return static_cast<int>(p);
}

std::pair<int, int> placed_size(const PanelGaugeLine& g, const PanelUnits& units, int picture_width,
                                int picture_height) {
    int width = g.width ? units.pixels(*g.width) : units.pixels(picture_width);
    int height = g.height  ? units.pixels(*g.height)
                 : g.width ? int(std::lround(double(picture_height) * width / picture_width))
                           : units.pixels(picture_height);
    return {std::max(1, width), std::max(1, height)};
}

std::optional<std::pair<int, int>> PlacedGauge::area_point(int wx, int wy) const {
    int gx = 0, gy = 0;
    if (!area_at(wx, wy, gx, gy))
        return std::nullopt;
    return std::pair{gx, gy};
}

const MouseRect* PlacedGauge::area_at(int wx, int wy, int& gx, int& gy) const {
    if (!drawn() || picture.width == 0 || picture.height == 0)
        return nullptr;
    // Window pixels back to the gauge's, as the scaling drew them: window
    // pixel x + i shows gauge pixel floor(i * picture.width / width), and a
    // click area may reach past the picture on any side.
    gx = int(std::floor(double(wx - x) * picture.width / width));
    gy = int(std::floor(double(wy - y) * picture.height / height));
    for (const MouseRect& a : areas)
        if (gx >= a.box_x && int64_t(gx) - a.box_x < a.box_width && gy >= a.box_y &&
            int64_t(gy) - a.box_y < a.box_height)
            return &a;
    return nullptr;
}

std::set<uint32_t> windows_toggled(const std::string& module, const std::string& gauge) {
    WorkerStepContext context("finding the windows its clicks toggle");
    PanelHost probe; // a world of its own: the panel's is left as it is
    probe.log().keep_records(false);
    probe.load(module, gauge);
    probe.silence_direct_sound(true);
    probe.start();
    std::vector<MouseRect> areas;
    for (const MouseRect* a : probe.mouse().areas())
        areas.push_back(*a);
    for (const MouseRect& a : areas)
        probe.click(a.box_x + a.box_width / 2, a.box_y + a.box_height / 2);
    probe.stop();
    std::set<uint32_t> toggled;
    for (uint32_t window : probe.world().windows.touched())
        toggled.insert(window);
    return toggled;
}

std::string line_context(const std::string& config_path, const PanelGaugeLine& g) {
    return config_path + ":" + std::to_string(g.line) + " (" + excerpt(g.module) + "!" +
           excerpt(g.gauge) + ")";
}

const std::string* failed_line(const PanelGaugeLine& line,
                               const std::map<int, std::string>& failed_lines) {
    auto failed = failed_lines.find(line.line);
    return failed == failed_lines.end() ? nullptr : &failed->second;
}

PlacedGauge place_gauge(const PanelGaugeLine& g, const Placing& placing) {
    WorkerStepContext context(line_context(placing.config_path, g), g.line);
    PlacedGauge placed;
    placed.line = &g;
    placed.label = excerpt(g.module) + "!" + excerpt(g.gauge);
    std::string module = placing.gauges_dir + "/" + g.module + ".gau";
    try {
        placed.x = placing.units.pixels(g.x);
        placed.y = placing.units.pixels(g.y);
        if (const std::string* failure = failed_line(g, placing.failed_lines))
            throw gauge_fault(*failure);
        if (GetFileAttributesA(module.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw bad_input("no " + excerpt(g.module) + ".gau in " + placing.gauges_dir);
        {
            PanelHost host(*placing.world);
            host.log().keep_records(false);
            host.load(module, g.gauge);
            note_module_of_line(host.image().base(), host.image().size(), g.line);
            host.run_frames(placing.frames);
            placed.picture = host.picture();
            for (const MouseRect* a : host.mouse().areas())
                placed.areas.push_back(*a);
            host.stop();
        }
        std::tie(placed.width, placed.height) =
            placed_size(g, placing.units, placed.picture.width, placed.picture.height);
        if (placing.probe_toggles && !placed.areas.empty())
            placed.toggles = windows_toggled(module, g.gauge);
    } catch (const HostError& e) {
        placed.failure = e.what();
        placed.exit_code = e.exit_code();
    }
    return placed;
}

} // namespace host
