#include "panel/panel_config_edit.h"

#include <map>
#include <string>

#include "common/host_error.h"

namespace host {

namespace {

// Where each line's text lies in the file, its line end not included: as
// the reader splits lines (CR LF, LF or CR; a UTF-8 byte-order mark first).
std::vector<std::pair<size_t, size_t>> line_spans(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t at =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    size_t start = at;
    for (; at < bytes.size(); ++at) {
        if (bytes[at] != '\r' && bytes[at] != '\n')
            continue;
        spans.push_back({start, at});
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            ++at;
        start = at + 1;
    }
    spans.push_back({start, bytes.size()});
    return spans;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The line with its x, y (and width, height) fields written anew, each in
// the place and with the spacing its old number had.
std::string placed_line(const std::string& text, const GaugePlacement& p) {
    size_t comment = std::min(text.find("//"), text.find(';'));
    size_t end = comment == std::string::npos ? text.size() : comment;
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals > end)
        throw bad_input("line " + std::to_string(p.line) + " is not a gauge line");
    // The fields after the module and gauge name: [begin, end) of each
    // number, its spaces left outside.
    std::vector<std::pair<size_t, size_t>> fields;
    size_t comma = text.find(',', equals);
    while (comma != std::string::npos && comma < end) {
        size_t next = text.find(',', comma + 1);
        size_t field_end = next == std::string::npos || next > end ? end : next;
        size_t b = comma + 1, e = field_end;
        while (b < e && blank(text[b]))
            ++b;
        while (e > b && blank(text[e - 1]))
            --e;
        fields.push_back({b, e});
        comma = next == std::string::npos || next > end ? std::string::npos : next;
    }
    if (fields.size() < 2)
        throw bad_input("line " + std::to_string(p.line) + " has no x and y to place");
    std::vector<std::optional<int>> numbers = {p.x, p.y, p.width, p.height};
    std::string out = text;
    // From the last field back, so that the earlier ones stay where they are.
    size_t last = fields.back().second;
    std::string appended; // a width, and a height after it, the line did not have
    for (size_t i = fields.size(); i < numbers.size() && numbers[i]; ++i)
        appended += ", " + std::to_string(*numbers[i]);
    out.insert(last, appended);
    for (size_t i = std::min(fields.size(), numbers.size()); i-- > 0;)
        if (numbers[i])
            out.replace(fields[i].first, fields[i].second - fields[i].first,
                        std::to_string(*numbers[i]));
    return out;
}

} // namespace

std::vector<uint8_t> with_placements(const std::vector<uint8_t>& file,
                                     const std::vector<GaugePlacement>& placements) {
    std::map<int, const GaugePlacement*> by_line;
    for (const GaugePlacement& p : placements)
        by_line[p.line] = &p;
    auto spans = line_spans(file);
    std::vector<uint8_t> out;
    out.reserve(file.size() + 16 * placements.size());
    size_t copied = 0;
    for (const auto& [line, placement] : by_line) {
        if (line < 1 || size_t(line) > spans.size())
            throw bad_input("line " + std::to_string(line) + " is past the file's end");
        auto [begin, end] = spans[size_t(line) - 1];
        out.insert(out.end(), file.begin() + long(copied), file.begin() + long(begin));
        std::string text = placed_line(
            std::string(file.begin() + long(begin), file.begin() + long(end)), *placement);
        out.insert(out.end(), text.begin(), text.end());
        copied = end;
    }
    out.insert(out.end(), file.begin() + long(copied), file.end());
    return out;
}

} // namespace host
