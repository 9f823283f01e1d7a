// Locating the format block and the samples inside a RIFF WAVE image. Plain
// portable code: it also builds natively, where a fuzzer feeds it.
#pragma once

#include <cstdint>

namespace gauge_sound {

// Walks the chunks of the RIFF image of `image_size` bytes at `image` and sets
// each requested result (a null place is not requested): the address of the
// first "fmt " body, and the address and size of the "data" body taken.
// Reads nothing outside the image, nor past the end the RIFF size gives.
bool walk_wave_chunks(const void* image, uint32_t image_size, const void** format_block,
                      const uint8_t** sample_address, uint32_t* sample_length);

// The smallest format block: tag, channels, rate, bytes per second, align.
inline constexpr uint32_t minimum_format_block = 14;

// What DirectSound reads of every format block: the five fields above and
// the bits per sample. A block that is not PCM goes on with the count of
// the bytes that follow (cbSize), which DirectSound reads and copies too.
inline constexpr uint32_t pcm_format_size = 16;
inline constexpr uint32_t extended_format_size = 18;
inline constexpr uint32_t pcm_format_tag = 1;
inline constexpr uint32_t float_format_tag = 3;
inline constexpr uint32_t extensible_format_tag = 0xFFFE;
// WAVE_FORMAT_EXTENSIBLE's own fields after cbSize: valid bits, the channel
// mask and the sub-format's GUID.
inline constexpr uint32_t extensible_extra_size = 22;
// A channel mask holds 32 speaker positions: more channels cannot be described.
inline constexpr uint32_t most_channels = 32;
// DSBFREQUENCY_MIN and DSBFREQUENCY_MAX.
inline constexpr uint32_t lowest_sample_rate = 100;
inline constexpr uint32_t highest_sample_rate = 200000;

// What a format block is to the sound player: playable, or the first rule
// that keeps it from DirectSound. Formats that are safe to hand over all go
// to CreateSoundBuffer, whose answer decides; the byte rate is not checked.
enum class WaveFormatVerdict {
    playable,
    block_too_short, // under 16 bytes, or its cbSize reaches past the chunk
    channel_count,   // 0, or more than most_channels
    sample_rate,     // outside lowest_sample_rate..highest_sample_rate
    format_tag,      // not PCM, IEEE float or WAVE_FORMAT_EXTENSIBLE
    sub_format,      // an extensible block whose sub-format is neither of those two
    bits_per_sample, // PCM 8, 16, 24 or 32; float 32
    block_align,     // not channels x bits / 8
};

// `format_block` as walk_wave_chunks found it: the body of a "fmt " chunk,
// whose header lies before it.
WaveFormatVerdict judge_wave_format(const void* format_block);

inline bool playable_wave_format(const void* format_block) {
    return judge_wave_format(format_block) == WaveFormatVerdict::playable;
}

} // namespace gauge_sound

// The names kit 1.0 gave them, kept for its gauges.
namespace viewtoggle {
using namespace gauge_sound;
} // namespace viewtoggle
