// A PE file on disk, read and checked before Windows loads it: the headers,
// the section table and every data directory that the loader or the host
// will follow, each checked to lie where it may. What is wrong is listed with
// the file offset where it shows, so that no module, however malformed,
// takes the loader or the host into memory that is not there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"

namespace host {

struct PeSection {
    std::string name;
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
    uint32_t characteristics;

    bool readable() const;
    bool writable() const;
    bool executable() const;
    // The bytes the section takes in the image: its virtual size, or its raw
    // size when that is 0.
    uint32_t extent() const;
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
    std::vector<uint32_t> slots;    // the rva of each name's import address entry
};

// Something the loader or the host would trip over.
struct PeProblem {
    uint64_t file_offset; // where in the file it shows
    std::string what;
    std::string describe() const; // "file offset 0x00000178: ..."
};

struct PeFile {
    std::string path;
    // The bytes these checks were made on: the module is loaded from them,
    // never from the path opened again.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::optional<FileIdentity> identity; // of the file they were read from
    uint64_t file_size = 0;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0;
    uint16_t subsystem = 0;
    uint16_t major_os_version = 0, minor_os_version = 0;
    uint16_t major_subsystem_version = 0, minor_subsystem_version = 0;
    uint32_t file_alignment = 0;
    uint32_t section_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t directory_count = 0;      // NumberOfRvaAndSizes, as the header says
    uint16_t optional_header_size = 0; // SizeOfOptionalHeader
    uint32_t headers_end = 0;          // past the section table, in the file
    uint32_t image_base = 0;
    uint32_t size_of_image = 0;
    uint32_t entry_point_rva = 0;
    uint32_t tls_directory_size = 0;
    uint32_t relocation_directory_size = 0;
    uint32_t checksum = 0;          // the optional header's CheckSum
    uint32_t computed_checksum = 0; // the file's own, as CheckSumMappedFile sums it
    std::vector<PeSection> sections;
    std::vector<PeExport> exports;
    std::vector<PeImport> imports;
    // Empty for a module Windows and the host can load and walk safely.
    std::vector<PeProblem> problems;

    bool is_dll() const;
    bool is_32_bit_x86() const;
    const PeSection* section(const std::string& name) const;
    const PeSection* section_holding(uint32_t rva) const;
    const PeExport* export_named(const std::string& name) const;
    std::string describe_machine() const;
    // The least file that holds these sections: 512 bytes of headers and each
    // section's content (its virtual size) rounded up to 512.
    uint64_t content_floor() const;
    // Notes on what loaders accept but a careful build would not leave: a
    // CheckSum that is set and wrong, resources that are writable, a C
    // runtime imported, initialisers that nothing in a gauge runs.
    std::vector<std::string> notes() const;
};

// The sum imagehlp's CheckSumMappedFile makes: the file's 16-bit words, the
// CheckSum field read as zero, carries folded back, plus the file's length.
uint32_t pe_checksum(const uint8_t* bytes, uint64_t size, uint64_t checksum_offset);

// The largest gauge module panelhost reads.
inline constexpr uint64_t largest_module_file = uint64_t(64) << 20;

// Reads and checks the file. Throws bad_input when it cannot be read or is
// not a PE file at all; anything else that is wrong is in `problems`.
PeFile read_pe_file(const std::string& path);

// Throws bad_input unless the file is a 32-bit x86 DLL: what a gauge
// module must be before anything else is asked of it.
void require_32_bit_dll(const PeFile& pe);

} // namespace host
