// Bytes as hexadecimal text and back, for files of panelhost's own that
// hold other files' bytes (an edit history, an install's record): reading
// takes only what writing gives, two lower-case digits a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::string hex_text(const std::vector<uint8_t>& bytes);

// None for text of an odd length or with any character but 0-9 and a-f.
std::optional<std::vector<uint8_t>> bytes_of_hex(std::string_view text);

} // namespace host
