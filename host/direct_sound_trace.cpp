/*
 * Puts logging wrappers between a module and DirectSound by changing one entry of the module's
 * import table. trace_direct_sound saves the address in that entry and puts
 * traced_direct_sound_create in its place; that routine wraps the device it gets, and the device
 * wraps the buffers it creates. A wrapped method calls the real object first, and those that log
 * then go through logged, which leaves the result unchanged. The saved address and the host are
 * file-wide, so one host at a time receives the log.
 */
#include "direct_sound_trace.h"

#include <dsound.h>

#include <cstring>
#include <string>

#include "panel_host.h"

namespace host {

namespace {

using DirectSoundCreateRoutine = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// Set before the import is changed, so the replacement routine does not find it null.
DirectSoundCreateRoutine real_direct_sound_create = nullptr;
// Borrowed, not owned. While it is null, calls still reach DirectSound but nothing is logged.
PanelHost* traced_host = nullptr;

// The log takes 32-bit words, so a pointer is cut to its low 32 bits, which is the whole address
// in a 32-bit process.
uint32_t word(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Returns `result` untouched so that a method can end with this call. Where the real call stands
// as the `result` argument, it has run before the entry is written. `detail` is added straight
// after the hex result, which is why the details begin with a space.
HRESULT logged(const char* name, std::vector<uint32_t> args, HRESULT result,
               const std::string& detail = "") {
    if (traced_host)
        traced_host->log_platform_call(name, std::move(args),
                                       hex32(static_cast<uint32_t>(result)) + detail);
    return result;
}

// Keeps no reference count of its own: AddRef and Release use the real buffer's count, and the
// wrapper goes when that reaches 0.
class TracedBuffer final : public IDirectSoundBuffer {
  public:
    explicit TracedBuffer(IDirectSoundBuffer* real) : real_(real) {}
    IDirectSoundBuffer* real() const { return real_; }

    // The interface handed out is the one the real object gives, so calls made through it do not
    // pass this wrapper.
    STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
        return real_->QueryInterface(riid, out);
    }
    STDMETHOD_(ULONG, AddRef)() override { return real_->AddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        ULONG left = real_->Release();
        // `left` is a count, not an HRESULT; the cast only fits it to the log. The entry uses
        // `this`, so it is written before the delete.
        logged("IDirectSoundBuffer::Release", {word(this)}, static_cast<HRESULT>(left));
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHOD(GetCaps)(LPDSBCAPS caps) override { return real_->GetCaps(caps); }
    STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override {
        return real_->GetCurrentPosition(play, write);
    }
    STDMETHOD(GetFormat)(LPWAVEFORMATEX f, DWORD size, LPDWORD written) override {
        return real_->GetFormat(f, size, written);
    }
    STDMETHOD(GetVolume)(LPLONG v) override { return real_->GetVolume(v); }
    STDMETHOD(GetPan)(LPLONG p) override { return real_->GetPan(p); }
    STDMETHOD(GetFrequency)(LPDWORD f) override { return real_->GetFrequency(f); }
    STDMETHOD(GetStatus)(LPDWORD s) override { return real_->GetStatus(s); }
    STDMETHOD(Initialize)(LPDIRECTSOUND ds, LPCDSBUFFERDESC d) override {
        return real_->Initialize(ds, d);
    }
    STDMETHOD(Lock)
    (DWORD offset, DWORD bytes, LPVOID* first, LPDWORD first_size, LPVOID* second,
     LPDWORD second_size, DWORD flags) override {
        HRESULT r = real_->Lock(offset, bytes, first, first_size, second, second_size, flags);
        std::string regions;
        // The sizes are read only after success, when the real buffer has filled them in. A lock
        // that runs past the end comes back in two parts: 200 bytes at offset 900 of a 1000-byte
        // buffer log regions of 100 and 100 bytes. A null size pointer counts as 0.
        if (r >= 0)
            regions = " (regions of " + std::to_string(first_size ? *first_size : 0) + " and " +
                      std::to_string(second_size ? *second_size : 0) + " bytes)";
        return logged("IDirectSoundBuffer::Lock", {offset, bytes, flags}, r, regions);
    }
    STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) override {
        HRESULT r = real_->Play(reserved, priority, flags);
        // A lost buffer has its own note because it must be restored before it can play.
        return logged("IDirectSoundBuffer::Play", {reserved, priority, flags}, r,
                      r == 0                  ? " (playing)"
                      : r == DSERR_BUFFERLOST ? " (buffer lost)"
                                              : "");
    }
    STDMETHOD(SetCurrentPosition)(DWORD position) override {
        return logged("IDirectSoundBuffer::SetCurrentPosition", {position},
                      real_->SetCurrentPosition(position));
    }
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX f) override { return real_->SetFormat(f); }
    STDMETHOD(SetVolume)(LONG v) override { return real_->SetVolume(v); }
    STDMETHOD(SetPan)(LONG p) override { return real_->SetPan(p); }
    STDMETHOD(SetFrequency)(DWORD f) override { return real_->SetFrequency(f); }
    STDMETHOD(Stop)() override { return real_->Stop(); }
    STDMETHOD(Unlock)(LPVOID first, DWORD first_size, LPVOID second, DWORD second_size) override {
        return logged("IDirectSoundBuffer::Unlock",
                      {word(first), first_size, word(second), second_size},
                      real_->Unlock(first, first_size, second, second_size));
    }
    STDMETHOD(Restore)() override {
        return logged("IDirectSoundBuffer::Restore", {}, real_->Restore());
    }

