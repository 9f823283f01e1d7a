/*
 * Parses a panel.cfg into windows, settings, gauge lines and titles, each with its byte span in
 * the file, so that an editor can change one value and leave the rest alone. ConfigReader goes
 * through the lines once, tracking the current section; a malformed line is recorded with its
 * window or the file and reading goes on, while faults of the whole file throw. read_gauge_value()
 * and gauge_value_text() run single values through the same reader, so one grammar decides for
 * both. The functions at the end look windows up and build file paths from what was read.
 */
#include "panel/panel_config.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/names.h"
#include "common/text_encoding.h"
#include "editing/edited_file.h"

namespace host {

namespace {

constexpr bool blank(uint8_t c) {
    return c == ' ' || c == '\t';
}

// The span less the blanks at either end.
ByteSpan trimmed(const std::vector<uint8_t>& bytes, ByteSpan s) {
    // A span of nothing but blanks ends up empty, with both ends at its old end; the second loop
    // then has nothing to do.
    while (s.begin < s.end && blank(bytes[s.begin]))
        ++s.begin;
    while (s.end > s.begin && blank(bytes[s.end - 1]))
        --s.end;
    return s;
}

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Panel units and positions are whole numbers; none is near this big.
constexpr int largest_number = largest_gauge_number;

// Takes blanks around the number and a leading '-', but no '+'. `out` can change even when the
// answer is false: "12a" leaves 12 in it.
bool parse_int(const std::string& text, int& out) {
    std::string t = trimmed(text);
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && ec == std::errc() && ptr == t.data() + t.size() &&
           out >= -largest_number && out <= largest_number;
}

// The parts of a span between `separator`s, each trimmed.
std::vector<ByteSpan> split(const std::vector<uint8_t>& bytes, ByteSpan s, char separator) {
    std::vector<ByteSpan> parts;
    size_t start = s.begin;
    for (size_t at = s.begin; at < s.end; ++at)
        if (bytes[at] == uint8_t(separator)) {
            parts.push_back(trimmed(bytes, {start, at}));
            start = at + 1;
        }
    // The part after the last separator, added even when empty. So there is at least one part, and
    // "a,,b" gives three with an empty one in the middle.
    parts.push_back(trimmed(bytes, {start, s.end}));
    return parts;
}

// A module is named by its file name in the gauges folder, without ".gau".
bool is_module_name(const std::string& name) {
    // With no separator, drive colon or ".." in the name, the path module_file() builds from it
    // stays in the gauges folder.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:*?\"<>|") == std::string::npos && !is_device_name(name);
}

// A line of the file: its text, and where the next begins.
struct TextLine {
    ByteSpan text;
    // Past the line end itself, so [text.begin, next) is the whole line including its CR LF.
    size_t next = 0;
};

// The file's lines: CR LF, LF or CR alone end a line, and a UTF-8 byte-order
// mark at the start is not part of the first.
std::vector<TextLine> lines_of(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Notepad's "Unicode": its byte-order mark, or text of two bytes a
    // letter, one of them 0.
    auto text_byte = [&](size_t i) { return bytes[i] >= 0x20 && bytes[i] < 0x7f; };
    // Without a byte-order mark, two pairs of a printable character and a 0, in either order, are
    // enough. A file with a stray NUL elsewhere gets the NUL message below.
    bool utf16 = (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                        (bytes[0] == 0xFE && bytes[1] == 0xFF))) ||
                 (bytes.size() >= 4 && ((text_byte(0) && !bytes[1] && text_byte(2) && !bytes[3]) ||
                                        (!bytes[0] && text_byte(1) && !bytes[2] && text_byte(3))));
    if (utf16)
        throw bad_input(path + ": saved as UTF-16 (\"Unicode\"), which the simulator does not "
                               "read: open it in Notepad and save it again with the encoding "
                               "ANSI (or UTF-8)");
    std::vector<TextLine> lines;
    size_t at =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    size_t start = at;
    auto fail = [&](const std::string& why) {
        throw bad_input(path + ":" + std::to_string(lines.size() + 1) + ": " + why);
    };
    for (; at < bytes.size(); ++at) {
        uint8_t c = bytes[at];
        if (c == '\r' || c == '\n') {
            size_t end = at;
            // `end` is taken already, so stepping onto the LF makes CR LF one line end without
            // putting the CR in the text.
            if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
                ++at;
            lines.push_back({{start, end}, at + 1});
            start = at + 1;
            continue;
        }
        if (c == 0)
            fail("a NUL byte; not a text file");
        // A line of exactly the limit passes, since its line end is handled above before this test
        // is reached.
        if (at - start == longest_panel_line)
            fail("a line longer than " + std::to_string(longest_panel_line) + " characters");
    }
    // A file that ends with a line end gives an empty last line, and an empty file gives one line;
    // read() skips both as blank.
    lines.push_back({{start, bytes.size()}, bytes.size()});
    return lines;
}

// The file's first line end, or CR LF, the simulator's own, when it has none.
std::string first_line_end(const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size(); ++at)
        if (bytes[at] == '\r')
            return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? "\r\n" : "\r";
        else if (bytes[at] == '\n')
            return "\n";
    return "\r\n";
}

