/*
 * Answers the DirectSound calls from memory and makes no sound: calls are logged in one shared
 * World, and the faults set there decide what they return. DirectSoundCreate hands out one static
 * Device; its CreateSoundBuffer adds a BufferRecord to the World and returns a Buffer that finds
 * that record by index. reset replaces the whole World, log and counters included, so it belongs
 * before the calls under test. A Buffer made before a reset must not be used after it, because its
 * index points into the old list.
 */
#include "fake_direct_sound.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace fake_dsound {

namespace {

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
    return text;
}

// Keeps the low 32 bits, the whole pointer in a 32-bit build; null becomes 0 and is logged as
// "0x0".
uint32_t word(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// quiet stops only this list from growing. The counters for devices, plays and restores are raised
// by the callers themselves and go on counting.
void called(const std::string& call) {
    if (!world().faults.quiet)
        world().calls.push_back(call);
}

class Buffer final : public IDirectSoundBuffer {
  public:
    explicit Buffer(size_t index) : index_(index) {}
    // Looks the record up at each use, since a later CreateSoundBuffer may reallocate the vector
    // and leave a kept reference dangling. The sample memory itself stays where it is when a
    // record is moved, so pointers given out by Lock survive that.
    BufferRecord& record() { return world().buffers[index_]; }

    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
    STDMETHOD_(ULONG, Release)() override {
        called("Release");
        // The last Release only marks the record. Its memory and flags stay in the World, so a
        // test can still read what was written.
        if (--references_ == 0)
            record().released = true;
        return references_;
    }
    STDMETHOD(GetCaps)(LPDSBCAPS) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(GetCurrentPosition)(LPDWORD, LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(GetFormat)(LPWAVEFORMATEX, DWORD, LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(GetVolume)(LPLONG) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(GetPan)(LPLONG) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(GetFrequency)(LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(GetStatus)(LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(Initialize)(LPDIRECTSOUND, LPCDSBUFFERDESC) override {
        return DSERR_ALREADYINITIALIZED;
    }
    // The offset and byte count asked for go into the log only. The regions start at the buffer's
    // first byte, and their sizes come from the record.
    STDMETHOD(Lock)
    (DWORD offset, DWORD bytes, LPVOID* first, LPDWORD first_size, LPVOID* second,
     LPDWORD second_size, DWORD flags) override {
        called("Lock(" + std::to_string(offset) + ", " + std::to_string(bytes) + ", " + hex(flags) +
               ")");
        const Faults& f = world().faults;
        if (f.lock_fails)
            return DSERR_INVALIDPARAM;
        uint8_t* memory = record().memory.data();
        uint32_t size = record().bytes;
        // A buffer of 250 bytes is split into 100 and 150; one of 100 bytes or fewer is not split
        // and falls through to the next choice. The oversize answer adds exactly the slack, so a
        // caller that fills all it was told stays inside the allocation and leaves its mark beyond
        // the buffer's end.
        if (f.lock_two_regions && size > 100) {
            *first = memory, *first_size = 100;
            *second = memory + 100, *second_size = size - 100;
        } else if (f.lock_oversize) {
            *first = memory, *first_size = size + slack;
            *second = nullptr, *second_size = 0;
        } else {
            *first = memory, *first_size = size;
            *second = nullptr, *second_size = 0;
        }
        return DS_OK;
    }
    STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) override {
        called("Play(" + std::to_string(reserved) + ", " + std::to_string(priority) + ", " +
               hex(flags) + ")");
        const Faults& f = world().faults;
        // Counted before the faults are looked at, and across all buffers, so a failed Play counts
        // too. With play_lost_once the first Play after a reset is lost and the second goes on to
        // the play_fails check.
        int play = ++world().plays;
        if (f.play_always_lost || (f.play_lost_once && play == 1))
            return DSERR_BUFFERLOST;
        return f.play_fails ? DSERR_PRIOLEVELNEEDED : DS_OK;
    }
    STDMETHOD(SetCurrentPosition)(DWORD position) override {
        called("SetCurrentPosition(" + std::to_string(position) + ")");
        return DS_OK;
    }
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(SetVolume)(LONG) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(SetPan)(LONG) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(SetFrequency)(DWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(Stop)() override { return DS_OK; }
    STDMETHOD(Unlock)(LPVOID first, DWORD first_size, LPVOID second, DWORD second_size) override {
        called("Unlock(" + hex(word(first)) + ", " + std::to_string(first_size) + ", " +
               hex(word(second)) + ", " + std::to_string(second_size) + ")");
        return DS_OK;
    }
    STDMETHOD(Restore)() override {
        called("Restore");
        const Faults& f = world().faults;
        // The count picks the fault: restore_fails hits the first Restore since the reset and
        // refill_restore_fails the second, whichever buffer they are for. The two return different
        // codes.
        int restore = ++world().restores;
        if (f.restore_fails && restore == 1)
            return DSERR_BUFFERLOST;
        if (f.refill_restore_fails && restore == 2)
            return failure;
        return DS_OK;
    }

  private:
    size_t index_;
    ULONG references_ = 1;
};

// Has no reference count: AddRef and Release return constants, since the one object is static and
// must outlive every release.
class Device final : public IDirectSound {
  public:
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override {
        called("IDirectSound::Release");
        return 1;
    }
    STDMETHOD(CreateSoundBuffer)
    (LPCDSBUFFERDESC d, LPLPDIRECTSOUNDBUFFER out, IUnknown* outer) override {
        // Read as five 32-bit words: size, flags, buffer bytes, reserved and the format's address.
        // They stay zero for a null description, so the call can be logged before it is refused.
        uint32_t w[5] = {};
        if (d)
            std::memcpy(w, d, sizeof w);
        called("CreateSoundBuffer(" + std::to_string(w[0]) + ", " + hex(w[1]) + ", " +
               std::to_string(w[2]) + ", " + std::to_string(w[3]) + ", " +
               (outer ? "outer" : "no outer") + ")");
        // 20 is the size of those five words. A refused call leaves *out as it was.
        if (world().faults.buffer_fails || !d || w[0] < 20)
            return DSERR_INVALIDPARAM;
        if (world().faults.buffer_null) {
            *out = nullptr;
            return DS_OK;
        }
        BufferRecord record;
        record.flags = w[1];
        record.bytes = w[2];
        // Only the address is kept, not the format behind it, so it can be compared after the
        // caller's structure is gone but not followed.
        record.format = reinterpret_cast<const void*>(uintptr_t(w[4]));
        // 1000 bytes of sound get 1064 bytes of memory, all 0xEE, so both unwritten samples and
        // writes past the end show up.
        record.memory.assign(w[2] + slack, untouched);
        // The record goes in first, because the Buffer's index is taken from the new size.
        world().buffers.push_back(std::move(record));
        *out = new Buffer(world().buffers.size() - 1);
        return DS_OK;
    }
    STDMETHOD(GetCaps)(LPDSCAPS) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override {
        return DSERR_UNSUPPORTED;
    }
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) override {
        called("SetCooperativeLevel(" + hex(word(window)) + ", " + std::to_string(level) + ")");
        return world().faults.cooperative_fails ? DSERR_INVALIDPARAM : DS_OK;
    }
    STDMETHOD(Compact)() override { return DS_OK; }
    STDMETHOD(GetSpeakerConfig)(LPDWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(SetSpeakerConfig)(DWORD) override { return DSERR_UNSUPPORTED; }
    STDMETHOD(Initialize)(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
};

} // namespace

// Only sets flags, never clears them, and those named before an unknown name are already set when
// it returns false.
bool parse_faults(const std::string& list, Faults& f) {
    std::istringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        bool* flag = name == "create_fails"           ? &f.create_fails
                     : name == "cooperative_fails"    ? &f.cooperative_fails
                     : name == "buffer_fails"         ? &f.buffer_fails
                     : name == "buffer_null"          ? &f.buffer_null
                     : name == "lock_fails"           ? &f.lock_fails
                     : name == "lock_two_regions"     ? &f.lock_two_regions
                     : name == "lock_oversize"        ? &f.lock_oversize
                     : name == "play_lost_once"       ? &f.play_lost_once
                     : name == "play_always_lost"     ? &f.play_always_lost
                     : name == "play_fails"           ? &f.play_fails
                     : name == "restore_fails"        ? &f.restore_fails
                     : name == "refill_restore_fails" ? &f.refill_restore_fails
                     : name == "quiet"                ? &f.quiet
                                                      : nullptr;
        // Names must match exactly, spaces included. Empty ones are skipped, so "" and
        // "quiet,,buffer_null" are both accepted.
        if (!name.empty() && !flag)
            return false;
        if (flag)
            *flag = true;
    }
    return true;
}

World& world() {
    static World w;
    return w;
}

void reset(const Faults& faults) {
    // Clears the old faults before copying the new, so the argument must not refer to the World's
    // own faults.
    world() = World{};
    world().faults = faults;
}

} // namespace fake_dsound

extern "C" HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer) {
    using namespace fake_dsound;
    called(std::string("DirectSoundCreate(") + (device ? "device" : "default") + ", " +
           (outer ? "outer" : "no outer") + ")");
    if (world().faults.create_fails)
        return DSERR_NODRIVER;
    // Counts only the calls that succeed; each of them gets the same Device.
    ++world().devices;
    static Device device_object;
    *out = &device_object;
    return DS_OK;
}
