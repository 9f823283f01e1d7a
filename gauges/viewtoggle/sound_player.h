// The click sound player: plays one of the module's WAVE resources through
// DirectSound, once and from its beginning.
#pragma once

#include <windows.h>

#include <dsound.h>

#include <cstddef>
#include <cstdint>

namespace gauge_sound {

// DSBUFFERDESC in its first, 20-byte form, which every DirectSound takes.
struct SoundBufferDescription {
    uint32_t size; // 20
    uint32_t flags;
    uint32_t buffer_bytes;
    uint32_t reserved;
    const void* format; // the "fmt " body inside the resource, used where it lies
};
static_assert(sizeof(SoundBufferDescription) == 20);
static_assert(offsetof(SoundBufferDescription, flags) == 4);
static_assert(offsetof(SoundBufferDescription, buffer_bytes) == 8);
static_assert(offsetof(SoundBufferDescription, reserved) == 12);
static_assert(offsetof(SoundBufferDescription, format) == 16);

// DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME
// | DSBCAPS_GETCURRENTPOSITION2
inline constexpr uint32_t sound_buffer_flags = 0x100E2;

struct SoundCacheEntry {
    int32_t sound_id; // the whole 32-bit id; the resource is its low 16 bits
    IDirectSoundBuffer* buffer;
};

// The module plays one sound; the spare entries cost 24 bytes.
inline constexpr uint32_t sound_cache_capacity = 4;

inline constexpr int32_t play_no_device = -4;
inline constexpr int32_t play_no_buffer = -5;

// Module state: the device is tried once, buffers are kept for good.
extern bool first_play;
extern IDirectSound* sound_device;
extern SoundCacheEntry sound_cache[sound_cache_capacity];
extern uint32_t sound_cache_count;

// Plays WAVE resource `sound_id` (its low 16 bits) of `module`, the handle
// the module's DllMain is given. 0 when the sound plays; -4 with no device;
// -5 when no buffer could be made, and also for a sound not yet cached once
// all cache entries are taken (so nothing more is created); otherwise a
// DirectSound result. A module that links the player plays from one module
// handle, its own: the cache keeps a buffer by sound id alone.
int32_t play_sound_resource(HINSTANCE module, int32_t sound_id);

IDirectSoundBuffer* make_sound_buffer(IDirectSound* device, HINSTANCE module, uint16_t sound_id);
bool refill_sound_buffer(IDirectSoundBuffer* buffer, HINSTANCE module, uint16_t sound_id);
bool write_sound_buffer(IDirectSoundBuffer* buffer, const uint8_t* samples, uint32_t length);

} // namespace gauge_sound

// The names kit 1.0 gave them, kept for its gauges.
namespace viewtoggle {
using namespace gauge_sound;
} // namespace viewtoggle