unsigned code_page_of(const std::vector<uint8_t>& bytes) {
    bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Bytes that are all ASCII say nothing about the encoding, so such a file gets the simulator's
    // code page. That shows when in_code_page_of() later encodes a name for it.
    bool beyond_ascii =
        std::any_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c >= 0x80; });
    return bom || (beyond_ascii && is_utf8(text)) ? CP_UTF8 : simulator_code_page();
}

// "Window07" is window 7.
std::optional<int> window_number(const std::string& section) {
    std::string s = lower_case(section);
    int n = 0;
    // The digits test is needed beside parse_int(), which would accept the blank in "window 7" or
    // the sign in "window-7". "window titles" fails here too, and "Window7" and "Window07" are the
    // same number.
    if (s.rfind("window", 0) != 0 || s.size() == 6 || !parse_int(s.substr(6), n) ||
        s.find_first_not_of("0123456789", 6) != std::string::npos)
        return std::nullopt;
    return n;
}

// The line less its comment, from // or ; on, and its blanks.
ByteSpan without_comment(const std::vector<uint8_t>& bytes, ByteSpan line) {
    // A comment starts anywhere in the line, even inside a value: "file=a//b.bmp" is read as
    // "file=a".
    for (size_t at = line.begin; at < line.end; ++at)
        if (bytes[at] == ';' || (bytes[at] == '/' && at + 1 < line.end && bytes[at + 1] == '/')) {
            line.end = at;
            break;
        }
    return trimmed(bytes, line);
}

// One object reads one file: read() moves config_ out at the end. window_ and spanned_ point into
// config_.windows, so they have to be cleared or set anew whenever a window is added.
class ConfigReader {
  public:
    ConfigReader(const std::string& path, std::vector<uint8_t> bytes) : path_(path) {
        config_.path = path;
        config_.bytes = std::move(bytes);
    }

    PanelConfig read() {
        const std::vector<uint8_t>& bytes = config_.bytes;
        config_.line_end = first_line_end(bytes);
        config_.code_page = code_page_of(bytes);
        std::vector<TextLine> lines = lines_of(path_, bytes);
        for (size_t i = 0; i < lines.size(); ++i) {
            number_ = int(i) + 1;
            line_ = lines[i];
            ByteSpan content = without_comment(bytes, line_.text);
            // Skipped lines do not move end_of_lines or end_of_titles either, so those stay just
            // after the last line with content, ahead of blank lines and comments that follow it.
            if (content.begin == content.end)
                continue;
            bool header = bytes[content.begin] == '[';
            if (header && spanned_) {
                // The window section before it ends where this line begins.
                spanned_->bytes.end = line_.text.begin;
                spanned_ = nullptr;
            }
            try {
                // bad() throws Malformed to leave a line from any depth, and it is caught here to
                // carry on with the next one. Other exceptions, such as too many gauge lines, end
                // the whole read.
                header ? section(content) : key_value(content);
            } catch (const Malformed& m) {
                (window_ ? window_->malformed : config_.malformed).push_back(m.what);
                if (header) {
                    // What follows belongs to no window until the next header.
                    window_ = nullptr;
                    in_titles_ = false;
                }
            }
            if (window_)
                window_->end_of_lines = line_.next;
            if (in_titles_)
                config_.end_of_titles = line_.next;
        }
        // The last window has no header after it, so its span runs to the end of the file.
        if (spanned_)
            spanned_->bytes.end = bytes.size();
        return std::move(config_);
    }

