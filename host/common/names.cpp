#include "common/names.h"

#include <windows.h>

#include <dsound.h>

#include <cctype>
#include <cstdio>

#include "common/text_encoding.h"

namespace host {

std::string hex(uint64_t value) {
    // The longest result, "0x" with 16 digits and the terminator, takes 19 of these bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

std::string direct_sound_result(uint32_t result) {
    struct Name {
        uint32_t code;
        const char* name;
        const char* meaning;
    };
    // The codes are cast because the SDK's results are signed and `result` is not. An empty
    // meaning leaves the brackets out.
    static const Name names[] = {
        {DS_OK, "DS_OK", ""},
        {uint32_t(DS_NO_VIRTUALIZATION), "DS_NO_VIRTUALIZATION",
         "played without 3D virtualisation"},
        {uint32_t(DSERR_BUFFERLOST), "DSERR_BUFFERLOST", "the buffer's memory was lost"},
        {uint32_t(DSERR_INVALIDPARAM), "DSERR_INVALIDPARAM",
         "invalid parameter; Wine answers it to DirectSoundCreate when there is no sound device"},
        {uint32_t(DSERR_NODRIVER), "DSERR_NODRIVER", "no sound driver"},
        {uint32_t(DSERR_ALLOCATED), "DSERR_ALLOCATED", "the device is taken"},
        {uint32_t(DSERR_INVALIDCALL), "DSERR_INVALIDCALL", "not valid now"},
        {uint32_t(DSERR_GENERIC), "DSERR_GENERIC", "an undetermined error"},
        {uint32_t(DSERR_OUTOFMEMORY), "DSERR_OUTOFMEMORY", "out of memory"},
        {uint32_t(DSERR_PRIOLEVELNEEDED), "DSERR_PRIOLEVELNEEDED",
         "the cooperative level is too low"},
        {uint32_t(DSERR_BADFORMAT), "DSERR_BADFORMAT", "the format is not supported"},
        {uint32_t(DSERR_UNSUPPORTED), "DSERR_UNSUPPORTED", "not supported"},
        {uint32_t(DSERR_ALREADYINITIALIZED), "DSERR_ALREADYINITIALIZED", "initialised already"},
        {uint32_t(DSERR_NOAGGREGATION), "DSERR_NOAGGREGATION", "no aggregation"},
        {uint32_t(DSERR_UNINITIALIZED), "DSERR_UNINITIALIZED", "not initialised"},
        {uint32_t(DSERR_CONTROLUNAVAIL), "DSERR_CONTROLUNAVAIL", "the control is not there"},
        {uint32_t(DSERR_OTHERAPPHASPRIO), "DSERR_OTHERAPPHASPRIO", "another program has priority"},
    };
    for (const Name& n : names)
        if (n.code == result)
            return hex(result) + " " + n.name +
                   (*n.meaning ? std::string(" (") + n.meaning + ")" : "");
    // The top bit marks failure in an HRESULT; a success code not in the table is shown as its
    // bare number.
    return hex(result) + ((result & 0x80000000) ? " (an error DirectSound does not name)" : "");
}

std::string mouse_events(uint32_t flags) {
    std::string names;
    if (flags & 0x20000000)
        names = "left click";
    // Whatever bits remain are shown together: 0x20000001 gives "0x20000001 (left click, events
    // 0x00000001 panelhost does not simulate)", and 0 gives the number alone.
    if (uint32_t other = flags & ~0x20000000u)
        names += (names.empty() ? "" : ", ") + std::string("events ") + hex(other) +
                 " panelhost does not simulate";
    return hex(flags) + (names.empty() ? "" : " (" + names + ")");
}

std::string cursor_name(int32_t cursor) {
    const char* name = cursor == -1  ? "none"
                       : cursor == 5 ? "hand"
                                     : "a cursor panelhost does not know";
    return std::to_string(cursor) + " (" + name + ")";
}

std::string system_message(uint32_t error) {
    char text[256] = "";
    // Inserts are ignored because no arguments are passed for placeholders such as %1. When the
    // system has no text, n is 0 and only the number is shown.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    std::string message(text, n);
    // System messages commonly end in a full stop and a line break, which would split the caller's
    // sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return "error " + std::to_string(error) + (message.empty() ? "" : ": " + message);
}

std::string lower_case(std::string text) {
    // Done by hand, since tolower would follow the C locale and could change bytes above 0x7f.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string file_name_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool is_device_name(const std::string& path) {
    std::string name = file_name_of(path);
    // The cut comes before the trim, so spaces ahead of the dot go too: "x/nul .txt" becomes "nul
    // .txt", "nul ", "nul" and at last "NUL".
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (name == device)
            return true;
    // The length test keeps COM10 out, and the digit range COM0.
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

std::string printable(const std::string& text) {
    // Read as the text it is (a name in an ANSI file too), then every
    // control character, C0, DEL or C1, escaped.
    std::string utf8 = as_utf8(text), shown;
    for (size_t at = 0; at < utf8.size(); ++at) {
        unsigned char c = utf8[at];
        unsigned c1 = c == 0xC2 && at + 1 < utf8.size() ? (unsigned char)utf8[at + 1] : 0;
        if (c < 0x20 || c == 0x7f || (c1 >= 0x80 && c1 < 0xa0)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c1 ? c1 : c);
            shown += escaped;
            at += c1 ? 1 : 0;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

std::string excerpt(const std::string& text) {
    bool cut = false;
    std::string shown = utf8_prefix(as_utf8(text), 80, cut);
    return cut ? shown + "..." : shown;
}

std::string quoted_argument(const std::string& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        // Backslashes are special only before a quote, so the run is counted until what follows it
        // is known.
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // Doubled because the closing quote comes next: `a b\` becomes `"a b\\"`, and that
            // quote still closes.
            out.append(backslashes * 2, '\\');
            break;
        }
        // Twice the run and one more, which escapes the quote itself: `a"b` becomes `"a\"b"`, and
        // `a\"b` becomes `"a\\\"b"`.
        if (arg[i] == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        out += arg[i];
    }
    return out + "\"";
}

std::string command_line_of(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args)
        line += (line.empty() ? "" : " ") + quoted_argument(a);
    return line;
}

} // namespace host
