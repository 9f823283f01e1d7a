#include "wave_chunks.h"

namespace gauge_sound {

namespace {

// RIFF is little-endian, as are the machines that read it here (x86, in the
// module and under the fuzzer): each field is one unaligned load, a byte
// composition the compiler does not merge when it optimises for size.
struct [[gnu::packed, gnu::may_alias]] Unaligned32 {
    uint32_t value;
};
struct [[gnu::packed, gnu::may_alias]] Unaligned16 {
    uint16_t value;
};
static_assert(sizeof(Unaligned32) == 4 && sizeof(Unaligned16) == 2);

uint32_t read_u32(const uint8_t* p) {
    return reinterpret_cast<const Unaligned32*>(p)->value;
}

uint32_t read_u16(const uint8_t* p) {
    return reinterpret_cast<const Unaligned16*>(p)->value;
}

// Chunk ids as little-endian words: compared as immediates, they cost the
// module no read-only data section.
constexpr uint32_t fourcc(const char (&tag)[5]) {
    return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 |
           uint32_t(uint8_t(tag[2])) << 16 | uint32_t(uint8_t(tag[3])) << 24;
}

bool is_tag(const uint8_t* p, uint32_t tag) {
    return read_u32(p) == tag;
}

constexpr uint32_t riff_id = fourcc("RIFF");
constexpr uint32_t wave_id = fourcc("WAVE");
constexpr uint32_t format_id = fourcc("fmt ");
constexpr uint32_t data_id = fourcc("data");

} // namespace

bool walk_wave_chunks(const void* image, uint32_t image_size, const void** format_block,
                      const uint8_t** sample_address, uint32_t* sample_length) {
    if (format_block)
        *format_block = nullptr;
    if (sample_address)
        *sample_address = nullptr;
    if (sample_length)
        *sample_length = 0;

    const auto* bytes = static_cast<const uint8_t*>(image);
    if (!bytes || image_size < 12 || !is_tag(bytes, riff_id) || !is_tag(bytes + 8, wave_id))
        return false;

    // The end offset is 8 plus the RIFF size in 32 bits, as the format has it:
    // a size of 0xFFFFFFF8 or more wraps it below the first chunk, and no chunk
    // is read. It never lies beyond the image itself, and the offsets below
    // are 64-bit, so that no chunk size can wrap them.
    uint32_t end_offset = 8u + read_u32(bytes + 4);
    uint64_t end = end_offset < image_size ? end_offset : image_size;

    for (uint64_t offset = 12; offset + 8 <= end;) {
        const uint8_t* chunk = bytes + offset;
        uint32_t size = read_u32(chunk + 4);
        uint64_t body = offset + 8;
        bool body_inside = body + size <= end;
        const uint8_t* body_address = bytes + body;

        if (is_tag(chunk, format_id) && format_block && !*format_block) {
            if (size < minimum_format_block || !body_inside)
                return false;
            *format_block = body_address;
            if ((!sample_address || *sample_address) && (!sample_length || *sample_length))
                return true;
        } else if (is_tag(chunk, data_id) &&
                   ((sample_address && !*sample_address) || (sample_length && !*sample_length))) {
            if (!body_inside)
                return false;
            if (sample_address)
                *sample_address = body_address;
            if (sample_length)
                *sample_length = size;
            if (!format_block || *format_block)
                return true;
        }
        offset = body + size + (size & 1);
    }
    return false;
}

// The tail that KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT share after the
// tag in their first two bytes, as little-endian words.
bool is_wave_sub_format(const uint8_t* guid) {
    return read_u16(guid + 2) == 0 && read_u32(guid + 4) == 0x00100000 &&
           read_u32(guid + 8) == 0xAA000080 && read_u32(guid + 12) == 0x719B3800;
}

WaveFormatVerdict judge_wave_format(const void* format_block) {
    using enum WaveFormatVerdict;
    const auto* f = static_cast<const uint8_t*>(format_block);
    uint32_t chunk_size = read_u32(f - 4); // the "fmt " chunk's header lies before its body
    if (chunk_size < pcm_format_size)
        return block_too_short;
    uint32_t tag = read_u16(f), channels = read_u16(f + 2), rate = read_u32(f + 4);
    uint32_t align = read_u16(f + 12), bits = read_u16(f + 14);
    // Beyond PCM, DirectSound copies cbSize more bytes: they must lie in the chunk.
    uint32_t extra = 0;
    if (tag != pcm_format_tag) {
        if (chunk_size < extended_format_size)
            return block_too_short;
        extra = read_u16(f + 16);
        if (chunk_size - extended_format_size < extra)
            return block_too_short;
    }
    if (channels - 1 >= most_channels) // 0 wraps past the limit
        return channel_count;
    if (rate - lowest_sample_rate > highest_sample_rate - lowest_sample_rate)
        return sample_rate;
    if (tag == extensible_format_tag) {
        if (extra < extensible_extra_size)
            return block_too_short;
        if (!is_wave_sub_format(f + 24))
            return sub_format;
        tag = read_u16(f + 24);
    }
    if (tag != pcm_format_tag && tag != float_format_tag)
        return format_tag;
    if (bits % 8 != 0 || bits / 8 - 1 > 3 || (tag == float_format_tag && bits != 32))
        return bits_per_sample;
    if (align != channels * bits / 8)
        return block_align;
    return playable;
}

} // namespace gauge_sound
