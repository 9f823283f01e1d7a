// BMP files that stb does not read (RLE-compressed, 1-bit, OS/2 headers),
// read by Windows' own imaging component, which panelhost loads only when it
// meets one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/picture.h"

namespace host {

// "a 4-bit BMP, RLE4-compressed, with a 40-byte header": what a BMP file's
// header says it holds, for messages; "" for bytes that are no BMP.
std::string bmp_kind(const std::vector<uint8_t>& bytes);

// Throws bad_input naming the file and what it holds when Windows cannot
// read it, or it is larger than panelhost draws.
Frame read_with_windows_codecs(const std::vector<uint8_t>& bytes, const std::string& path);

} // namespace host
