// libFuzzer target: the chunk walk on arbitrary bytes, with every combination
// of requested results, and the format check on every format it finds.
// AddressSanitizer catches any read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wave_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    const uint8_t* end = data + size;
    for (int requests = 0; requests < 8; ++requests) {
        const void* format = nullptr;
        const uint8_t* samples = nullptr;
        uint32_t length = 0;
        bool ok = viewtoggle::walk_wave_chunks(
            data, uint32_t(size), requests & 1 ? &format : nullptr,
            requests & 2 ? &samples : nullptr, requests & 4 ? &length : nullptr);
        if (format && static_cast<const uint8_t*>(format) + 14 > end)
            std::abort();
        if (format && viewtoggle::playable_wave_format(format)) {
            // All DirectSound reads of a playable block lie in the chunk and
            // the input, and its fields follow the rules.
            const auto* f = static_cast<const uint8_t*>(format);
            auto u16 = [&](int at) { return uint32_t(f[at] | f[at + 1] << 8); };
            auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
            uint32_t chunk = u32(-4);
            if (f + viewtoggle::pcm_format_size > end || chunk < viewtoggle::pcm_format_size)
                std::abort();
            uint32_t tag = u16(0), read = tag == 1 ? 16 : 18 + u16(16);
            if (read > chunk || f + read > end)
                std::abort();
            if (tag == 0xFFFE)
                tag = read >= 40 ? u16(24) : 0;
            uint32_t channels = u16(2), rate = u32(4), bits = u16(14);
            bool bits_ok = tag == 1 ? bits == 8 || bits == 16 || bits == 24 || bits == 32
                                    : tag == 3 && bits == 32;
            if (channels < 1 || channels > 32 || rate < 100 || rate > 200000 || !bits_ok ||
                u16(12) != channels * bits / 8)
                std::abort();
        }
        if (ok && samples && length && (samples < data || length > size_t(end - samples)))
            std::abort();
        if (ok && requests == 0)
            std::abort(); // nothing asked for never succeeds
    }
    return 0;
}
