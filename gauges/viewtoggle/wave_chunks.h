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

// What DirectSound reads of a PCM format block: the five fields above and
// the bits per sample.
inline constexpr uint32_t pcm_format_size = 16;
inline constexpr uint32_t pcm_format_tag = 1;
// DSBFREQUENCY_MIN and DSBFREQUENCY_MAX of the DirectSound the modules are
// written for.
inline constexpr uint32_t lowest_sample_rate = 100;
inline constexpr uint32_t highest_sample_rate = 100000;

// Whether a format block walk_wave_chunks found is one the sound player can
// honestly hand to DirectSound: PCM, 1 or 2 channels, 8 or 16 bits, a sample
// rate DirectSound takes, the block align and byte rate that follow from
// them, and all of what DirectSound reads of it inside its chunk.
bool playable_wave_format(const void* format_block);

} // namespace viewtoggle
