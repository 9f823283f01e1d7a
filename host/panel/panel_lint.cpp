/*
 * Builds warning strings from a parsed panel.cfg and from the gauges placed out of it. The window
 * check begins with the window's malformed lines and passes one growing list through the
 * numbering, placement and overlap checks, so findings come out grouped by check and not sorted by
 * line. The file check looks at titles and idents alone and needs no gauges. Nothing here changes
 * the config or the gauges, and a finding in one check does not keep the later checks from
 * running.
 */
#include "panel/panel_lint.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/names.h"

namespace host {

namespace {

// Pads to two digits, the way the key is written in the file: 7 gives gauge07 and 12 gives
// gauge12.
std::string gauge_key(int number) {
    return std::string("gauge") + (number < 10 ? "0" : "") + std::to_string(number);
}

// Works in two passes: the first in file order, to find numbers given twice, the second in number
// order, which the sorted map gives, to find gaps. Lines out of order in the file are therefore no
// finding.
void numbering(const PanelConfig& c, const PanelWindow& w, std::vector<std::string>& warnings) {
    std::map<int, int> first_line; // number -> the line that gave it first
    for (const PanelGaugeLine& g : w.gauges) {
        // emplace() leaves an existing entry alone, so a third line with the same number still
        // names the first one and not the second.
        auto [it, fresh] = first_line.emplace(g.number, g.line);
        if (!fresh)
            warnings.push_back(c.path + ":" + std::to_string(g.line) + ": " + gauge_key(g.number) +
                               " again (first at line " + std::to_string(it->second) +
                               "): the simulator keeps only one of them");
    }
    // With the numbers 0, 1, 4 and 5, expected is 2 when 4 comes up, which warns "gauge04 after
    // gauge01". It then becomes 5, so 5 passes: a gap gives one warning, however many numbers it
    // lacks.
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

std::string size_text(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Each drawn gauge over one before it: the later line is drawn over it, and
// takes the clicks there. One finding a line, the first gauge it covers.
void overlaps(const PanelConfig& c, const std::vector<const PlacedGauge*>& gauges,
              std::vector<std::string>& warnings) {
    for (size_t j = 0; j < gauges.size(); ++j) {
        const PlacedGauge& later = *gauges[j];
        if (!later.drawn())
            continue;
        for (size_t i = 0; i < j; ++i) {
            const PlacedGauge& first = *gauges[i];
            if (!first.drawn())
                continue;
            Box shared = later.box().intersection(first.box());
            // Cut to whole pixels before the test, so a shared strip less than a pixel wide or
            // high counts as no overlap.
            int w = int(shared.width), h = int(shared.height);
            if (w <= 0 || h <= 0)
                continue;
            warnings.push_back(c.path + ":" + std::to_string(later.line->line) + ": " +
                               later.label + " overlaps " + first.label + " of line " +
                               std::to_string(first.line->line) + " by " + size_text(w, h) +
                               " pixels: it is drawn over it and takes the clicks there");
            break;
        }
    }
}

// A gauge wholly off the background gets that one warning and no other. The rest can get two: one
// that joins all the edges they reach past, and one for being shrunk.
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
        // Touching an edge from outside counts as off: on a background 640 wide the last column is
        // 639, so x = 640 shows nothing, and neither does x = -50 with a width of 50.
        if (g.x >= width || g.y >= height || g.x + g.width <= 0 || g.y + g.height <= 0) {
            warnings.push_back(where + "lies wholly off " + background);
            continue;
        }
        std::vector<std::string> past;
        // Takes how far the gauge reaches past an edge; zero or less means that it stays inside.
        // At x = -5 with a width of 100 on a background 90 wide, left and right both get 5.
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
        if (g.width < g.own_width || g.height < g.own_height)
            warnings.push_back(where + "smaller than its own " +
                               size_text(g.own_width, g.own_height) +
                               " pixels: shrunk, its thin lines and small marks may not show");
    }
}

} // namespace

// Every gauge must have its line set, since the warnings read its number from there; a module
// loaded alone has none.
std::vector<std::string> lint_panel_window(const PanelConfig& c, const PanelWindow& w,
                                           const std::vector<const PlacedGauge*>& gauges,
                                           int background_width, int background_height) {
    std::vector<std::string> warnings = w.malformed;
    numbering(c, w, warnings);
    placement(c, gauges, background_width, background_height, warnings);
    overlaps(c, gauges, warnings);
    // Asked only when the file has titles at all, so a file without that section does not get this
    // warning for each window.
    if (c.has_titles && std::none_of(c.titles.begin(), c.titles.end(),
                                     [&](const WindowTitle& t) { return t.window == w.number; }))
        warnings.push_back(c.path + ":" + std::to_string(w.line) + ": [" + w.section +
                           "] has no title under [Window Titles]");
    if (w.file.empty())
        warnings.push_back(c.path + ":" + std::to_string(w.line) + ": [" + w.section +
                           "] has no file=: no background bitmap to show (panelhost draws its " +
                           "size_mm grey)");
    // Looks through the idents of the whole file, not just this window's. Lines that are not drawn
    // are included, and two lines that toggle the same absent window get a warning each.
    for (const PlacedGauge* g : gauges)
        for (uint32_t window : g->toggles)
            if (!c.window_with_ident(int(window)))
                warnings.push_back(c.path + ":" + std::to_string(g->line->line) + ": " + g->label +
                                   ": a click toggles window " + std::to_string(window) +
                                   ", and no window section has ident=" + std::to_string(window));
    return warnings;
}

std::vector<std::string> lint_panel_file(const PanelConfig& c) {
    // A file without [Window Titles] names no window, which the simulator
    // takes: its windows are shown and toggled by their idents all the same.
    std::vector<std::string> warnings = c.malformed;
    // Keyed in lower case, so titles that differ only in case count as one name.
    std::map<std::string, const WindowTitle*> titled;
    for (const WindowTitle& t : c.titles) {
        std::string at = c.path + ":" + std::to_string(t.line) + ": Window" +
                         (t.window < 10 ? "0" : "") + std::to_string(t.window) + "=" +
                         excerpt(t.title);
        if (!c.window_numbered(t.window))
            warnings.push_back(at + " titles a window the file has no section for");
        auto [first, fresh] = titled.emplace(lower_case(t.title), &t);
        if (!fresh)
            warnings.push_back(at + ": the title of another window too (line " +
                               std::to_string(first->second->line) +
                               "); the simulator's menu shows two of one name");
    }
    std::map<std::string, const PanelWindow*> idents;
    // Sections without an ident are skipped first; otherwise any two of them would be taken for
    // sharing the empty one.
    for (const PanelWindow& w : c.windows) {
        if (w.ident.empty())
            continue;
        auto [first, fresh] = idents.emplace(lower_case(w.ident), &w);
        if (!fresh)
            warnings.push_back(c.path + ":" + std::to_string(w.ident_line) + ": [" + w.section +
                               "] has ident=" + excerpt(w.ident) + ", as [" +
                               first->second->section + "] has (line " +
                               std::to_string(first->second->ident_line) +
                               "): what toggles that ident reaches only one of them");
    }
    return warnings;
}

} // namespace host
