#include "wave_chunks.h"

namespace viewtoggle {

namespace {

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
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

    // Offsets are 64-bit so that no size can wrap them; the end is the RIFF
    // size's, but never beyond the image itself.
    uint64_t end = 8 + uint64_t(read_u32(bytes + 4));
    if (end > image_size)
        end = image_size;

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

} // namespace viewtoggle
