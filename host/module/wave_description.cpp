#include "module/wave_description.h"

#include <cstdio>

#include "wave_chunks.h"

namespace host {

std::string describe_wave(const uint8_t* image, uint32_t size) {
    const void* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    if (!viewtoggle::walk_wave_chunks(image, size, &format, &samples, &length))
        return "not a RIFF WAVE image the sound player can read";
    const auto* f = static_cast<const uint8_t*>(format);
    auto u16 = [&](int at) { return unsigned(f[at] | f[at + 1] << 8); };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    unsigned tag = u16(0), channels = u16(2), rate = u32(4), align = u16(12);
    unsigned chunk_size = u32(-4); // the "fmt " chunk's header lies before its body
    unsigned bits = chunk_size >= 16 ? u16(14) : 0;
    char text[160];
    unsigned frames = align ? length / align : 0;
    std::snprintf(text, sizeof text, "%s, %u channel%s, %u Hz, %u bits, %u frames (%.1f ms)",
                  tag == 1 ? "PCM" : ("format " + std::to_string(tag)).c_str(), channels,
                  channels == 1 ? "" : "s", rate, bits, frames,
                  rate ? 1000.0 * frames / rate : 0.0);
    return std::string(text) + (viewtoggle::playable_wave_format(format)
                                    ? ""
                                    : "; not one the sound player hands to DirectSound");
}

} // namespace host
