/*
 * Turns the text of command-line options into checked values and declares options that several
 * commands share. The point and number parsers refuse text with anything left over instead of
 * using the part that fits. Bad input is reported by throwing bad_input with the option's name,
 * while decimal_text only answers true or false, for number_within to act on. Nothing here keeps
 * state between calls.
 */
#include "commands/command_options.h"

#include <string.h>

#include <cctype>
#include <charconv>

#include "common/host_error.h"
#include "common/names.h"

namespace host {

// One cursor, at, moves over the text once, and the text passes only if it reaches the end. With
// fraction set, ".5" and "5." pass because digits on both sides of the point count together, "."
// fails for having none, and "1e" fails for want of an exponent.
bool decimal_text(const std::string& text, bool fraction) {
    size_t at = 0, digits = 0;
    auto digits_here = [&] {
        size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at - from;
    };
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    digits = digits_here();
    if (fraction && at < text.size() && text[at] == '.') {
        ++at;
        digits += digits_here();
    }
    if (!digits)
        return false;
    if (fraction && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        if (!digits_here())
            return false;
    }
    return at == text.size();
}

std::pair<int, int> parse_point(const std::string& text, const std::string& option) {
    auto comma = text.find(',');
    int x = 0, y = 0;
    // from_chars takes no leading plus or space and reports overflow, and ptr must reach the
    // part's end: "1,2,3" is split at its first comma, and "2,3" then stops at the second.
    auto whole = [&](const std::string& part, int& out) {
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && ptr == part.data() + part.size();
    };
    if (comma == std::string::npos || !whole(text.substr(0, comma), x) ||
        !whole(text.substr(comma + 1), y))
        throw bad_input(option + ": '" + text + "' is not a point X,Y");
    return {x, y};
}

void require_png_name(const std::string& path) {
    size_t dot = path.find_last_of('.');
    std::string end = dot == std::string::npos ? "" : path.substr(dot);
    for (char& c : end)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (end != ".png")
        throw bad_input("--out " + path + ": panelhost writes PNG pictures; name the file .png");
}

std::string example(const std::string& lines) {
    return "\nExample:\n" + lines + "\n";
}

bool names_a_panel_config(const std::string& path) {
    return path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".cfg") == 0;
}

void add_gauge_options(CLI::App& command, std::string& module, std::string& gauge_name) {
    command.add_option("gauge", module, "the gauge module (.gau)")->required();
    command.add_option("--gauge", gauge_name, "the gauge, by name (default: the module's first)");
}

void add_failed_lines_option(CLI::App& command, std::vector<std::string>& texts) {
    command.add_option(failed_line_option, texts)->group("");
}

std::map<int, std::string> parse_failed_lines(const std::vector<std::string>& texts) {
    std::map<int, std::string> lines;
    for (const std::string& text : texts) {
        size_t colon = text.find(':');
        int line = 0;
        if (colon == std::string::npos || !CLI::detail::lexical_cast(text.substr(0, colon), line) ||
            line <= 0)
            throw bad_input(std::string(failed_line_option) + " takes LINE:WHY, not '" +
                            excerpt(text) + "'");
        lines[line] = text.substr(colon + 1);
    }
    return lines;
}

} // namespace host
