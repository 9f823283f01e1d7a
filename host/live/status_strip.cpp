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
    size_t fits = size_t(std::max(1, (width - 2 * strip_margin) / (6 * strip_text_size)));
    std::vector<StripRow> rows;
    // At most `most` rows of it, the last cut short with "..." when more
    // would follow: the strip keeps its height whatever the text.
    auto add = [&](const std::string& text, Rgb colour, size_t most = 1000) {
        std::vector<std::string> lines = wrapped(printable(text), fits);
        if (lines.size() > most) {
            lines.resize(most);
            std::string& last = lines.back();
            last = last.substr(0, fits > 3 ? std::min(last.size(), fits - 3) : 0) + "...";
        }
        for (std::string& line : lines)
            rows.push_back({std::move(line), colour, nullptr});
    };
    add(c.world, plain, 2);
    if (!c.named.empty())
        add(c.named, plain, 1);
    for (const std::string& p : c.problems)
        add(p, problem, 2);
    add(c.event.empty() ? " " : c.event, event, 2);
    // While something is typed, its prompt takes the place of the mode's
    // keys (they do not apply meanwhile), and a palette that of the
    // selection and the pointer: the strip keeps its height.
    bool typing = !c.entry.empty();
    // The palette's names whole, as many to a row as fit, on four rows; the
    // first's picture on their right when it fits in them and leaves the
    // names 24 characters a row.
    if (!c.palette.empty()) {
        const Frame* picture = c.palette_picture.get();
        size_t beside = 0, picture_rows = 0;
        if (picture && picture->width > 0 && picture->height <= 4 * strip_row_pitch) {
            beside = size_t(picture->width + strip_margin + 6 * strip_text_size - 1) /
                     (6 * strip_text_size);
            picture_rows = size_t(picture->height + strip_row_pitch - 1) / strip_row_pitch;
            if (beside + 24 > fits)
                beside = picture_rows = 0;
        }
        size_t names_fit = fits - beside;
        std::vector<std::string> lines(1);
        size_t shown = 0;
        for (const std::string& name : c.palette) {
            std::string item = printable(name);
            if (!lines.back().empty() && lines.back().size() + 3 + item.size() > names_fit) {
                if (lines.size() == 4)
                    break;
                lines.emplace_back();
            }
            lines.back() += (lines.back().empty() ? "" : "   ") + item;
            ++shown;
        }
        if (shown < c.palette.size())
            lines.back() +=
                "   (" + std::to_string(c.palette.size() - shown) + " more: type to narrow)";
        while (lines.size() < picture_rows)
            lines.emplace_back(" ");
        size_t first = rows.size();
        for (std::string& line : lines)
            rows.push_back({line.substr(0, std::max<size_t>(names_fit, 1)), plain, nullptr});
        if (picture_rows)
            rows[first].picture = c.palette_picture;
    }
    // The selection and the lint's findings of it: three rows, always, in
    // place mode, so that selecting grows nothing.
    if (!c.placing.empty() && c.palette.empty()) {
        size_t first = rows.size();
        for (const std::string& p : c.placing) {
            if (rows.size() - first >= 3)
                break;
            add(p, placing, 3 - (rows.size() - first));
        }
        while (rows.size() - first < 3)
            rows.push_back({" ", placing, nullptr});
    }
    if (c.palette.empty())
        add(c.pointer.empty() ? " " : c.pointer, plain, 1);
    if (typing)
        add(c.entry, event, 2);
    else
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
        if (row.picture)
            paint(strip, *row.picture, width - strip_margin - row.picture->width, y);
        y += strip_row_pitch;
    }
    return strip;
}

} // namespace host
