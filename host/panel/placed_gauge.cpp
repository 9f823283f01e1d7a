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

std::set<uint32_t> windows_toggled_by_clicks(PanelHost& host) {
    WorkerStepContext context("finding the windows its clicks toggle");
    host.silence_direct_sound(true);
    std::map<uint32_t, int> before;
    for (uint32_t window : host.world().windows.touched())
        before[window] = host.world().windows.toggles(window);
    std::vector<MouseRect> areas;
    for (const MouseRect* a : host.mouse().areas())
        areas.push_back(*a);
    for (const MouseRect& a : areas)
        host.click(a.box_x + a.box_width / 2, a.box_y + a.box_height / 2);
    std::set<uint32_t> toggled;
    for (uint32_t window : host.world().windows.touched())
        if (host.world().windows.toggles(window) != before[window])
            toggled.insert(window);
    return toggled;
}

std::set<uint32_t> windows_toggled(const std::string& module, const std::string& gauge) {
    PanelHost probe; // a world of its own: the panel's is left as it is
    probe.log().keep_records(false);
    probe.load(module, gauge);
    probe.start();
    std::set<uint32_t> toggled = windows_toggled_by_clicks(probe);
    probe.stop();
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

std::pair<int, int> placeholder_size(const PlacedGauge& g, const PanelUnits& units) {
    if (g.width > 0 && g.height > 0)
        return {g.width, g.height};
    if (!g.line)
        return {48, 16};
    return {std::max(1, g.line->width ? units.pixels(*g.line->width) : 48),
            std::max(1, g.line->height ? units.pixels(*g.line->height) : 16)};
}

} // namespace host
