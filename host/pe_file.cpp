#include "pe_file.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace host {

namespace {

class FileBytes {
  public:
    explicit FileBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool has(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    template <class T> bool read(uint64_t offset, T& out) const {
        if (!has(offset, sizeof(T)))
            return false;
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }
    std::string string_at(uint64_t offset) const {
        std::string s;
        while (offset < bytes_.size() && bytes_[offset] != 0 && s.size() < 4096)
            s += static_cast<char>(bytes_[offset++]);
        return s;
    }
    uint64_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};

struct SectionMap {
    std::vector<IMAGE_SECTION_HEADER> headers;
    // File offset of an RVA, or nothing when no section holds it.
    std::optional<uint64_t> offset_of(uint32_t rva) const {
        for (const auto& h : headers) {
            uint32_t extent = std::max(h.Misc.VirtualSize, h.SizeOfRawData);
            if (rva >= h.VirtualAddress && rva - h.VirtualAddress < extent &&
                rva - h.VirtualAddress < h.SizeOfRawData)
                return uint64_t{h.PointerToRawData} + (rva - h.VirtualAddress);
        }
        return std::nullopt;
    }
    const IMAGE_SECTION_HEADER* holding(uint32_t rva) const {
        for (const auto& h : headers)
            if (rva >= h.VirtualAddress &&
                rva - h.VirtualAddress < std::max(h.Misc.VirtualSize, h.SizeOfRawData))
                return &h;
        return nullptr;
    }
};

void read_exports(const FileBytes& file, const SectionMap& map, const IMAGE_DATA_DIRECTORY& dir,
                  PeFile& pe) {
    auto base = map.offset_of(dir.VirtualAddress);
    IMAGE_EXPORT_DIRECTORY ed;
    if (!dir.VirtualAddress || !base || !file.read(*base, ed))
        return;
    auto functions = map.offset_of(ed.AddressOfFunctions);
    auto names = map.offset_of(ed.AddressOfNames);
    auto ordinals = map.offset_of(ed.AddressOfNameOrdinals);
    for (uint32_t i = 0; functions && i < ed.NumberOfFunctions && i < 4096; ++i) {
        uint32_t rva = 0;
        if (!file.read(*functions + 4 * i, rva) || rva == 0)
            continue;
        PeExport ex{"", ed.Base + i, rva, false};
        for (uint32_t n = 0; names && ordinals && n < ed.NumberOfNames && n < 4096; ++n) {
            uint16_t index = 0;
            uint32_t name_rva = 0;
            if (file.read(*ordinals + 2 * n, index) && index == i &&
                file.read(*names + 4 * n, name_rva))
                if (auto name_offset = map.offset_of(name_rva))
                    ex.name = file.string_at(*name_offset);
        }
        if (auto* s = map.holding(rva))
            ex.in_data_section = !(s->Characteristics & IMAGE_SCN_CNT_CODE);
        pe.exports.push_back(ex);
    }
}

void read_imports(const FileBytes& file, const SectionMap& map, const IMAGE_DATA_DIRECTORY& dir,
                  PeFile& pe) {
    auto base = map.offset_of(dir.VirtualAddress);
    for (uint32_t i = 0; dir.VirtualAddress && base && i < 256; ++i) {
        IMAGE_IMPORT_DESCRIPTOR d;
        if (!file.read(*base + i * sizeof d, d) || d.Name == 0)
            return;
        PeImport imp;
        if (auto name = map.offset_of(d.Name))
            imp.dll = file.string_at(*name);
        uint32_t thunks_rva = d.OriginalFirstThunk ? d.OriginalFirstThunk : d.FirstThunk;
        auto thunks = map.offset_of(thunks_rva);
        for (uint32_t t = 0; thunks && t < 4096; ++t) {
            uint32_t thunk = 0;
            if (!file.read(*thunks + 4 * t, thunk) || thunk == 0)
                break;
            if (thunk & IMAGE_ORDINAL_FLAG32) {
                imp.names.push_back("#" + std::to_string(thunk & 0xFFFF));
            } else if (auto hint = map.offset_of(thunk)) {
                imp.names.push_back(file.string_at(*hint + 2));
            }
        }
        pe.imports.push_back(imp);
    }
}

} // namespace

bool PeFile::is_dll() const {
    return characteristics & IMAGE_FILE_DLL;
}

bool PeFile::is_32_bit_x86() const {
    return machine == IMAGE_FILE_MACHINE_I386 && optional_magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
}

const PeSection* PeFile::section(const std::string& name) const {
    for (const auto& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

const PeExport* PeFile::export_named(const std::string& name) const {
    for (const auto& e : exports)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::string PeFile::describe_machine() const {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return "32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return "64-bit x86-64";
    case IMAGE_FILE_MACHINE_ARM64:
        return "64-bit ARM";
    default:
        return "machine type " + std::to_string(machine);
    }
}

std::optional<PeFile> read_pe_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the file";
        return std::nullopt;
    }
    FileBytes file(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    IMAGE_DOS_HEADER dos;
    uint32_t signature = 0;
    IMAGE_FILE_HEADER fh;
    if (!file.read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !file.read(dos.e_lfanew, signature) || signature != IMAGE_NT_SIGNATURE ||
        !file.read(dos.e_lfanew + 4, fh)) {
        error = path + ": not a Windows PE file";
        return std::nullopt;
    }
    PeFile pe;
    pe.file_size = file.size();
    pe.machine = fh.Machine;
    pe.characteristics = fh.Characteristics;
    uint64_t optional_at = dos.e_lfanew + 4 + sizeof fh;
    file.read(optional_at, pe.optional_magic);
    if (!pe.is_32_bit_x86())
        return pe; // the caller reports the machine; nothing more is read
    IMAGE_OPTIONAL_HEADER32 oh;
    if (fh.SizeOfOptionalHeader < sizeof oh || !file.read(optional_at, oh)) {
        error = path + ": truncated PE optional header";
        return std::nullopt;
    }
    pe.subsystem = oh.Subsystem;
    pe.major_os_version = oh.MajorOperatingSystemVersion;
    pe.minor_os_version = oh.MinorOperatingSystemVersion;
    pe.major_subsystem_version = oh.MajorSubsystemVersion;
    pe.minor_subsystem_version = oh.MinorSubsystemVersion;
    pe.file_alignment = oh.FileAlignment;
    pe.size_of_headers = oh.SizeOfHeaders;
    pe.image_base = oh.ImageBase;
    pe.size_of_image = oh.SizeOfImage;
    pe.entry_point_rva = oh.AddressOfEntryPoint;
    pe.tls_directory_size = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size;
    pe.relocation_directory_size = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;

    SectionMap map;
    uint64_t sections_at = optional_at + fh.SizeOfOptionalHeader;
    for (unsigned i = 0; i < fh.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER sh;
        if (!file.read(sections_at + i * sizeof sh, sh)) {
            error = path + ": truncated PE section table";
            return std::nullopt;
        }
        map.headers.push_back(sh);
        char name[9] = {};
        std::memcpy(name, sh.Name, 8);
        pe.sections.push_back({name, sh.Misc.VirtualSize, sh.SizeOfRawData, sh.Characteristics});
    }
    read_exports(file, map, oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], pe);
    read_imports(file, map, oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT], pe);
    return pe;
}

} // namespace host
