/*
 * Turns bytes into text and back so that every accepted text has exactly one spelling, which makes
 * the two functions exact inverses.
 */
#include "common/hex_text.h"

namespace host {

std::string hex_text(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: 0x3f becomes "3", then "f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<std::vector<uint8_t>> bytes_of_hex(std::string_view text) {
    if (text.size() % 2)
        return std::nullopt;
    auto digit = [](char c) {
        // Upper-case letters fall through to -1, so "3F" is refused.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "3f" gives 3 and 15, and 3 << 4 | 15 is 63.
        out.push_back(uint8_t(high << 4 | low));
    }
    return out;
}

} // namespace host
