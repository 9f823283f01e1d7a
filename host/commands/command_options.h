// What the commands' options take, read from their text: numbers, points,
// NAME=VALUE pairs, and the bounds the help texts state.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/number_text.h"

namespace host {

// X,Y in whole numbers.
std::pair<int, int> parse_point(const std::string& text, const std::string& option);

// Whether the text is a number as people write one in decimal: a sign,
// digits, and for a fraction a point and an exponent; never 0x10, 1_000,
// nan or inf, which the option parser would read otherwise.
bool decimal_text(const std::string& text, bool fraction);

// A number within [min, max], written in decimal; a number that is not one
// (NaN) is refused.
template <class T> CLI::Validator number_within(T min, T max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            T value{};
            if (!decimal_text(text, std::is_floating_point_v<T>) ||
                !CLI::detail::lexical_cast(text, value))
                return "'" + text + "' is not a decimal number";
            // A negative number would wrap round in an unsigned one.
            if (!(value >= min && value <= max) || (std::is_unsigned_v<T> && text[0] == '-'))
                return text + " is not within " +
                       (std::ostringstream() << min << " to " << max).str();
            return "";
        },
        "");
}

// panelhost writes PNG pictures: throws bad_input for an --out of another name.
void require_png_name(const std::string& path);

// The example block at the end of a command's help.
std::string example(const std::string& lines);

// What a supervisor hands a worker of a panel command it starts again after
// a gauge line ended the last one: --failed-line LINE:WHY, repeated. The
// lines are not run again, and show as failed with that reason.
void add_failed_lines_option(CLI::App& command, std::vector<std::string>& texts);
std::map<int, std::string> parse_failed_lines(const std::vector<std::string>& texts);
inline constexpr const char* failed_line_option = "--failed-line";

// Whether a command's file argument names a panel.cfg rather than a module.
bool names_a_panel_config(const std::string& path);

// The option taking a gauge module by name, shared by most commands.
void add_gauge_options(CLI::App& command, std::string& module, std::string& gauge_name);

} // namespace host
