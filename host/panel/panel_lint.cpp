#include "panel/panel_lint.h"

#include <algorithm>
#include <map>

namespace host {

namespace {

std::string gauge_key(int number) {
    return std::string("gauge") + (number < 10 ? "0" : "") + std::to_string(number);
}

void numbering(const PanelConfig& c, const PanelWindow& w, std::vector<std::string>& warnings) {
    std::map<int, int> first_line; // number -> the line that gave it first
    for (const PanelGaugeLine& g : w.gauges) {
        auto [it, fresh] = first_line.emplace(g.number, g.line);
        if (!fresh)
            warnings.push_back(c.path + ":" + std::to_string(g.line) + ": " + gauge_key(g.number) +
                               " again (first at line " + std::to_string(it->second) +
                               "): the simulator keeps only one of them");
    }
    int expected = 0;
    for (const auto& [number, line] : first_line) {
        if (number != expected)
            warnings.push_back(
                c.path + ":" + std::to_string(line) + ": " + gauge_key(number) + " after " +
                (expected ? gauge_key(expected - 1) : "no gauge00") + ": the numbers have a gap, " +
                "and what the simulator does at one is not known here (it may stop reading " +
                "there); number the gauges from gauge00 on without gaps");
        expected = number + 1;
    }
}

void placement(const PanelConfig& c, const std::vector<const PlacedGauge*>& gauges, int width,
               int height, std::vector<std::string>& warnings) {
    for (const PlacedGauge* placed : gauges) {
        const PlacedGauge& g = *placed;
        if (!g.drawn())
            continue;
        std::string where = c.path + ":" + std::to_string(g.line->line) + ": " + g.label + " at " +
                            std::to_string(g.x) + "," + std::to_string(g.y) + ", " +
                            std::to_string(g.width) + " x " + std::to_string(g.height) +
                            " pixels, ";
        std::string background =
            "the " + std::to_string(width) + " x " + std::to_string(height) + " background";
        if (g.x >= width || g.y >= height || g.x + g.width <= 0 || g.y + g.height <= 0) {
            warnings.push_back(where + "lies wholly off " + background);
            continue;
        }
        std::vector<std::string> past;
        auto add = [&](int n, const char* edge) {
            if (n > 0)
                past.push_back(std::to_string(n) + " pixels past its " + edge);
        };
        add(-g.x, "left edge");
        add(-g.y, "top");
        add(g.x + g.width - width, "right edge");
        add(g.y + g.height - height, "bottom");
        if (!past.empty()) {
            std::string text = where + "reaches ";
            for (size_t i = 0; i < past.size(); ++i)
                text += (i ? " and " : "") + past[i];
            warnings.push_back(text + " of " + background);
        }
    }
}

} // namespace

std::vector<std::string> lint_panel_window(const PanelConfig& c, const PanelWindow& w,
                                           const std::vector<const PlacedGauge*>& gauges,
                                           int background_width, int background_height) {
    std::vector<std::string> warnings;
    numbering(c, w, warnings);
    placement(c, gauges, background_width, background_height, warnings);
    if (!c.has_titles)
        warnings.push_back(c.path + ": no [Window Titles] section: the simulator names each " +
                           "window there (Window00=Main Panel)");
    else if (std::none_of(c.titles.begin(), c.titles.end(),
                          [&](const WindowTitle& t) { return t.window == w.number; }))
        warnings.push_back(c.path + ":" + std::to_string(w.line) + ": [" + w.section +
                           "] has no title under [Window Titles]");
    for (const PlacedGauge* g : gauges)
        for (uint32_t window : g->toggles)
            if (!c.window_with_ident(int(window)))
                warnings.push_back(c.path + ":" + std::to_string(g->line->line) + ": " + g->label +
                                   ": a click toggles window " + std::to_string(window) +
                                   ", and no window section has ident=" + std::to_string(window));
    return warnings;
}

} // namespace host