  private:
    struct Malformed {
        std::string what;
    };
    [[noreturn]] void bad(const std::string& what) const {
        throw Malformed{path_ + ":" + std::to_string(number_) + ": " + what};
    }
    std::string text(ByteSpan s) const { return text_of(config_.bytes, s); }

    // A malformed header is a line of the window it breaks into; a second
    // section of a number, one of the first section of that number.
    void section(ByteSpan content) {
        std::string line = text(content);
        // back() needs a character, and read() passes on no empty content. The size test refuses
        // "[]".
        if (line.back() != ']' || line.size() < 3)
            bad("'" + excerpt(line) + "' is not a section header [Name]");
        std::string name = trimmed(line.substr(1, line.size() - 2));
        window_ = nullptr;
        in_titles_ = lower_case(name) == "window titles";
        // Stays set once seen, while in_titles_ changes with each header.
        config_.has_titles |= in_titles_;
        if (auto n = window_number(name)) {
            if (!numbers_seen_.insert(*n).second) {
                // Set just so that the message lands in the first section's list; read() clears it
                // again, and the lines of the second section are not read into the first.
                window_ = &window_numbered(*n);
                bad("a second [" + excerpt(name) + "] section");
            }
            PanelWindow w;
            w.section = excerpt(name); // shown in messages only
            w.number = *n;
            w.line = number_;
            // The end is provisional, the header line alone, until read() meets the next header or
            // the end of the file.
            w.bytes = {line_.text.begin, line_.next};
            config_.windows.push_back(std::move(w));
            // push_back may move the windows already stored, so both pointers are taken after it.
            // Neither holds an older window by then: section() cleared window_ and read() cleared
            // spanned_.
            window_ = spanned_ = &config_.windows.back();
        }
    }

    void key_value(ByteSpan content) {
        std::string line = text(content);
        // text() copies byte for byte, so `eq` is an offset into the content's span as well. The
        // first '=' divides the line, and later ones belong to the value.
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            bad("'" + excerpt(line) + "' is not key=value");
        std::string key = lower_case(trimmed(line.substr(0, eq)));
        std::string value = trimmed(line.substr(eq + 1));
        if (in_titles_) {
            // Keys other than windowNN are passed over without a message.
            if (auto n = window_number(key))
                config_.titles.push_back(
                    {*n, value, number_, {line_.text.begin, line_.next}, value_span(content, eq)});
            return;
        }
        // Lines of sections that are not windows still had to be key=value to get here, but are
        // not kept.
        if (!window_)
            return;
        // "gauge07" is a gauge line; "gauge" or "gauge_x" is stored as a setting.
        bool gauge_line = key.rfind("gauge", 0) == 0 && key.size() > 5 &&
                          key.find_first_not_of("0123456789", 5) == std::string::npos;
        if (!gauge_line)
            window_->settings.push_back(
                {key, value, number_, line_.text, line_.next, value_span(content, eq)});
        if (key == "file") {
            if (value.empty())
                bad("file= names no bitmap");
            // MAX_PATH counts the terminating NUL, hence the one less in the message.
            if (value.size() >= MAX_PATH)
                bad("file='" + excerpt(value) + "' is longer than any path Windows opens (" +
                    std::to_string(MAX_PATH - 1) + " characters)");
            window_->file = value;
            window_->file_line = number_;
        } else if (key == "ident") {
            // Kept as text: an ident that is no number is not malformed here, and ident_number()
            // gives nothing for it.
            window_->ident = value;
            window_->ident_line = number_;
        } else if (key == "size_mm") {
            size_mm(value);
        } else if (key.rfind("gauge", 0) == 0 && key.size() > 5 &&
                   key.find_first_not_of("0123456789", 5) == std::string::npos) {
            gauge(content, content.begin + eq);
        }
    }

    // The value of a key=value line's content, `eq` into it, without the
    // blanks around it.
    ByteSpan value_span(ByteSpan content, size_t eq) const {
        return trimmed(config_.bytes, {content.begin + eq + 1, content.end});
    }

