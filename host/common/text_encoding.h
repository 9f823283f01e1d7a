// Text in the two code pages panelhost meets. panelhost's own strings, its
// command line and the file names it opens are UTF-8 (its manifest makes
// UTF-8 the process's code page). Other people's files are either UTF-8 or
// in the simulator's code page, the system's ANSI one (Windows-1252 on a
// western system), as the simulator reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Whether the bytes are well-formed UTF-8 (ASCII is).
bool is_utf8(std::string_view text);

// The system's ANSI code page, in which the simulator reads its files and
// opens the files they name: 1252 where the system does not say.
unsigned simulator_code_page();

// Text in `code_page` as UTF-8.
std::string utf8_from(std::string_view text, unsigned code_page);
// UTF-8 text in `code_page`; none when a character has no place in it.
std::optional<std::string> utf8_to(std::string_view text, unsigned code_page);

// Other people's text as UTF-8: itself where it is UTF-8, else read in the
// simulator's code page (a name in a panel.cfg saved as ANSI).
std::string as_utf8(std::string_view text);

// panelhost's own text (a path, up to any NUL in it) as Windows' wide
// routines take it.
std::wstring as_wide(std::string_view text);

// The first `characters` characters of UTF-8 text, never half of one.
std::string utf8_prefix(std::string_view text, size_t characters, bool& cut);

} // namespace host
