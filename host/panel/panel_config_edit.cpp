/*
 * Edits a panel.cfg by turning each requested change into insertions and replacements of byte
 * spans, so bytes outside those spans are copied as they stand. Each with_ function collects its
 * edits in a Patch, at offsets the reader recorded in PanelConfig, and returns a new byte vector;
 * the config itself is left unchanged. Those offsets hold only for the bytes they were read from,
 * so a result has to be parsed again before it is edited further. The _typed functions take text
 * as a user enters it, check it, and pass it to the plain ones, which write a value as given. Bad
 * input throws bad_input, while a caller's broken promise, such as overlapping edits, throws
 * std::logic_error.
 */
#include "panel/panel_config_edit.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "common/host_error.h"
#include "common/names.h"

namespace host {

namespace {

// Replacements of spans of the file, applied from the last back.
class Patch {
  public:
    // Spans are offsets into the original bytes, whatever other edits are queued, so callers may
    // add edits in any order and need not allow for text that grows or shrinks.
    void replace(ByteSpan span, std::string text) { edits_.push_back({span, std::move(text)}); }
    void insert(size_t at, std::string text) { replace({at, at}, std::move(text)); }

    // Sorts the edits by position, then makes one pass from front to back: the untouched bytes up
    // to an edit, its text, then on from the end of its span. On "abcdef", replacing [2, 4) with
    // "X" and inserting "Y" at 2 gives "abYXef". The sort is stable, so insertions at one offset
    // come out in the order they were added.
    std::vector<uint8_t> applied_to(const std::vector<uint8_t>& bytes) {
        // An insertion goes before a replacement that starts where it is.
        std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
            return a.span.begin != b.span.begin ? a.span.begin < b.span.begin
                                                : a.span.end < b.span.end;
        });
        std::vector<uint8_t> out;
        out.reserve(bytes.size() + 64 * edits_.size());
        size_t copied = 0;
        for (const Edit& e : edits_) {
            // An edit may begin exactly where the last one ended, as when a number is rewritten
            // and another appended right after it. One that begins earlier would touch bytes
            // already replaced.
            if (e.span.begin < copied)
                throw std::logic_error("overlapping edits of a panel.cfg");
            out.insert(out.end(), bytes.begin() + long(copied), bytes.begin() + long(e.span.begin));
            out.insert(out.end(), e.text.begin(), e.text.end());
            copied = e.span.end;
        }
        out.insert(out.end(), bytes.begin() + long(copied), bytes.end());
        return out;
    }

  private:
    struct Edit {
        ByteSpan span;
        std::string text;
    };
    std::vector<Edit> edits_;
};

// Pads with leading zeros and never cuts: 7 in two digits is "07", 123 stays "123". A negative
// number is left unpadded.
std::string padded(int number, size_t digits) {
    std::string text = std::to_string(number);
    if (number >= 0 && text.size() < digits)
        text.insert(0, digits - text.size(), '0');
    return text;
}

// Throws for a placement a gauge line could not hold. x and y may be negative, but a width or
// height has to be at least 1. place() relies on this having run, since it takes a missing width
// to mean a missing height too.
void check(const GaugePlacement& p) {
    for (std::optional<int> n :
         {std::optional<int>(p.x), std::optional<int>(p.y), p.width, p.height})
        if (n && (*n < -largest_gauge_number || *n > largest_gauge_number))
            throw bad_input(std::to_string(*n) + " is past the numbers a gauge line holds (-" +
                            std::to_string(largest_gauge_number) + " to " +
                            std::to_string(largest_gauge_number) + ")");
    if (p.height && !p.width)
        throw bad_input("a gauge line gives a height only after a width");
    if ((p.width && *p.width <= 0) || (p.height && *p.height <= 0))
        throw bad_input("a gauge's width and height are whole numbers from 1 up");
}