    void size_mm(const std::string& value) {
        std::vector<uint8_t> bytes(value.begin(), value.end());
        auto parts = split(bytes, {0, bytes.size()}, ',');
        int w = 0, h = 0;
        // "640" gives a width alone and "640,480" both. "640," is refused for its empty second
        // part, and so is a zero. Nothing is stored until the whole value has passed.
        if (parts.size() > 2 || !parse_int(text_of(bytes, parts[0]), w) || w <= 0 ||
            (parts.size() == 2 && (!parse_int(text_of(bytes, parts[1]), h) || h <= 0)))
            bad("size_mm='" + excerpt(value) +
                "' is not a width, or width,height, in whole units up to " +
                std::to_string(largest_number));
        window_->size_mm_width = w;
        if (parts.size() == 2)
            window_->size_mm_height = h;
    }

    // gaugeNN=module!gauge name, x, y[, width[, height]]; `equals` is the
    // offset of its '='.
    void gauge(ByteSpan content, size_t equals) {
        PanelGaugeLine g;
        g.line = number_;
        g.text = line_.text;
        g.next_line = line_.next;
        // The five bytes skipped are "gauge": for "gauge07=" the text is "07" and the number 7.
        g.number_text = trimmed(config_.bytes, {content.begin + 5, equals});
        parse_int(text(g.number_text), g.number);
        std::string line = text(content);
        // Does not return, since bad() throws, so the checks below can rely on those before them.
        auto malformed = [&](const std::string& why) {
            bad("'" + excerpt(line) + "': " + why +
                "; expected gaugeNN=module!gauge name, x, y[, width[, height]]");
        };
        auto parts = split(config_.bytes, {equals + 1, content.end}, ',');
        std::string names = text(parts[0]);
        // The first '!' divides the names, so a gauge name may hold another one but a module name
        // may not.
        size_t bang = names.find('!');
        if (bang == std::string::npos)
            malformed("no '!' between module and gauge name");
        g.module = trimmed(names.substr(0, bang));
        g.gauge = trimmed(names.substr(bang + 1));
        if (!is_module_name(g.module))
            malformed("'" + excerpt(g.module) + "' is not a module file name");
        if (g.gauge.empty())
            malformed("no gauge name");
        if (parts.size() < 3 || parts.size() > 5)
            malformed(std::to_string(parts.size() - 1) + " numbers");
        if (!parse_int(text(parts[1]), g.x) || !parse_int(text(parts[2]), g.y))
            malformed("x and y must be whole numbers from -" + std::to_string(largest_number) +
                      " to " + std::to_string(largest_number));
        for (size_t i = 3; i < parts.size(); ++i) {
            int size = 0;
            const char* which = i == 3 ? "width" : "height";
            if (!parse_int(text(parts[i]), size) || size <= 0)
                malformed(std::string("the ") + which + " must be a whole number from 1 to " +
                          std::to_string(largest_number));
            (i == 3 ? g.width : g.height) = size;
        }
        // Fields the line does not give become empty spans just after its last part, the place
        // where text for them would go. For "a!b, 5, 7" the first two fields cover 5 and 7, and
        // the rest are empty after the 7.
        for (size_t f = 0; f < gauge_field_count; ++f)
            g.fields[f] =
                f + 1 < parts.size() ? parts[f + 1] : ByteSpan{parts.back().end, parts.back().end};
        // Thrown as bad_input and not through bad(), so it passes the catch in read() and refuses
        // the whole file.
        if (window_->gauges.size() == most_gauge_lines)
            throw bad_input(path_ + ":" + std::to_string(number_) + ": more than " +
                            std::to_string(most_gauge_lines) + " gauge lines in [" +
                            window_->section + "], more than panelhost places in one window");
        window_->gauges.push_back(std::move(g));
    }

    PanelWindow& window_numbered(int number) {
        for (PanelWindow& w : config_.windows)
            if (w.number == number)
                return w;
        // Cannot happen while each number in numbers_seen_ has its window in config_.windows;
        // section() adds the two together.
        throw std::logic_error("no window numbered " + std::to_string(number));
    }

    std::string path_;
    PanelConfig config_;
    PanelWindow* window_ = nullptr;  // the window section the lines are in
    PanelWindow* spanned_ = nullptr; // the last window section begun, its end not yet found
    std::set<int> numbers_seen_;     // of the window sections so far
    bool in_titles_ = false;
    int number_ = 0;
    TextLine line_;
};

} // namespace

