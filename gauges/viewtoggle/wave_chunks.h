// Locating the format block and the samples inside a RIFF WAVE image. Plain
// portable code: it also builds natively, where a fuzzer feeds it.
#pragma once

#include <cstdint>

namespace viewtoggle {

// Walks the chunks of the RIFF image of `image_size` bytes at `image` and sets
// each requested result (a null place is not requested): the address of the
// first "fmt " body, and the address and size of the "data" body taken.
// Reads nothing outside the image, nor past the end the RIFF size gives.
bool walk_wave_chunks(const void* image, uint32_t image_size, const void** format_block,
                      const uint8_t** sample_address, uint32_t* sample_length);

// The smallest format block: tag, channels, rate, bytes per second, align.
inline constexpr uint32_t minimum_format_block = 14;

} // namespace viewtoggle
