/*
 * Turns the strip's content into coloured rows and draws them: strip_rows sends each text through
 * wrapped, and draw_strip sets the resulting rows one under another in the same order.
 */
#include "live/status_strip.h"

#include <algorithm>

#include "common/names.h"

namespace host {

namespace {

constexpr Rgb canvas{24, 26, 28}, plain{230, 230, 230}, dim{150, 156, 160}, event{240, 210, 90},
    problem{250, 90, 80}, call{140, 200, 150}, placing{120, 190, 250};

} // namespace

std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A width of zero would never move `at` forward, and the loop would not end.
    width = std::max<size_t>(width, 1);
    while (at < text.size()) {
        size_t end = std::min(text.size(), at + width);
        if (end < text.size()) {
            // The search includes the character just past the row, so "abc de" at width 3 gives
            // the full row "abc", then "de". A word longer than the row is cut at the width.
            size_t space = text.rfind(' ', end);
            if (space != std::string::npos && space > at)
                end = space;
        }
        lines.push_back(text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    return lines;
}

std::vector<StripRow> strip_rows(const StripContent& c, int width) {
    // A character takes 12 pixels at this text size: a strip 400 wide fits (400 - 16) / 12 = 32.
    size_t fits = size_t(std::max(1, (width - 2 * strip_margin) / (6 * strip_text_size)));
    std::vector<StripRow> rows;
    auto add = [&](const std::string& text, Rgb colour) {
        for (std::string& line : wrapped(printable(text), fits))
            rows.push_back({std::move(line), colour});
    };
    add(c.world, plain);
    if (!c.named.empty())
        add(c.named, plain);
    for (const std::string& p : c.problems)
        add(p, problem);
    // An empty text would wrap to no row at all; the space holds the row's place, so the rows
    // below do not jump.
    add(c.event.empty() ? " " : c.event, event);
    if (!c.entry.empty())
        add(c.entry, event);
    for (const std::string& p : c.placing)
        add(p, placing);
    add(c.pointer.empty() ? " " : c.pointer, plain);
    add(c.mode, dim);
    for (const std::string& h : c.help)
        add(h, dim);
    for (const std::string& line : c.calls)
        add(line, call);
    return rows;
}

Frame draw_strip(const std::vector<StripRow>& rows, int width, int height) {
    Frame strip(width, height, canvas);
    int y = strip_margin / 2;
    for (const StripRow& row : rows) {
        if (y + strip_row_pitch > height)
            break; // the strip is made as tall as its rows: never here
        draw_text(strip, strip_margin, y, row.text, row.colour, strip_text_size);
        y += strip_row_pitch;
    }
    return strip;
}

} // namespace host