// The line's numbers rewritten where they change: a width or height it
// gains is appended after its last number, one it loses goes with its comma.
void place(Patch& patch, const PanelGaugeLine& line, const GaugePlacement& p) {
    const ByteSpan* f = line.fields;
    std::optional<int> now[gauge_field_count] = {line.x, line.y, line.width, line.height};
    std::optional<int> next[gauge_field_count] = {p.x, p.y, p.width, p.height};
    // Only numbers present both before and after are rewritten in place; the blanks and commas
    // around them stay. Numbers gained or lost are handled below.
    for (size_t i = 0; i < gauge_field_count; ++i) {
        if (now[i] && next[i] && *now[i] != *next[i])
            patch.replace(f[i], std::to_string(*next[i]));
    }
    // The last number the line has now, so that dropping the width also takes a height behind it:
    // "100, 50, 30, 20" without its width becomes "100, 50".
    size_t last = line.height ? field_height : line.width ? field_width : field_y;
    if (!now[field_width] && next[field_width])
        patch.insert(f[field_y].end, ", " + std::to_string(*p.width) +
                                         (p.height ? ", " + std::to_string(*p.height) : ""));
    else if (now[field_width] && !now[field_height] && next[field_height])
        patch.insert(f[field_width].end, ", " + std::to_string(*p.height));
    // A number dropped takes the comma before it: from the end of the one
    // before it to the end of the last.
    if (now[field_width] && !next[field_width])
        patch.replace({f[field_y].end, f[last].end}, "");
    else if (now[field_height] && !next[field_height])
        patch.replace({f[field_width].end, f[field_height].end}, "");
}

} // namespace

// Two digits at least, so 7 gives gauge07 and 100 gives gauge100.
std::string gauge_key(int number) {
    return "gauge" + padded(number, 2);
}

// The starting list for with_window_lines: each entry's index ties it to the line it came from.
// Returned unchanged it edits nothing; leaving an entry out removes that line, and an entry
// without an index adds one.
std::vector<EditedLine> lines_of_window(const PanelWindow& window) {
    std::vector<EditedLine> lines;
    for (size_t i = 0; i < window.gauges.size(); ++i)
        lines.push_back(
            {i, window.gauges[i].module, window.gauges[i].gauge, window.gauges[i].placement(), ""});
    return lines;
}