std::optional<int> PanelWindow::ident_number() const {
    int n = 0;
    if (!parse_int(ident, n))
        return std::nullopt;
    return n;
}

// The pointer leads into `windows` and is good until that vector changes. Numbers are unique
// there, because the reader adds no second section of a number.
const PanelWindow* PanelConfig::window_numbered(int number) const {
    for (const auto& w : windows)
        if (w.number == number)
            return &w;
    return nullptr;
}

const WindowSetting* PanelWindow::setting(const std::string& key) const {
    // Searched from the end, so when a key is repeated the last line's value counts.
    for (auto s = settings.rbegin(); s != settings.rend(); ++s)
        if (s->key == key)
            return &*s;
    return nullptr;
}

std::optional<int> PanelWindow::screen_position() const {
    const WindowSetting* position = setting("position");
    if (!position)
        return std::nullopt;
    int n = -1;
    const char* end = position->value.data() + position->value.size();
    auto [at, error] = std::from_chars(position->value.data(), end, n);
    // Numbers from 0 to 8 count; "9", "-1" or "4x" gives the same answer as no position= line.
    if (error != std::errc() || at != end || n < 0 || n > 8)
        return std::nullopt;
    return n;
}

const PanelWindow* PanelConfig::window_with_ident(int ident) const {
    // An empty optional equals no int, so windows without a numeric ident are passed over. If two
    // share an ident, the first in the file is found.
    for (const auto& w : windows)
        if (w.ident_number() == ident)
            return &w;
    return nullptr;
}

std::string PanelConfig::windows_listed() const {
    // Keeps the message short: 14 windows are listed as twelve "and 2 more".
    constexpr size_t most_listed = 12;
    std::string listed;
    for (size_t i = 0; i < windows.size() && i < most_listed; ++i)
        listed += (i ? ", " : "") + windows[i].section +
                  (windows[i].ident.empty() ? " (no ident)"
                                            : " (ident " + excerpt(windows[i].ident) + ")");
    if (windows.size() > most_listed)
        listed += " and " + std::to_string(windows.size() - most_listed) + " more";
    return listed.empty() ? "none" : listed;
}

PanelConfig read_panel_config(const std::string& path) {
    check_last_save(path);
    return parse_panel_config(path, read_input_file(path, largest_panel_config, "a panel.cfg"));
}

PanelConfig parse_panel_config(const std::string& path, std::vector<uint8_t> bytes) {
    // The path serves for messages and config.path; nothing is read from disk, which lets
    // read_gauge_value() pass a made-up one.
    return ConfigReader(path, std::move(bytes)).read();
}

GaugeLineValue read_gauge_value(const std::string& text, const std::string& where) {
    // A line end would add further lines to the small config built below, and they would be read
    // as keys or sections of their own.
    if (text.find_first_of("\r\n") != std::string::npos)
        throw bad_input(where + ": '" + excerpt(printable(text)) + "' holds a line end");
    std::string cfg = "[Window00]\r\ngauge00=" + text + "\r\n";
    PanelConfig one = parse_panel_config(where, std::vector<uint8_t>(cfg.begin(), cfg.end()));
    const PanelWindow& w = one.windows.front();
    if (!w.malformed.empty()) {
        const std::string& why = w.malformed.front();
        // The reader's message starts with `where` and the line number in the small config, which
        // would mislead. From "p.cfg:9:2: no gauge name" this keeps "no gauge name", searching
        // from the end of `where` so that a ": " inside it does not matter.
        throw bad_input(where + ": " + why.substr(why.find(": ", where.size()) + 2));
    }
    if (w.gauges.empty())
        throw bad_input(where + ": '" + excerpt(text) +
                        "' is not module!gauge name, x, y[, width[, height]]");
    const PanelGaugeLine& g = w.gauges.front();
    return {g.module, g.gauge, g.placement()};
}

