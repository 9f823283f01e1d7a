// A read-only view of a PE file on disk: the facts the loader of the
// simulator's era holds a gauge module to, read from the file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct PeSection {
    std::string name;
    uint32_t virtual_size;
    uint32_t raw_size;
    uint32_t characteristics;
};

struct PeExport {
    std::string name; // empty for an export by ordinal only
    uint32_t ordinal;
    uint32_t rva;
    bool in_data_section; // the address lies in a section that is not code
};

struct PeImport {
    std::string dll;
    std::vector<std::string> names; // "#n" for an import by ordinal n
};

struct PeFile {
    uint64_t file_size = 0;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0;
    uint16_t subsystem = 0;
    uint16_t major_os_version = 0, minor_os_version = 0;
    uint16_t major_subsystem_version = 0, minor_subsystem_version = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t image_base = 0;
    uint32_t size_of_image = 0;
    uint32_t entry_point_rva = 0;
    uint32_t tls_directory_size = 0;
    uint32_t relocation_directory_size = 0;
    std::vector<PeSection> sections;
    std::vector<PeExport> exports;
    std::vector<PeImport> imports;

    bool is_dll() const;
    bool is_32_bit_x86() const;
    const PeSection* section(const std::string& name) const;
    const PeExport* export_named(const std::string& name) const;
    std::string describe_machine() const;
};

// Reads the file; on failure returns nothing and says why in `error`.
std::optional<PeFile> read_pe_file(const std::string& path, std::string& error);

} // namespace host
