// A 64-bit division, which the compiler leaves to its runtime.
#include <cstdint>

extern "C" uint32_t __stdcall frames_to_seconds(uint64_t frames, uint64_t rate) {
    return uint32_t(frames / rate);
}
