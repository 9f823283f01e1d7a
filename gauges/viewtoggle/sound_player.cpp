#include "sound_player.h"

#include "wave_resource.h"

// Imported from DSOUND.dll by ordinal 1 (see dsound.def).
extern "C" HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* created,
                                            LPUNKNOWN outer);

namespace gauge_sound {

constinit bool first_play = true;
constinit IDirectSound* sound_device = nullptr;
constinit SoundCacheEntry sound_cache[sound_cache_capacity] = {};
constinit uint32_t sound_cache_count = 0;

namespace {

constexpr HRESULT buffer_lost = static_cast<HRESULT>(0x88780096); // DSERR_BUFFERLOST

uint16_t resource_of(int32_t sound_id) {
    return static_cast<uint16_t>(sound_id);
}

void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        to[i] = from[i];
}

} // namespace

bool write_sound_buffer(IDirectSoundBuffer* buffer, const uint8_t* samples, uint32_t length) {
    if (!buffer || !samples || length == 0)
        return false;
    void* first = nullptr;
    void* second = nullptr;
    DWORD first_size = 0;
    DWORD second_size = 0;
    if (buffer->Lock(0, length, &first, &first_size, &second, &second_size, 0) < 0)
        return false;
    // Never more than the samples, whatever region sizes Lock reports.
    uint32_t into_first = first_size < length ? first_size : length;
    copy_bytes(static_cast<uint8_t*>(first), samples, into_first);
    if (second_size != 0) {
        uint32_t left = length - into_first;
        copy_bytes(static_cast<uint8_t*>(second), samples + into_first,
                   second_size < left ? second_size : left);
    }
    buffer->Unlock(first, first_size, second, second_size);
    return true;
}

IDirectSoundBuffer* make_sound_buffer(IDirectSound* device, HINSTANCE module, uint16_t sound_id) {
    const void* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    if (!find_wave_resource(module, sound_id, &format, &samples, &length))
        return nullptr;
    // A format DirectSound cannot honestly play can take its mixer down.
    if (!playable_wave_format(format))
        return nullptr;
    SoundBufferDescription description = {sizeof(SoundBufferDescription), sound_buffer_flags,
                                          length, 0, format};
    IDirectSoundBuffer* buffer = nullptr;
    // A success without a buffer is no success: there is nothing to release.
    if (device->CreateSoundBuffer(reinterpret_cast<LPCDSBUFFERDESC>(&description), &buffer,
                                  nullptr) < 0 ||
        !buffer)
        return nullptr;
    if (!write_sound_buffer(buffer, samples, length)) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

// Restores the buffer before it writes, as a lost buffer must be restored
// before Lock takes it. On the lost-buffer path play_sound_resource has
// restored it already, to learn from the result whether it can come back at
// all, so Restore runs twice there: both calls are the contract.
bool refill_sound_buffer(IDirectSoundBuffer* buffer, HINSTANCE module, uint16_t sound_id) {
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    if (!find_wave_resource(module, sound_id, nullptr, &samples, &length))
        return false;
    if (buffer->Restore() < 0)
        return false;
    return write_sound_buffer(buffer, samples, length);
}

int32_t play_sound_resource(HINSTANCE module, int32_t sound_id) {
    if (first_play) {
        first_play = false; // creation is tried once, whatever comes of it
        HRESULT created = DirectSoundCreate(nullptr, &sound_device, nullptr);
        if (created != 0) {
            sound_device = nullptr;
            return created;
        }
        HRESULT level = sound_device->SetCooperativeLevel(GetForegroundWindow(), DSSCL_NORMAL);
        if (level != 0)
            return level;
    } else if (!sound_device) {
        return play_no_device;
    }

    IDirectSoundBuffer* buffer = nullptr;
    for (uint32_t i = 0; i < sound_cache_count; ++i)
        if (sound_cache[i].sound_id == sound_id) {
            buffer = sound_cache[i].buffer;
            break;
        }
    if (!buffer) {
        if (sound_cache_count == sound_cache_capacity)
            return play_no_buffer;
        buffer = make_sound_buffer(sound_device, module, resource_of(sound_id));
        if (!buffer)
            return play_no_buffer;
        sound_cache[sound_cache_count++] = {sound_id, buffer};
    }

    buffer->SetCurrentPosition(0);
    HRESULT played = buffer->Play(0, 0, 0);
    if (played != buffer_lost)
        return played;
    HRESULT restored = buffer->Restore();
    if (restored == 0 && refill_sound_buffer(buffer, module, resource_of(sound_id))) {
        buffer->SetCurrentPosition(0);
        restored = buffer->Play(0, 0, 0);
    }
    return restored;
}

} // namespace gauge_sound
