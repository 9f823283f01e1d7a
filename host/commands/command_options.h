// What the commands' options take, read from their text: numbers, points,
// NAME=VALUE pairs, and the bounds the help texts state.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

namespace host {

// Decimal or 0x hexadecimal, negative numbers as their 32-bit pattern.
// Throws bad_input naming `what`.
uint32_t parse_u32(const std::string& text, const std::string& what);
// NAME=VALUE, NAME printable ASCII without spaces.
std::pair<std::string, uint32_t> parse_named(const std::string& text);
// X,Y in whole numbers.
std::pair<int, int> parse_point(const std::string& text, const std::string& option);

// A number within [min, max]; a number that is not one (NaN) is refused.
template <class T> CLI::Validator number_within(T min, T max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            T value{};
            if (!CLI::detail::lexical_cast(text, value))
                return "'" + text + "' is not a number";
            if (!(value >= min && value <= max))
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

// The option taking a gauge module by name, shared by most commands.
void add_gauge_options(CLI::App& command, std::string& module, std::string& gauge_name);

} // namespace host
