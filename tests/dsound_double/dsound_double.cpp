// DSOUND.dll for the tests: the fake DirectSound, its faults chosen by the
// DSOUND_DOUBLE setting or by dsound_double_configure.
#include <cstdlib>
#include <cstring>

#include "fake_direct_sound.h"

extern "C" {

// Returns 0 for a fault name it does not know.
int dsound_double_configure(const char* faults) {
    fake_dsound::Faults parsed;
    if (!fake_dsound::parse_faults(faults ? faults : "", parsed))
        return 0;
    fake_dsound::reset(parsed);
    return 1;
}

// Copies buffer `index`'s memory (its bytes and the slack beyond) into `out`;
// returns how many bytes it has, or -1 for no such buffer.
int dsound_double_buffer(int index, uint8_t* out, int capacity) {
    auto& buffers = fake_dsound::world().buffers;
    if (index < 0 || size_t(index) >= buffers.size())
        return -1;
    const auto& memory = buffers[index].memory;
    std::memcpy(out, memory.data(), std::min<size_t>(memory.size(), size_t(capacity)));
    return int(memory.size());
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        dsound_double_configure(std::getenv("DSOUND_DOUBLE"));
    return TRUE;
}
}