  private:
    IDirectSoundBuffer* real_;
};

// Follows the same lifetime rule as TracedBuffer: the count is the real device's, and the wrapper
// deletes itself at 0.
class TracedDevice final : public IDirectSound {
  public:
    explicit TracedDevice(IDirectSound* real) : real_(real) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
        return real_->QueryInterface(riid, out);
    }
    STDMETHOD_(ULONG, AddRef)() override { return real_->AddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        ULONG left = real_->Release();
        logged("IDirectSound::Release", {}, static_cast<HRESULT>(left));
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHOD(CreateSoundBuffer)
    (LPCDSBUFFERDESC d, LPLPDIRECTSOUNDBUFFER out, IUnknown* outer) override {
        IDirectSoundBuffer* buffer = nullptr;
        HRESULT r = real_->CreateSoundBuffer(d, &buffer, outer);
        std::string detail;
        if (d) {
            // Copied as raw words so that nothing past those 20 bytes is read; a full DSBUFFERDESC
            // is longer. Word 2 is the buffer size and is logged in decimal, the others in hex.
            uint32_t w[5];
            std::memcpy(w, d, sizeof w); // the 20-byte form the gauges pass
            detail = " (description " + hex32(w[0]) + ", " + hex32(w[1]) + ", " +
                     std::to_string(w[2]) + " bytes, " + hex32(w[3]) + ", format " + hex32(w[4]) +
                     ")";
        }
        // On failure the caller gets what the real device left in `buffer`, null if it wrote
        // nothing.
        if (out)
            *out = r >= 0 && buffer ? new TracedBuffer(buffer) : buffer;
        return logged("IDirectSound::CreateSoundBuffer", {word(d), word(out), word(outer)}, r,
                      detail);
    }
    STDMETHOD(GetCaps)(LPDSCAPS caps) override { return real_->GetCaps(caps); }
    STDMETHOD(DuplicateSoundBuffer)
    (LPDIRECTSOUNDBUFFER original, LPLPDIRECTSOUNDBUFFER copy) override {
        // The real device knows only its own buffers, so the wrapper has to come off first. The
        // cast is unchecked: `original` must be null or a TracedBuffer.
        auto* traced = static_cast<TracedBuffer*>(original);
        return real_->DuplicateSoundBuffer(traced ? traced->real() : nullptr, copy);
    }
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) override {
        return logged("IDirectSound::SetCooperativeLevel", {word(window), level},
                      real_->SetCooperativeLevel(window, level));
    }
    STDMETHOD(Compact)() override { return real_->Compact(); }
    STDMETHOD(GetSpeakerConfig)(LPDWORD c) override { return real_->GetSpeakerConfig(c); }
    STDMETHOD(SetSpeakerConfig)(DWORD c) override { return real_->SetSpeakerConfig(c); }
    STDMETHOD(Initialize)(LPCGUID g) override { return real_->Initialize(g); }

  private:
    IDirectSound* real_;
};

// Called by the module through its import table, so the signature and calling convention must
// match DirectSoundCreateRoutine.
HRESULT WINAPI traced_direct_sound_create(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer) {
    IDirectSound* real = nullptr;
    HRESULT r = real_direct_sound_create(device, &real, outer);
    if (out)
        *out = r == 0 && real ? new TracedDevice(real) : real;
    return logged("DirectSoundCreate", {word(device), word(out), word(outer)}, r);
}

} // namespace

// Works on a module already loaded, where the addresses in its headers are offsets from its base.
// It stops at the first match, so a call changes one entry at most.
bool trace_direct_sound(HMODULE module, PanelHost& host) {
    auto base = reinterpret_cast<uintptr_t>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return false;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
         ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "dsound.dll") != 0)
            continue;
        // Two parallel tables: `names` keeps what the module asked for, `bound` the addresses the
        // loader filled in. They must advance together, and a zero in `names` ends them.
        auto* names = reinterpret_cast<uint32_t*>(base + d->OriginalFirstThunk);
        auto* bound = reinterpret_cast<uintptr_t*>(base + d->FirstThunk);
        for (; *names; ++names, ++bound) {
            // dsound.dll exports DirectSoundCreate as ordinal 1, so the entry sought is the
            // ordinal flag with 1, 0x80000001. An import by name has the flag clear and is passed
            // over.
            if (*names != (IMAGE_ORDINAL_FLAG32 | 1))
                continue;
            // Read before the slot is overwritten: this is the only way left to reach the real
            // routine.
            real_direct_sound_create = reinterpret_cast<DirectSoundCreateRoutine>(*bound);
            traced_host = &host;
            DWORD old = 0;
            // The slot may lie in a read-only page, so it is made writable for this one store and
            // then gets its old protection back.
            VirtualProtect(bound, sizeof *bound, PAGE_READWRITE, &old);
            *bound = reinterpret_cast<uintptr_t>(&traced_direct_sound_create);
            VirtualProtect(bound, sizeof *bound, old, &old);
            return true;
        }
    }
    return false;
}

// Clears the pointer only for the host that is logging now, so a host that goes later does not
// silence one that took over. The import stays changed and the wrappers go on forwarding.
void stop_tracing_direct_sound(PanelHost& host) {
    if (traced_host == &host)
        traced_host = nullptr;
}

} // namespace host
