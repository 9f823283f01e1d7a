// Numbers and NAME=VALUE pairs as people type them, on a command line or
// into the live window.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace host {

// Decimal or 0x hexadecimal, negative numbers as their 32-bit pattern.
// Throws bad_input naming `what`.
uint32_t parse_u32(const std::string& text, const std::string& what);
// NAME=VALUE, NAME printable ASCII without spaces, VALUE as parse_u32 reads
// it. Throws bad_input naming `what`.
std::pair<std::string, uint32_t> parse_named(const std::string& text,
                                             const std::string& what = "--named");

} // namespace host
