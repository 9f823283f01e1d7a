// A gauge module loaded into this process, from a file its checks passed:
// where it lies, which of its bytes may be read, written or run, its
// exports and its import slots, all from the checked file rather than from
// the image, which the module's own code may have changed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "module/module_symbols.h"
#include "module/pe_file.h"
#include "module/private_copy.h"

namespace host {

class ModuleImage {
  public:
    // Loads the module, its DllMain under the supervisor's call watch.
    // Throws bad_input for a file that is no 32-bit DLL, and gauge_fault for
    // a problem of the file, an import that does not resolve, a module loaded
    // in this process already (a second instance would share its state), or
    // one Windows will not load.
    explicit ModuleImage(PeFile pe);
    ~ModuleImage();
    ModuleImage(const ModuleImage&) = delete;
    ModuleImage& operator=(const ModuleImage&) = delete;

    // How many modules this process has loaded so far: what a command costs.
    static int loads();

    HMODULE handle() const { return module_; }
    uintptr_t base() const { return base_; }
    size_t size() const { return pe_.size_of_image; }
    const PeFile& file() const { return pe_; }

    bool contains(const void* address, size_t size = 1) const;
    // Whether [address, address + size) lies in the module and may be
    // read, written, or run, as the pages are now.
    bool readable(const void* address, size_t size = 1) const;
    // False once the module's image is no longer mapped where it was loaded:
    // a FreeLibrary of its own handle.
    bool still_mapped() const;
    bool writable(const void* address, size_t size = 1) const;
    bool executable(const void* address) const;

    // An address as the reports show it: "+0x2080", an offset into the
    // module, which stays the same wherever Windows loads it, or the address
    // itself ("0x012f8000") outside it.
    std::string where(const void* address) const;
    // The routine of the module's symbol map that holds `address`
    // ("holdlamp::holding_click", "holdlamp::state_of+0x12"), or "" when
    // there is no map or no routine of it there.
    std::string routine_at(const void* address) const;

    // Null when the module does not export `name`.
    void* export_address(const std::string& name) const;
    // The import address entry of `dll`'s `name` ("#1" for ordinal 1), or null.
    uintptr_t* import_slot(const std::string& dll, const std::string& name) const;

  private:
    struct Pages {
        uintptr_t start, end;
        DWORD protect;
    };
    bool pages_allow(const void* address, size_t size, DWORD allowed) const;

    void release();

    PeFile pe_;
    ModuleSymbols symbols_;
    std::optional<FileIdentity> original_; // the file at the path, while loaded
    PrivateCopy copy_;
    HMODULE module_ = nullptr;
    uintptr_t base_ = 0;
    std::vector<Pages> pages_;
};

// "KERNEL32.dll!NoSuchRoutine": each import that names what its library does
// not export (or a library that is not there). Runs no library's code but
// the system's own, which it loads and keeps as the module's load would.
std::vector<std::string> unresolved_imports(const PeFile& pe);

// Reads the modules at `module_paths` and loads the system's libraries
// they import on a thread of its own, and keeps them, as their first load
// would: the tens of milliseconds Wine takes for USER32 and DSOUND pass
// while the command reads and plans. A look at a module's imports that
// names a library not loaded yet, and the worker's end, wait for it
// (finish_loading_ahead).
void load_system_imports_ahead(const std::vector<std::string>& module_paths);
void finish_loading_ahead();

// The name the library exports at `ordinal` ("DirectSoundCreate" for
// DSOUND.dll's 1), or "" when it has none or cannot be read.
std::string export_name_at(const std::string& dll, uint32_t ordinal);

} // namespace host
