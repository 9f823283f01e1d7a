/*
 * Checks UTF-8 byte by byte and converts between it, UTF-16 and a Windows code page. Conversions
 * between two byte encodings go through UTF-16, since the Windows routines used here convert only
 * to or from it. The direction that can lose characters, out of UTF-8 into a code page, reads its
 * own result back before handing it out. The system's code page is looked up once and kept for the
 * life of the process.
 */
#include "common/text_encoding.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace host {

namespace {

// The length of the UTF-8 sequence starting at `at`, or 0 when none does
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF).
size_t sequence_at(std::string_view text, size_t at) {
    auto c = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = c(at);
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms, and F5 upwards only values past U+10FFFF, so they
    // get length 0 just as the continuation bytes 80 to BF do.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (!length || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((c(at + i) & 0xC0) != 0x80)
            return 0;
    // What the lead byte cannot rule out shows in the second byte: E0 80 80 is overlong, ED A0 80
    // is the surrogate U+D800, and F4 90 80 80 is U+110000.
    unsigned second = c(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

std::wstring wide_from(std::string_view text, unsigned code_page, DWORD flags) {
    if (text.empty())
        return {};
    // The first call only measures and the second fills. The length is passed in, so no closing
    // NUL is needed in the text or counted in the result.
    int length = MultiByteToWideChar(code_page, flags, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

} // namespace

std::wstring as_wide(std::string_view text) {
    // CP_ACP is this process's own code page, which need not be the one simulator_code_page finds.
    // Without a NUL, find gives npos and substr keeps the whole text.
    return wide_from(text.substr(0, text.find('\0')), CP_ACP, 0);
}

bool is_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        size_t length = sequence_at(text, at);
        if (!length)
            return false;
        at += length;
    }
    return true;
}

unsigned simulator_code_page() {
    static const unsigned page = [] {
        char digits[8] = "";
        if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, digits,
                           sizeof digits) > 0) {
            unsigned n = unsigned(std::strtoul(digits, nullptr, 10));
            // 0 comes from text that is no number or from a locale that has no ANSI code page; it
            // and UTF-8 fall through to 1252.
            if (n != 0 && n != CP_UTF8 && IsValidCodePage(n))
                return n;
        }
        return 1252u;
    }();
    return page;
}

std::string utf8_from(std::string_view text, unsigned code_page) {
    if (code_page == CP_UTF8)
        return std::string(text);
    std::wstring wide = wide_from(text, code_page, 0);
    // Text that Windows cannot convert comes back byte for byte, so the result is not certain to
    // be UTF-8.
    if (wide.empty())
        return std::string(text.empty() ? "" : text);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(size_t(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), length, nullptr,
                        nullptr);
    return out;
}

std::optional<std::string> utf8_to(std::string_view text, unsigned code_page) {
    if (!is_utf8(text))
        return std::nullopt;
    if (code_page == CP_UTF8 || text.empty())
        return std::string(text);
    std::wstring wide = wide_from(text, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (wide.empty())
        return std::nullopt;
    BOOL defaulted = FALSE;
    // Without WC_NO_BEST_FIT_CHARS Windows may put a look-alike for a missing character, such as a
    // plain "a" for U+0101 in 1252, and leave `defaulted` unset.
    int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                     nullptr, 0, nullptr, &defaulted);
    if (length <= 0 || defaulted)
        return std::nullopt;
    std::string out(size_t(length), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data(),
                        length, nullptr, &defaulted);
    // A character the code page has no place for would come back as
    // another: the text must read back as itself.
    if (defaulted || utf8_from(out, code_page) != text)
        return std::nullopt;
    return out;
}

std::string as_utf8(std::string_view text) {
    return is_utf8(text) ? std::string(text) : utf8_from(text, simulator_code_page());
}

std::string utf8_prefix(std::string_view text, size_t characters, bool& cut) {
    size_t at = 0;
    for (size_t n = 0; at < text.size() && n < characters; ++n) {
        // A byte that begins no sequence counts as one character, so the loop moves on even in
        // malformed text. Two characters of "héllo" end at byte 3, with `cut` true.
        size_t length = sequence_at(text, at);
        at += length ? length : 1;
    }
    cut = at < text.size();
    return std::string(text.substr(0, at));
}

} // namespace host
