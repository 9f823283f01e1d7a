#include "module/module_image.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "common/host_error.h"
#include "common/names.h"
#include "common/worker_channel.h"

namespace host {

namespace {

// PAGE_EXECUTE by itself is left out, since it grants running and not reading.
constexpr DWORD readable_pages = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                 PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                 PAGE_EXECUTE_WRITECOPY;
// A write-copy page counts as writable: the first write gives the process its own copy of it.
constexpr DWORD writable_pages =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD executable_pages =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The modules hosts hold: Windows hands out one instance per process, so a
// second host must not load one again.
std::set<HMODULE>& held_by_hosts() {
    static std::set<HMODULE> held;
    return held;
}

int loads_so_far = 0;

// The module files loaded by hosts of this process, by identity.
std::set<FileIdentity>& loaded_files() {
    static std::set<FileIdentity> loaded;
    return loaded;
}

// Whether the loader finds `dll` for a module in the system's folder: a
// plain name, no file of that name beside panelhost (the folder it looks in
// first), and one in the system's.
bool is_system_library(const std::string& dll) {
    if (dll.empty() || dll.find_first_of("/\\:") != std::string::npos)
        return false;
    char program[MAX_PATH], system[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    UINT system_length = GetSystemDirectoryA(system, sizeof system);
    if (!length || length >= sizeof program || !system_length || system_length >= sizeof system)
        return false;
    std::string beside(program, length);
    beside.resize(beside.find_last_of("\\/") + 1);
    auto is_file = [](const std::string& path) {
        DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    return !is_file(beside + dll) && is_file(std::string(system, system_length) + "\\" + dll);
}

// The thread that loads the system libraries of modules ahead of them.
HANDLE loading_ahead = nullptr;

DWORD WINAPI load_libraries(void* paths) {
    std::unique_ptr<std::vector<std::string>> modules(
        static_cast<std::vector<std::string>*>(paths));
    for (const std::string& path : *modules) {
        try {
            for (const PeImport& imp : read_pe_file(path).imports)
                if (!GetModuleHandleA(imp.dll.c_str()) && is_system_library(imp.dll))
                    LoadLibraryExA(imp.dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); // kept
        } catch (...) {
            // its load says why
        }
    }
    return 0;
}

} // namespace

void load_system_imports_ahead(const std::vector<std::string>& module_paths) {
    finish_loading_ahead();
    auto paths = std::make_unique<std::vector<std::string>>(module_paths);
    loading_ahead = CreateThread(nullptr, 0, load_libraries, paths.get(), 0, nullptr);
    if (loading_ahead)
        paths.release();
}

void finish_loading_ahead() {
    if (!loading_ahead)
        return;
    WaitForSingleObject(loading_ahead, INFINITE);
    CloseHandle(loading_ahead);
    loading_ahead = nullptr;
}

std::vector<std::string> unresolved_imports(const PeFile& pe) {
    // A library not loaded yet may be one the loads ahead are at.
    for (const PeImport& imp : pe.imports)
        if (loading_ahead && !GetModuleHandleA(imp.dll.c_str()))
            finish_loading_ahead();
    // Windows' libraries do not change while panelhost runs: each module's
    // imports are looked up once (a library mapped to look costs a
    // millisecond or more, and a check loads its module again and again).
    static std::map<std::vector<std::pair<std::string, std::vector<std::string>>>,
                    std::vector<std::string>>
        looked_up;
    std::vector<std::pair<std::string, std::vector<std::string>>> asked;
    for (const PeImport& imp : pe.imports)
        asked.push_back({imp.dll, imp.names});
    if (auto it = looked_up.find(asked); it != looked_up.end())
        return it->second;
    std::vector<std::string>& unresolved = looked_up[asked];
    for (const PeImport& imp : pe.imports) {
        HMODULE library = GetModuleHandleA(imp.dll.c_str());
        bool mapped_here = false;
        if (!library && is_system_library(imp.dll)) {
            // The system's own, which the module's load would load and run
            // in any case: loaded and kept, so that it is not mapped twice.
            library = LoadLibraryExA(imp.dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        } else if (!library) {
            // Mapped to read its exports, never run; unmapped again.
            library = LoadLibraryExA(imp.dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
            mapped_here = library != nullptr;
        }
        if (!library) {
            unresolved.push_back(imp.dll + " (no such library)");
            continue;
        }
        for (const std::string& name : imp.names) {
            LPCSTR asked = name.c_str();
            if (name.rfind('#', 0) == 0)
                asked = MAKEINTRESOURCEA(std::stoul(name.substr(1)));
            if (!GetProcAddress(library, asked))
                unresolved.push_back(imp.dll + "!" + name);
        }
        if (mapped_here)
            FreeLibrary(library);
    }
    return unresolved;
}

// Finds the name by reading the library's file, not its mapped image. The result is empty when the
// library is not found, its file cannot be read or no export has the ordinal.
std::string export_name_at(const std::string& dll, uint32_t ordinal) {
    HMODULE library = GetModuleHandleA(dll.c_str());
    bool mapped_here = false;
    if (!library) {
        library = LoadLibraryExA(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        mapped_here = library != nullptr;
    }
    if (!library)
        return "";
    char path[MAX_PATH];
    // The path must be taken before FreeLibrary, after which the handle may no longer be valid.
    DWORD length = GetModuleFileNameA(library, path, sizeof path);
    if (mapped_here)
        FreeLibrary(library);
    try {
        for (const PeExport& e : read_pe_file(std::string(path, length)).exports)
            if (e.ordinal == ordinal)
                return e.name;
    } catch (const HostError&) {
    }
    return "";
}

ModuleImage::ModuleImage(PeFile pe) : pe_(std::move(pe)), symbols_(ModuleSymbols::beside(pe_)) {
    const std::string& path = pe_.path;
    require_32_bit_dll(pe_);
    if (!pe_.problems.empty())
        throw gauge_fault(path + ": " + pe_.problems.front().describe());
    auto unresolved = unresolved_imports(pe_);
    if (!unresolved.empty())
        throw gauge_fault(path + ": the import " + unresolved.front() +
                          " does not resolve, so Windows would not load the module");
    std::optional<FileIdentity> original = pe_.identity ? pe_.identity : identity_of(path);
    if (original && !loaded_files().insert(*original).second)
        throw gauge_fault(path + ": is loaded in this process already; a second host would share "
                                 "its state");
    original_ = original;
    // The very bytes that were checked, from a copy of panelhost's own that
    // nobody may write while it is loaded: the file at the path may have
    // changed since it was read.
    copy_ = take_private_copy(path, *pe_.bytes);
    module_call_began("DllMain");
    module_ = LoadLibraryA(copy_.path.c_str());
    module_call_ended();
    if (!module_) {
        DWORD error = GetLastError();
        release();
        throw gauge_fault(path + ": Windows would not load it (" + system_message(error) + ")");
    }
    if (!held_by_hosts().insert(module_).second) {
        FreeLibrary(module_);
        module_ = nullptr;
        release();
        throw gauge_fault(path + ": is loaded in this process already; a second host would share "
                                 "its state");
    }
    ++loads_so_far;
    base_ = reinterpret_cast<uintptr_t>(module_);
    for (uintptr_t at = base_; at < base_ + size();) {
        MEMORY_BASIC_INFORMATION m{};
        if (!VirtualQuery(reinterpret_cast<void*>(at), &m, sizeof m) || !m.RegionSize)
            break;
        uintptr_t end = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
        DWORD protect = m.State == MEM_COMMIT && !(m.Protect & PAGE_GUARD) ? m.Protect & 0xFF : 0;
        pages_.push_back({at, end, protect});
        at = end;
    }
}

int ModuleImage::loads() {
    return loads_so_far;
}

// The handle leaves the set while it is still valid, and release() comes last because it asks
// whether the copy is still mapped.
ModuleImage::~ModuleImage() {
    if (module_) {
        held_by_hosts().erase(module_);
        // DllMain runs again as the module goes, under the same watch.
        module_call_began("DllMain");
        FreeLibrary(module_);
        module_call_ended();
    }
    release();
}

// Also serves the constructor's failure paths. The copy is given back together with whether
// Windows still has it mapped, since FreeLibrary does not unmap a module that others still
// reference.
void ModuleImage::release() {
    give_back_private_copy(copy_, GetModuleHandleA(copy_.path.c_str()) != nullptr);
    if (original_)
        loaded_files().erase(*original_);
    original_.reset();
}

// Compares by subtraction so that no sum can wrap. In a module of 0x3000 bytes, 0x10 bytes at
// offset 0x2FF8 fail, because 0x2FF8 is above 0x3000 - 0x10 = 0x2FF0.
bool ModuleImage::contains(const void* address, size_t size) const {
    auto a = reinterpret_cast<uintptr_t>(address);
    return a >= base_ && size <= this->size() && a - base_ <= this->size() - size;
}

// Every region the range touches must have at least one of the allowed protections. A size of 0 is
// treated as one byte, and a range that goes on past the recorded regions is refused.
bool ModuleImage::pages_allow(const void* address, size_t size, DWORD allowed) const {
    if (!contains(address, std::max<size_t>(size, 1)))
        return false;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = at + std::max<size_t>(size, 1);
    for (const Pages& p : pages_) {
        if (p.end <= at || p.start >= end)
            continue;
        if (!(p.protect & allowed))
            return false;
        if (p.end >= end)
            return true;
        // This region covers only the front of the range, so the search goes on from its end.
        at = p.end;
    }
    return false;
}

// Asks Windows afresh, unlike the tests below, which use the protections recorded at load.
bool ModuleImage::still_mapped() const {
    MEMORY_BASIC_INFORMATION region{};
    return VirtualQuery(reinterpret_cast<const void*>(base_), &region, sizeof region) &&
           region.State == MEM_COMMIT && region.Type == MEM_IMAGE &&
           reinterpret_cast<uintptr_t>(region.AllocationBase) == base_;
}

bool ModuleImage::readable(const void* address, size_t size) const {
    return pages_allow(address, size, readable_pages);
}

bool ModuleImage::writable(const void* address, size_t size) const {
    return pages_allow(address, size, writable_pages);
}

bool ModuleImage::executable(const void* address) const {
    return pages_allow(address, 1, executable_pages);
}

// An address inside the module is shown as an offset from its base, such as +0x1a40, which stays
// the same wherever Windows loads it. Others are shown whole.
std::string ModuleImage::where(const void* address) const {
    auto a = reinterpret_cast<uintptr_t>(address);
    char text[16];
    if (contains(address))
        std::snprintf(text, sizeof text, "+0x%04lx", static_cast<unsigned long>(a - base_));
    else
        std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(a));
    return text;
}

std::string ModuleImage::routine_at(const void* address) const {
    if (!contains(address))
        return "";
    return symbols_.routine_at(uint32_t(reinterpret_cast<uintptr_t>(address) - base_));
}

void* ModuleImage::export_address(const std::string& name) const {
    const PeExport* e = pe_.export_named(name);
    return e ? reinterpret_cast<void*>(base_ + e->rva) : nullptr;
}

// Returns the place in the loaded module that holds the import's address, or null when there is no
// such import. The library's name is matched without regard to case, the routine's exactly. names
// and slots run in parallel, and the loop stops at the shorter one.
uintptr_t* ModuleImage::import_slot(const std::string& dll, const std::string& name) const {
    for (const PeImport& imp : pe_.imports) {
        if (_stricmp(imp.dll.c_str(), dll.c_str()) != 0)
            continue;
        for (size_t i = 0; i < imp.names.size() && i < imp.slots.size(); ++i)
            if (imp.names[i] == name)
                return reinterpret_cast<uintptr_t*>(base_ + imp.slots[i]);
    }
    return nullptr;
}

} // namespace host
