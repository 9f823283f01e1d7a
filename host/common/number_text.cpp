/*
 * Turns typed text into 32-bit numbers and splits NAME=VALUE pairs, whose value goes through the
 * same parser; text that does not fit throws bad_input.
 */
#include "common/number_text.h"

#include <charconv>

#include "common/host_error.h"

namespace host {

uint32_t parse_u32(const std::string& text, const std::string& what) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = begin != end && *begin == '-';
    int base = 10;
    if (negative)
        ++begin;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    // Reading into 64 bits lets a value that is too large be seen instead of cut off. ptr must
    // reach end, so "12a" is refused, and a bare "0x" stays decimal and fails at the x.
    if (begin == end || ec != std::errc() || ptr != end ||
        value > (negative ? 0x80000000ull : 0xFFFFFFFFull))
        throw bad_input(what + ": '" + text + "' is not a 32-bit number");
    // "-1" becomes 0xFFFFFFFF, and "-0x80000000", the lowest allowed, becomes 0x80000000.
    return negative ? static_cast<uint32_t>(-static_cast<int64_t>(value))
                    : static_cast<uint32_t>(value);
}

std::pair<std::string, uint32_t> parse_named(const std::string& text, const std::string& what) {
    // The first '=' splits, so "a=b=3" has the value "b=3", which parse_u32 refuses.
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw bad_input(what + ": '" + text + "' is not NAME=VALUE");
    std::string name = text.substr(0, eq);
    for (char c : name)
        if (c <= ' ' || c > '~')
            throw bad_input(what + ": '" + name + "' is not a variable name");
    return {name, parse_u32(text.substr(eq + 1), what + " " + name)};
}

} // namespace host
