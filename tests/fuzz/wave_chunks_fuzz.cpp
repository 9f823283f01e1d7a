// libFuzzer target: the chunk walk on arbitrary bytes, with every combination
// of requested results. AddressSanitizer catches any read outside the input.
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
        if (ok && samples && length && (samples < data || length > size_t(end - samples)))
            std::abort();
        if (ok && requests == 0)
            std::abort(); // nothing asked for never succeeds
    }
    return 0;
}