// The checks come first to give a precise reason for each known fault; reading the finished text
// back at the end catches whatever they do not foresee.
std::string gauge_value_text(const GaugeLineValue& v) {
    auto refuse = [&](const std::string& what, const std::string& why) {
        throw bad_input("'" + excerpt(printable(what)) + "' " + why +
                        ", which a gauge line cannot hold and read back as written");
    };
    for (const std::string* name : {&v.module, &v.gauge}) {
        if (name->empty())
            refuse(*name, name == &v.module ? "is no module name" : "is no gauge name");
        // A comma would end the name early, and the other two would turn the rest of the line into
        // a comment.
        if (name->find_first_of(",;") != std::string::npos || name->find("//") != std::string::npos)
            refuse(*name, "holds a ',' ';' or '//'");
        if (std::any_of(name->begin(), name->end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            refuse(*name, "holds a line end or another control character");
        // The reader trims names, so such a blank would be lost on reading back.
        if (blank(uint8_t(name->front())) || blank(uint8_t(name->back())))
            refuse(*name, "begins or ends with a blank");
    }
    if (v.module.find('!') != std::string::npos || !is_module_name(v.module))
        refuse(v.module, "is not a module's file name (no folder, no ! \\ / : * ? \" < > |)");
    const GaugePlacement& p = v.place;
    for (std::optional<int> n :
         {std::optional<int>(p.x), std::optional<int>(p.y), p.width, p.height})
        if (n && (*n < -largest_number || *n > largest_number))
            throw bad_input(std::to_string(*n) + " is past the numbers a gauge line holds (-" +
                            std::to_string(largest_number) + " to " +
                            std::to_string(largest_number) + ")");
    // The numbers are told apart by position: a height written alone would be read as the width.
    if (p.height && !p.width)
        throw bad_input("a gauge line gives a height only after a width");
    if ((p.width && *p.width <= 0) || (p.height && *p.height <= 0))
        throw bad_input("a gauge's width and height are whole numbers from 1 up");
    std::string text =
        v.module + "!" + v.gauge + ", " + std::to_string(p.x) + ", " + std::to_string(p.y);
    if (p.width)
        text += ", " + std::to_string(*p.width);
    if (p.height)
        text += ", " + std::to_string(*p.height);
    GaugeLineValue back = read_gauge_value(text, "a gauge line");
    if (back.module != v.module || back.gauge != v.gauge || !(back.place == v.place))
        refuse(text, "does not read back as written");
    return text;
}

std::string in_code_page_of(const PanelConfig& config, const std::string& text,
                            const std::string& what) {
    // Text read from the file keeps its bytes, so new text must be in the same code page to sit
    // beside it.
    std::optional<std::string> encoded = utf8_to(text, config.code_page);
    if (!encoded)
        throw bad_input(what + " '" + excerpt(printable(text)) + "' has a character that " +
                        config.path + "'s code page (" + std::to_string(config.code_page) +
                        (config.code_page == CP_UTF8 ? ", UTF-8" : ", the simulator's ANSI") +
                        ") has no place for");
    return *encoded;
}

std::string module_file(const std::string& gauges_dir, const std::string& module) {
    // The module name is still in the bytes of its file, so it is converted before it joins a
    // path.
    return gauges_dir + "/" + as_utf8(module) + ".gau";
}

std::string background_file(const std::string& config_path, const PanelWindow& window) {
    // The bitmap's name is taken as relative to the folder that holds the panel.cfg.
    return folder_of(config_path) + "/" + as_utf8(window.file);
}

std::string text_of(const std::vector<uint8_t>& bytes, ByteSpan span) {
    // The span is half-open and must lie within `bytes`; an empty one gives an empty string.
    return std::string(bytes.begin() + long(span.begin), bytes.begin() + long(span.end));
}

// The reader records malformed lines without throwing, so a broken window does not block the
// others. Code that depends on one window calls this to refuse it, with the first message
// recorded.
void require_well_formed(const PanelWindow& window) {
    if (!window.malformed.empty())
        throw bad_input(window.malformed.front());
}

const PanelWindow& find_window(const PanelConfig& config, std::optional<int> number,
                               std::optional<int> ident) {
    // The number decides when both are given, and with neither it looks for ident -1. The
    // reference returned points into `config`, which must outlive it.
    const PanelWindow* w =
        number ? config.window_numbered(*number) : config.window_with_ident(ident.value_or(-1));
    if (!w)
        throw bad_input(config.path + ": no window section " +
                        (number ? "for window " + std::to_string(*number)
                                : "with ident " + std::to_string(ident.value_or(-1))) +
                        " (it has " + config.windows_listed() + ")");
    return *w;
}

} // namespace host
