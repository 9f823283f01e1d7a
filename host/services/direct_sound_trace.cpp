/*
 * Puts wrappers between a module and DirectSound, so that its calls can be logged through a
 * ServiceContext and its sound silenced. trace_direct_sound points the module's import slot at a
 * routine that calls the real one and hands back a TracedDevice, whose CreateSoundBuffer hands
 * back TracedBuffers. The wrappers look up their module in one shared map at call time, so
 * silencing or losing the host affects objects already handed out. A shared set keeps the real
 * objects still wrapped, for release_left_over_direct_sound. Call stop_tracing_direct_sound before
 * the host is destroyed, because the map holds a bare pointer to it.
 */
#include "services/direct_sound_trace.h"

#include <dsound.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "common/names.h"
#include "common/worker_channel.h"
#include "module/module_image.h"
#include "services/service_context.h"

namespace host {

namespace {

using DirectSoundCreateRoutine = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// Per traced module: the routine its import was bound to, and the host that
// logs its calls (none once the host is gone).
struct Traced {
    // Null when the library's routine could not be found either; DirectSoundCreate then answers
    // DSERR_NODRIVER.
    DirectSoundCreateRoutine real = nullptr;
    ServiceContext* host = nullptr;
    // Makes new DirectSoundCreate calls fail and turns Play on existing buffers into a success
    // that plays nothing.
    bool silenced = false;
};
// Keyed by module handle. Entries stay after the host is gone, since the module's import slot
// still leads to the wrapper and needs its real routine.
std::map<HMODULE, Traced>& traced_modules() {
    static std::map<HMODULE, Traced> traced;
    return traced;
}

// An address as the module's host shows it: an offset into the module.
std::string where(HMODULE module, uint32_t address) {
    auto it = traced_modules().find(module);
    // Without a living host there is no image to count the offset from, so the bare address is
    // shown.
    if (it != traced_modules().end() && it->second.host)
        return it->second.host->image().where(reinterpret_cast<const void*>(uintptr_t(address)));
    return hex(address);
}

bool silenced(HMODULE module) {
    auto it = traced_modules().find(module);
    // A module with no entry counts as not silenced.
    return it != traced_modules().end() && it->second.silenced;
}

// Release answers a count of references, not a result.
ULONG counted(HMODULE module, const char* name, std::vector<uint32_t> args, ULONG left) {
    auto it = traced_modules().find(module);
    if (it != traced_modules().end() && it->second.host)
        it->second.host->log_platform_call(name, std::move(args),
                                           std::to_string(left) + " references left");
    return left;
}

// Logs the result with the detail after it and gives the result back unchanged, so a wrapper can
// forward, log and return in one statement. With no host the call still goes through, unlogged.
HRESULT logged(HMODULE module, const char* name, std::vector<uint32_t> args, HRESULT result,
               const std::string& detail = "") {
    auto it = traced_modules().find(module);
    if (it != traced_modules().end() && it->second.host)
        it->second.host->log_platform_call(
            name, std::move(args), direct_sound_result(static_cast<uint32_t>(result)) + detail);
    return result;
}

// What the wrappers share: the module whose calls they log.
class TracedObject {
  protected:
    explicit TracedObject(HMODULE module) : module_(module) {}
    HRESULT logged(const char* name, std::vector<uint32_t> args, HRESULT result,
                   const std::string& detail = "") {
        // The qualifier is needed: inside the class the plain name finds this member, not the
        // function of the namespace.
        return host::logged(module_, name, std::move(args), result, detail);
    }
    HMODULE module_;
};

// The real objects behind the wrappers still alive, for the end of the
// process.
std::set<IUnknown*>& left_over() {
    // Holds the real pointers, not the wrappers, and adds no reference of its own; membership ends
    // with the wrapper's destructor.
    static std::set<IUnknown*> objects;
    return objects;
}

// Stands in for one real buffer and keeps no reference count of its own: AddRef and Release act on
// the real count, and the wrapper deletes itself when that reaches zero.
class TracedBuffer final : public IDirectSoundBuffer, private TracedObject {
  public:
    TracedBuffer(IDirectSoundBuffer* real, HMODULE module) : TracedObject(module), real_(real) {
        left_over().insert(real_);
    }
    // By now the real object may be gone, so the pointer serves only as a key here and must not be
    // called through.
    ~TracedBuffer() { left_over().erase(real_); }
    IDirectSoundBuffer* real() const { return real_; }

    STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
        // The caller receives the real object's interface, so calls made through it are not logged
        // here.
        return real_->QueryInterface(riid, out);
    }
    STDMETHOD_(ULONG, AddRef)() override { return real_->AddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        ULONG left = real_->Release();
        // Logged before the delete below, because module_ is read from this wrapper.
        counted(module_, "IDirectSoundBuffer::Release", {word(this)}, left);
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
        // The sizes are read only after success, when the library has filled them in. Locking 400
        // bytes at offset 800 of a 1000-byte buffer wraps round and logs regions of 200 and 200
        // bytes; without a wrap the second is 0.
        if (r >= 0)
            regions = " (regions of " + std::to_string(first_size ? *first_size : 0) + " and " +
                      std::to_string(second_size ? *second_size : 0) + " bytes)";
        return logged("IDirectSoundBuffer::Lock", {offset, bytes, flags}, r, regions);
    }
    STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) override {
        // The module is told the sound plays while the real buffer is left alone, so it carries on
        // as usual.
        if (silenced(module_))
            return logged("IDirectSoundBuffer::Play", {reserved, priority, flags}, DS_OK,
                          " (silenced by the host)");
        HRESULT r = real_->Play(reserved, priority, flags);
        return logged("IDirectSoundBuffer::Play", {reserved, priority, flags}, r,
                      r == 0 ? " (playing)" : "");
    }
    STDMETHOD(SetCurrentPosition)(DWORD position) override {
        // The real call is an argument here, so it has finished before anything is logged.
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

// Follows the same lifetime rule as TracedBuffer: the real device's count decides when the wrapper
// is deleted.
class TracedDevice final : public IDirectSound, private TracedObject {
  public:
    TracedDevice(IDirectSound* real, HMODULE module) : TracedObject(module), real_(real) {
        left_over().insert(real_);
    }
    ~TracedDevice() { left_over().erase(real_); }

    STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
        return real_->QueryInterface(riid, out);
    }
    STDMETHOD_(ULONG, AddRef)() override { return real_->AddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        ULONG left = real_->Release();
        counted(module_, "IDirectSound::Release", {}, left);
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHOD(CreateSoundBuffer)
    (LPCDSBUFFERDESC d, LPLPDIRECTSOUNDBUFFER out, IUnknown* outer) override {
        // The real buffer lands in a local first, so that the caller can be given the wrapper in
        // its place.
        IDirectSoundBuffer* buffer = nullptr;
        HRESULT r = real_->CreateSoundBuffer(d, &buffer, outer);
        std::string detail;
        if (d) {
            // Copies five words, 5 * 4 = 20 bytes, and no more: the header's structure may be
            // longer than what the caller passed. They are size, flags, buffer bytes, a reserved
            // word and the address of the wave format, which is shown as an offset into the
            // module.
            uint32_t w[5];
            std::memcpy(w, d, sizeof w); // the 20-byte form the gauges pass
            detail = " (description " + hex(w[0]) + ", " + hex(w[1]) + ", " + std::to_string(w[2]) +
                     " bytes, " + hex(w[3]) + ", format " + where(module_, w[4]) + ")";
        }
        // Only a buffer that was really made gets a wrapper; after a failure the caller sees what
        // the library left, normally null.
        if (out)
            *out = r >= 0 && buffer ? new TracedBuffer(buffer, module_) : buffer;
        return logged("IDirectSound::CreateSoundBuffer", {word(d), word(out), word(outer)}, r,
                      detail);
    }
    STDMETHOD(GetCaps)(LPDSCAPS caps) override { return real_->GetCaps(caps); }
    STDMETHOD(DuplicateSoundBuffer)
    (LPDIRECTSOUNDBUFFER original, LPLPDIRECTSOUNDBUFFER copy) override {
        // The library can work only with its own objects, so the wrapper is taken off first; a
        // null original stays null.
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

// Finds the routine in a dsound.dll already loaded, without loading it. Ordinal 1 is
// DirectSoundCreate. Null if the library is not in the process.
DirectSoundCreateRoutine library_direct_sound_create() {
    HMODULE dsound = GetModuleHandleA("dsound.dll");
    return dsound ? reinterpret_cast<DirectSoundCreateRoutine>(
                        reinterpret_cast<void*>(GetProcAddress(dsound, MAKEINTRESOURCEA(1))))
                  : nullptr;
}

// Called by the module's code: its return address names the module.
HRESULT WINAPI traced_direct_sound_create(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer) {
    // The lookup by address leaves the module's reference count unchanged, so there is no handle
    // to free afterwards.
    HMODULE caller = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(__builtin_return_address(0)), &caller);
    auto it = traced_modules().find(caller);
    // A caller without an entry still reaches the library, only unlogged.
    DirectSoundCreateRoutine real =
        it != traced_modules().end() ? it->second.real : library_direct_sound_create();
    if (!real || silenced(caller))
        return logged(caller, "DirectSoundCreate", {word(device), word(out), word(outer)},
                      DSERR_NODRIVER, " (silenced by the host)");
    IDirectSound* device_made = nullptr;
    platform_call_began();
    HRESULT r = real(device, &device_made, outer);
    platform_call_ended();
    // As with buffers, the caller gets a wrapper only for a device that was made. The wrapper
    // remembers the calling module, under which its later calls are logged.
    if (out)
        *out = r == 0 && device_made ? new TracedDevice(device_made, caller) : device_made;
    return logged(caller, "DirectSoundCreate", {word(device), word(out), word(outer)}, r);
}

} // namespace

// Returns false, changing nothing, when the module does not import DirectSoundCreate. The import
// may be by ordinal or by name, so both spellings are tried.
bool trace_direct_sound(const ModuleImage& module, ServiceContext& host) {
    uintptr_t* slot = module.import_slot("dsound.dll", "#1");
    if (!slot)
        slot = module.import_slot("dsound.dll", "DirectSoundCreate");
    if (!slot)
        return false;
    auto bound = reinterpret_cast<DirectSoundCreateRoutine>(*slot);
    // A slot bound to this wrapper already would make it call itself.
    Traced& traced = traced_modules()[module.handle()];
    // On a second trace of the same module the slot already holds the wrapper, so the routine is
    // fetched from the library instead. It is stored before the slot is changed, so a call through
    // the new slot finds it.
    traced.real = bound == &traced_direct_sound_create ? library_direct_sound_create() : bound;
    traced.host = &host;
    DWORD old = 0;
    // Import slots may lie in read-only memory, where the write would fault; the old protection is
    // put back afterwards.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = reinterpret_cast<uintptr_t>(&traced_direct_sound_create);
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

// Does nothing for a module that was never traced. A buffer already playing is not stopped; only
// later Play and DirectSoundCreate calls are affected.
void silence_direct_sound(ServiceContext& host, bool silenced) {
    auto it = traced_modules().find(host.image().handle());
    if (it != traced_modules().end())
        it->second.silenced = silenced;
}

void release_left_over_direct_sound() {
    // Buffers first, then the devices they came from.
    std::vector<IUnknown*> buffers, devices;
    // Works on the real objects, so no wrapper destructor runs and the set does not change during
    // the walk. The wrappers must not be used afterwards.
    for (IUnknown* object : left_over()) {
        IDirectSoundBuffer* buffer = nullptr;
        // Answering to the buffer interface is what tells a buffer from a device. The query adds a
        // reference, which the Release below gives back.
        if (SUCCEEDED(object->QueryInterface(IID_IDirectSoundBuffer,
                                             reinterpret_cast<void**>(&buffer)))) {
            buffer->Stop();
            buffer->Release();
            buffers.push_back(object);
        } else {
            devices.push_back(object);
        }
    }
    left_over().clear();
    // Drops the references the module still held. With 3 outstanding, Release returns 2, 1 and
    // then 0, which ends the loop; the limit of 64 keeps an object whose count never reaches zero
    // from hanging the exit.
    for (const auto* group : {&buffers, &devices})
        for (IUnknown* object : *group)
            for (int i = 0; i < 64 && object->Release() > 0; ++i) {
            }
}

// Clears only the host pointer. The import slot, the real routine and the silenced flag remain, so
// the module's calls still work and are no longer logged.
void stop_tracing_direct_sound(ServiceContext& host) {
    for (auto& [module, traced] : traced_modules())
        if (traced.host == &host)
            traced.host = nullptr;
}

} // namespace host
