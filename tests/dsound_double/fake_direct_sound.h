// A DirectSound of our own for the tests: the device and static buffers that
// the click sound player uses, with faults to order. Linked into unit tests,
// and built as a DSOUND.dll double that a test selects with WINEDLLOVERRIDES.
#pragma once

#include <windows.h>

#include <dsound.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_dsound {

// Faults by name, as a comma-separated list (also the DSOUND_DOUBLE setting):
//   create_fails, cooperative_fails, buffer_fails, lock_fails,
//   buffer_null (CreateSoundBuffer answers success and gives no buffer),
//   lock_two_regions (Lock splits the buffer into two regions),
//   lock_oversize (Lock reports regions larger than asked for),
//   play_lost_once, play_always_lost, play_fails,
//   restore_fails (Restore after a lost Play fails),
//   refill_restore_fails (the Restore of the refill fails)
// and one setting: quiet (no list of calls, for long runs).
struct Faults {
    bool create_fails = false, cooperative_fails = false, buffer_fails = false;
    bool buffer_null = false;
    bool lock_fails = false, lock_two_regions = false, lock_oversize = false;
    bool play_lost_once = false, play_always_lost = false, play_fails = false;
    bool restore_fails = false, refill_restore_fails = false;
    bool quiet = false;
};

// Returns false for an unknown name.
bool parse_faults(const std::string& list, Faults& faults);

inline constexpr HRESULT failure = static_cast<HRESULT>(0x80004005); // E_FAIL
inline constexpr uint8_t untouched = 0xEE;                           // buffer bytes nobody wrote
inline constexpr uint32_t slack = 64; // bytes beyond each buffer's end

struct BufferRecord {
    uint32_t flags = 0;
    uint32_t bytes = 0;
    const void* format = nullptr;
    std::vector<uint8_t> memory; // bytes + slack, all `untouched` at first
    bool released = false;
};

struct World {
    Faults faults;
    std::vector<std::string> calls;
    std::vector<BufferRecord> buffers;
    int devices = 0;
    int plays = 0;
    int restores = 0;
};

World& world();
void reset(const Faults& faults = {});

} // namespace fake_dsound

extern "C" HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer);
