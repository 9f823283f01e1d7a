/*
 * Converts a gauge line's placement from panel units to window pixels, and maps points of the
 * window back onto the gauges. units_of sets the scale, placed_size and locate apply it through
 * PanelUnits::pixels, and topmost_at asks area_at and covers which gauge lies at a point. locate
 * needs own_width and own_height filled in first, as they decide between the picture's size and a
 * placeholder's. Apart from that, windows_toggled clicks through a gauge in a temporary PanelHost,
 * and failed_line carries one line's failure over to others of its module.
 */
#include "panel/placed_gauge.h"

#include <windows.h>

#include <cmath>

#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"
#include "core/panel_host.h"
#include "module/gauge_records.h"

namespace host {

int PanelUnits::pixels(double units) const {
    double p = std::round(units * unit_);
    // Written as a negated <= so that a NaN is refused along with a huge value, before the cast to
    // int, which is undefined for a NaN.
    if (!(std::fabs(p) <= 4.0 * max_picture_side))
        throw bad_input(std::to_string(std::llround(units)) + " units are " +
                        std::to_string(std::llround(p)) +
                        " pixels, beyond any picture panelhost draws");
    return static_cast<int>(p);
}

// A 640-pixel background with a size_mm width of 320 gives 2 pixels per unit.
PanelUnits units_of(const PanelWindow& window, int background_width) {
    return PanelUnits(window.size_mm_width ? double(background_width) / *window.size_mm_width
                                           : 1.0);
}

std::pair<int, int> placed_size(const GaugePlacement& g, const PanelUnits& units, int picture_width,
                                int picture_height) {
    int width = g.width ? units.pixels(*g.width) : units.pixels(picture_width);
    // With a width alone, a 200 x 100 picture placed 50 pixels wide gets 100 * 50 / 200 = 25 for
    // its height. With neither, the picture's own pixels count as units and are scaled too.
    // picture_width must not be 0 here; locate checks that.
    int height = g.height  ? units.pixels(*g.height)
                 : g.width ? int(std::lround(double(picture_height) * width / picture_width))
                           : units.pixels(picture_height);
    // At least one pixel each way, since area_at divides by the placed size.
    return {std::max(1, width), std::max(1, height)};
}

const MouseRect* PlacedGauge::area_at(int wx, int wy, int& gx, int& gy) const {
    if (!drawn() || picture.width == 0 || picture.height == 0)
        return nullptr;
    // Window pixels back to the gauge's, as the scaling drew them: window
    // pixel x + i shows gauge pixel floor(i * picture.width / width), and a
    // click area may reach past the picture on any side.
    gx = int(std::floor(double(wx - x) * picture.width / width));
    // floor keeps points above the gauge outside it: -1 * 50 / 100 is -0.5 and becomes -1, where
    // the cast alone would give 0, the first row.
    gy = int(std::floor(double(wy - y) * picture.height / height));
    for (const MouseRect& a : areas)
        if (area_holds(a, gx, gy))
            return &a;
    return nullptr;
}

bool PlacedGauge::covers(int wx, int wy) const {
    return box().contains(wx, wy);
}

std::optional<size_t> topmost_at(const std::vector<const PlacedGauge*>& gauges, int wx, int wy,
                                 Hit hit) {
    // Runs from the last gauge down, as later ones are drawn over earlier ones. With Hit::picture,
    // an upper gauge that merely covers the point wins over a lower one's click area.
    for (size_t i = gauges.size(); i-- > 0;) {
        int gx = 0, gy = 0;
        if (gauges[i]->area_at(wx, wy, gx, gy) ||
            (hit == Hit::picture && gauges[i]->covers(wx, wy)))
            return i;
    }
    return std::nullopt;
}

void locate(PlacedGauge& g, const GaugePlacement& place, const PanelUnits& units) {
    g.x = units.pixels(place.x);
    g.y = units.pixels(place.y);
    if (g.own_width > 0 && g.own_height > 0)
        std::tie(g.width, g.height) = placed_size(place, units, g.own_width, g.own_height);
    else // a placeholder: the line's size, or 48 x 16 pixels
        std::tie(g.width, g.height) =
            std::pair{std::max(1, place.width ? units.pixels(*place.width) : 48),
                      std::max(1, place.height ? units.pixels(*place.height) : 16)};
}

std::set<uint32_t> windows_toggled_by_clicks(PanelHost& host) {
    WorkerStepContext context("finding the windows its clicks toggle");
    host.silence_direct_sound(true);
    // A window first touched by the clicks has no entry here, so before[window] gives 0 for it
    // below.
    std::map<uint32_t, int> before;
    for (uint32_t window : host.world().windows.touched())
        before[window] = host.world().windows.toggles(window);
    // Copied before the first click, so that the clicking does not depend on the host's pointers
    // staying valid.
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

std::optional<std::string> failed_line(const PanelGaugeLine& line,
                                       const std::map<int, std::string>& failed_lines,
                                       const PanelConfig& config) {
    if (auto failed = failed_lines.find(line.line); failed != failed_lines.end())
        return failed->second;
    for (const auto& [number, why] : failed_lines)
        for (const PanelWindow& w : config.windows)
            for (const PanelGaugeLine& other : w.gauges)
                if (other.line == number &&
                    _stricmp(other.module.c_str(), line.module.c_str()) == 0)
                    return "its module failed at line " + std::to_string(number) + ": " + why;
    return std::nullopt;
}

} // namespace host