// Rewrites the window's gauge lines to match the list. For a line that stays, only the placement
// is taken from its entry; a changed module, gauge name or comment there has no effect. Lines
// after the first removed one are renumbered without gaps: with 00 to 03 and 01 removed, 02
// becomes 01 and 03 becomes 02, and a new line gets 03.
std::vector<uint8_t> with_window_lines(const PanelConfig& config, const PanelWindow& window,
                                       const std::vector<EditedLine>& lines) {
    const std::vector<PanelGaugeLine>& old = window.gauges;
    std::vector<bool> kept(old.size(), false);
    std::optional<size_t> previous;
    for (const EditedLine& l : lines) {
        check(l.place);
        if (!l.from)
            continue;
        // Kept lines have to come in file order, each once, because lines are edited where they
        // lie and are never moved.
        if (*l.from >= old.size() || (previous && *l.from <= *previous))
            throw std::logic_error("edited lines out of the window's order");
        kept[*l.from] = true;
        previous = l.from;
    }
    Patch patch;
    int highest = -1;
    std::optional<int> numbering; // from the first line removed on
    // Called below only for kept lines, and a line is marked kept because an entry names it, so
    // the result is not null there.
    auto line_at = [&](size_t i) -> const EditedLine* {
        for (const EditedLine& l : lines)
            if (l.from == i)
                return &l;
        return nullptr;
    };
    const std::vector<uint8_t>& bytes = config.bytes;
    std::map<size_t, size_t> removed_runs; // from where to where
    for (size_t i = 0; i < old.size(); ++i) {
        const PanelGaugeLine& line = old[i];
        if (!kept[i]) {
            if (!numbering)
                numbering = line.number;
            // The run of removed lines this one starts, with their line ends.
            size_t last = i;
            // A run grows only while the removed lines touch. A comment or setting between two of
            // them ends the run and so stays in the file.
            while (last + 1 < old.size() && !kept[last + 1] &&
                   old[last].next_line == old[last + 1].text.begin)
                ++last;
            size_t begin = line.text.begin, end = old[last].next_line;
            patch.replace({begin, end}, "");
            // Remembered because new lines may be inserted where this run began; the byte that
            // then follows them is the one after the run, not the one at its start.
            removed_runs[begin] = end;
            // A lone CR before the run and an LF after it would become one
            // line end: the line before takes the run's last line end.
            if (begin > 0 && bytes[begin - 1] == '\r' && end < bytes.size() && bytes[end] == '\n' &&
                end > old[last].text.end)
                patch.replace({begin - 1, begin}, text_of(bytes, {old[last].text.end, end}));
            i = last;
            continue;
        }
        int number = line.number;
        if (numbering) {
            number = (*numbering)++;
            // The new number keeps the old one's digit count, so gauge10 moved down to 9 reads
            // gauge09, and gauge010 reads gauge009.
            if (number != line.number)
                patch.replace(line.number_text,
                              padded(number, line.number_text.end - line.number_text.begin));
        }
        // The highest number, not the last, so that a new line's key is free even when the file is
        // out of order: after 00, 05, 02 the next is 06.
        highest = std::max(highest, number);
        place(patch, line, line_at(i)->place);
    }
    // New lines after the window's last gauge line that stays, in place of
    // the first when none stays, or after the window's last line.
    std::optional<size_t> last_kept;
    for (size_t i = 0; i < old.size(); ++i)
        if (kept[i])
            last_kept = i;
    // When no line stays, the new ones go in at the start of the first removed line. Patch puts an
    // insertion ahead of a replacement at the same offset, so the two do not clash.
    size_t at = last_kept     ? old[*last_kept].next_line
                : old.empty() ? window.end_of_lines
                              : old.front().text.begin;
    // True when the new lines follow a last line that has no line end. Each then brings its line
    // end in front instead of behind, and the file still ends without one. Where all old lines are
    // removed, the insertion point is already the start of a line.
    bool needs_line_end = at > 0 && config.bytes[at - 1] != '\n' && config.bytes[at - 1] != '\r' &&
                          (last_kept || old.empty());
    std::string added;
    for (const EditedLine& l : lines) {
        if (l.from)
            continue;
        // Checked before the number is raised, so 100000 itself can still be given out but nothing
        // above it.
        if (highest >= largest_gauge_number)
            throw bad_input("[" + window.section + "] has a gauge" + std::to_string(highest) +
                            " already: a line after it would have a number past the " +
                            std::to_string(largest_gauge_number) + " a gauge line's key reads");
        // A line end in the comment would split the gauge line in two. The cast matters where char
        // is signed: bytes from 0x80 up would otherwise be negative and count as control
        // characters.
        if (std::any_of(l.comment.begin(), l.comment.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            throw std::logic_error("a gauge line's comment with a control character");
        std::string text =
            gauge_key(++highest) + "=" + gauge_value_text({l.module, l.gauge, l.place});
        if (!l.comment.empty())
            text += " // " + l.comment;
        added += (needs_line_end ? config.line_end : "") + text;
        if (!needs_line_end)
            added += config.line_end;
    }
    // A lone CR at the end of what is added, and an LF after it, would be one
    // line end.
    auto run = removed_runs.find(at);
    size_t after = run == removed_runs.end() ? at : run->second;
    if (!added.empty() && added.back() == '\r' && after < bytes.size() && bytes[after] == '\n')
        added += '\n';
    if (!added.empty())
        patch.insert(at, added);
    return patch.applied_to(config.bytes);
}

namespace {

// Where a line added at `at` needs a line end before it: after a last line
// that has none.
std::string line_before(const PanelConfig& config, size_t at) {
    return at > 0 && config.bytes[at - 1] != '\n' && config.bytes[at - 1] != '\r' ? config.line_end
                                                                                  : "";
}

} // namespace

// Without a value, removes every line of the key; with one, rewrites the last such line, the one
// the simulator reads, and leaves earlier duplicates alone. The key has to be in lower case to
// match the stored keys. The value is written unchecked, so it should have been through
// window_setting_text.
std::vector<uint8_t> with_window_setting(const PanelConfig& config, const PanelWindow& window,
                                         const std::string& key,
                                         const std::optional<std::string>& value) {
    Patch patch;
    const WindowSetting* last = window.setting(key);
    if (!value) {
        for (const WindowSetting& s : window.settings)
            if (s.key == key)
                patch.replace({s.text.begin, s.next_line}, "");
    } else if (last) {
        patch.replace(last->value_text, *value);
    } else {
        // After the window's last setting, else past its header line's end.
        size_t at = window.bytes.begin;
        if (!window.settings.empty()) {
            at = window.settings.back().next_line;
        } else {
            // With no setting to follow, the line goes right under the header. CR LF is stepped
            // over as one line end, as are a lone CR and a lone LF.
            while (at < config.bytes.size() && config.bytes[at] != '\r' && config.bytes[at] != '\n')
                ++at;
            if (at < config.bytes.size() && config.bytes[at] == '\r')
                ++at;
            if (at < config.bytes.size() && config.bytes[at] == '\n')
                ++at;
        }
        std::string before = line_before(config, at);
        patch.insert(at, before + key + "=" + *value + (before.empty() ? config.line_end : ""));
    }
    return patch.applied_to(config.bytes);
}

// Follows the same rule for duplicates: no title removes all of the window's title lines, a new
// one replaces the last. Where the file has no titles section, one is put at the top with a blank
// line after it.
std::vector<uint8_t> with_window_title(const PanelConfig& config, int window,
                                       const std::optional<std::string>& title) {
    Patch patch;
    std::string key = "Window" + padded(window, 2);
    const WindowTitle* found = nullptr;
    for (const WindowTitle& t : config.titles)
        if (t.window == window)
            found = &t;
    if (!title) {
        for (const WindowTitle& t : config.titles)
            if (t.window == window)
                patch.replace(t.bytes, "");
    } else if (found) {
        patch.replace(found->value_text, *title);
    } else if (config.has_titles) {
        std::string before = line_before(config, config.end_of_titles);
        patch.insert(config.end_of_titles,
                     before + key + "=" + *title + (before.empty() ? config.line_end : ""));
    } else {
        // Before everything else, past a byte-order mark.
        size_t at = config.bytes.size() >= 3 && config.bytes[0] == 0xEF &&
                            config.bytes[1] == 0xBB && config.bytes[2] == 0xBF
                        ? 3
                        : 0;
        patch.insert(at, "[Window Titles]" + config.line_end + key + "=" + *title +
                             config.line_end + config.line_end);
    }
    return patch.applied_to(config.bytes);
}

// Appends an empty section after a blank line; a file with no bytes gets the header alone. It does
// not look whether the number is already in use.
std::vector<uint8_t> with_window_added(const PanelConfig& config, int window) {
    Patch patch;
    size_t end = config.bytes.size();
    std::string before = line_before(config, end);
    patch.insert(end, before + (end > 0 ? config.line_end : "") + "[Window" + padded(window, 2) +
                          "]" + config.line_end);
    return patch.applied_to(config.bytes);
}

std::vector<uint8_t> with_window_removed(const PanelConfig& config, const PanelWindow& window) {
    Patch patch;
    patch.replace(window.bytes, "");
    // The window's titles go with it. A title line inside the window's own bytes is already
    // covered by that replacement, and a second edit there would overlap it and throw.
    for (const WindowTitle& t : config.titles)
        if (t.window == window.number &&
            (t.bytes.end <= window.bytes.begin || t.bytes.begin >= window.bytes.end))
            patch.replace(t.bytes, "");
    return patch.applied_to(config.bytes);
}

// A window setting --set may write, its value checked to read back as
// itself: the bitmap, the units, the screen position (0 to 8), whether it
// shows (0 or 1), and the ident (a number, or a name).
std::string window_setting_text(const PanelConfig& config, const std::string& key,
                                const std::string& value, const std::string& what) {
    std::string where = what + key + "=" + excerpt(printable(value));
    if (value.find_first_of("\r\n;") != std::string::npos ||
        value.find("//") != std::string::npos ||
        std::any_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw bad_input(where + ": a value on one line, with no ; or // (a comment would start "
                                "there) and no control character");
    // The whole text has to be the number. std::from_chars skips no blanks and takes no plus sign,
    // so " 480" and "+5" are refused, as are "48x" and an empty text.
    auto whole = [&](const std::string& text, int least, int most) {
        int n = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < least ||
            n > most)
            throw bad_input(where + ": " + key + " takes whole numbers from " +
                            std::to_string(least) + " to " + std::to_string(most));
        return n;
    };
    if (key == "file") {
        if (value.empty() || value.size() >= MAX_PATH)
            throw bad_input(where + ": a bitmap's file name, 1 to " + std::to_string(MAX_PATH - 1) +
                            " characters");
        return in_code_page_of(config, value, what + "file");
    }
    if (key == "size_mm") {
        size_t comma = value.find(',');
        // Without a comma, substr runs to the end and the width stands alone. "640,480" passes,
        // while "640," fails on its empty height and "640,480,1" on what follows the 480.
        whole(value.substr(0, comma), 1, largest_gauge_number);
        if (comma != std::string::npos)
            whole(value.substr(comma + 1), 1, largest_gauge_number);
        return value;
    }
    if (key == "position") {
        whole(value, 0, 8);
        return value;
    }
    if (key == "visible") {
        whole(value, 0, 1);
        return value;
    }
    if (key == "ident") {
        if (value.empty() || value.size() > 64 ||
            value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789_") != std::string::npos)
            throw bad_input(where + ": an ident is a number or a name of letters, digits and _");
        return value;
    }
    throw bad_input(what + excerpt(key) +
                    ": not a window setting edit writes (file, size_mm, position, visible, ident)");
}

std::string window_title_text(const PanelConfig& config, const std::string& title,
                              const std::string& what) {
    if (title.find_first_of("\r\n;") != std::string::npos ||
        title.find("//") != std::string::npos ||
        std::any_of(title.begin(), title.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw bad_input(what + " '" + excerpt(printable(title)) +
                        "': a title on one line, with no ; or // and no control character");
    return in_code_page_of(config, title, what);
}

// An empty value means remove the setting. The key is still checked, using "1" as a value that
// every key allowed here accepts, so an unknown key throws instead of quietly changing nothing.
std::vector<uint8_t> with_window_setting_typed(const PanelConfig& config, const PanelWindow& window,
                                               const std::string& key, const std::string& value,
                                               const std::string& what) {
    std::optional<std::string> text;
    if (!value.empty())
        text = window_setting_text(config, key, value, what);
    else
        window_setting_text(config, key, "1", what); // the key is one that may be set
    return with_window_setting(config, window, key, text);
}

// An empty title likewise removes the window's title lines; there is no key to check.
std::vector<uint8_t> with_window_title_typed(const PanelConfig& config, int window,
                                             const std::string& title, const std::string& what) {
    std::optional<std::string> text;
    if (!title.empty())
        text = window_title_text(config, title, what);
    return with_window_title(config, window, text);
}

} // namespace host
