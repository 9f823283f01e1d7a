/*
 * Describes a WAVE image in words and says whether the sound player would accept it. Both public
 * functions first let Wave::read find the format block and the samples; describe_wave then formats
 * the fields itself, while sound_player_verdict passes the block to judge_wave_format and puts its
 * verdict into words.
 */
#include "module/wave_description.h"

#include <cstdio>

#include "sound/wave_chunks.h"

namespace host {

namespace {

// The pointers lead into the caller's image, which must outlive this object. The readers below may
// be used only after read has returned true.
struct Wave {
    const uint8_t* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t length = 0;

    bool read(const uint8_t* image, uint32_t size) {
        const void* block = nullptr;
        if (!gauge_sound::walk_wave_chunks(image, size, &block, &samples, &length))
            return false;
        format = static_cast<const uint8_t*>(block);
        return true;
    }
    // Puts the bytes together in little-endian order whatever their alignment: 0x22 followed by
    // 0x56 gives 0x5622, or 22050.
    unsigned u16(int at) const { return unsigned(format[at] | format[at + 1] << 8); }
    unsigned u32(int at) const { return u16(at) | u16(at + 2) << 16; }
};

const char* refusal(gauge_sound::WaveFormatVerdict verdict) {
    using enum gauge_sound::WaveFormatVerdict;
    switch (verdict) {
    case playable:
        return "";
    case block_too_short:
        return "its format block is shorter than DirectSound reads";
    case channel_count:
        return "DirectSound takes 1 to 32 channels";
    case sample_rate:
        return "DirectSound takes 100 to 200000 Hz";
    case format_tag:
        return "DirectSound plays PCM and IEEE float only";
    case sub_format:
        return "its sub-format is neither PCM nor IEEE float";
    case bits_per_sample:
        return "PCM takes 8, 16, 24 or 32 bits, IEEE float 32";
    case block_align:
        return "its block align is not channels x bits / 8";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

} // namespace

std::string describe_wave(const uint8_t* image, uint32_t size) {
    Wave w;
    if (!w.read(image, size))
        return "not a RIFF WAVE image the sound player can read";
    unsigned tag = w.u16(0), channels = w.u16(2), rate = w.u32(4), align = w.u16(12);
    unsigned chunk_size = w.u32(-4); // the "fmt " chunk's header lies before its body
    // A format block too short to hold the bits field gives 0 bits, rather than bytes of whatever
    // follows it.
    unsigned bits = chunk_size >= gauge_sound::pcm_format_size ? w.u16(14) : 0;
    std::string name = tag == gauge_sound::pcm_format_tag     ? "PCM"
                       : tag == gauge_sound::float_format_tag ? "IEEE float"
                       : tag == gauge_sound::extensible_format_tag
                           ? "WAVE_FORMAT_EXTENSIBLE"
                           : "format " + std::to_string(tag);
    char text[160];
    // A block align of 0 gives 0 frames instead of a division by zero. For example, 628 bytes at
    // an align of 2 are 314 frames, which at 22050 Hz last 14.2 ms.
    unsigned frames = align ? w.length / align : 0;
    std::snprintf(text, sizeof text, "%s, %u channel%s, %u Hz, %u bits, %u frames (%.1f ms)",
                  name.c_str(), channels, channels == 1 ? "" : "s", rate, bits, frames,
                  rate ? 1000.0 * frames / rate : 0.0);
    return text;
}

SoundPlayerVerdict sound_player_verdict(const uint8_t* image, uint32_t size) {
    Wave w;
    // The empty verdict, not playable and without words, tells an unreadable image from a refused
    // format.
    if (!w.read(image, size))
        return {};
    auto verdict = gauge_sound::judge_wave_format(w.format);
    if (verdict == gauge_sound::WaveFormatVerdict::playable)
        return {true, "the sound player plays it"};
    return {false, std::string("the sound player refuses it: ") + refusal(verdict)};
}

} // namespace host
