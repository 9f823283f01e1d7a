// The image the loader would map from a PE file, read from the file's bytes,
// and the checks of the data directories the loader and the host follow.
// Private to the PE reader (pe_file.cpp, pe_directories.cpp).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/names.h"
#include "module/pe_file.h"

namespace host::pe {

// Bounds on every list the checks follow. Real modules stay far below.
constexpr uint32_t most_sections = 96;
constexpr uint32_t most_exports = 65536;
constexpr uint32_t most_import_dlls = 1024;
constexpr uint32_t most_imported_names = 65536;
constexpr uint32_t most_tls_callbacks = 1024;
constexpr uint32_t most_resource_entries = 65536;
constexpr size_t longest_name = 4096;

inline uint32_t align_up(uint64_t value, uint32_t alignment) {
    if (!alignment)
        return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu));
    uint64_t aligned = (value + alignment - 1) / alignment * alignment;
    return static_cast<uint32_t>(std::min<uint64_t>(aligned, 0xFFFFFFFFu));
}

inline bool power_of_two(uint32_t v) {
    return v && !(v & (v - 1));
}

// The file as bytes, and the image the loader would map from it: the headers
// and each section's extent, rounded up to the section alignment; bytes past
// a section's raw data read as zeros.
class Image {
  public:
    Image(const std::vector<uint8_t>& bytes, const PeFile& pe) : bytes_(bytes), pe_(pe) {}

    bool file_has(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    template <class T> bool read_file(uint64_t offset, T& out) const {
        if (!file_has(offset, sizeof(T)))
            return false;
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    // Whether every byte of [rva, rva + size) is mapped.
    bool has(uint32_t rva, uint64_t size) const {
        uint64_t at = rva, end = uint64_t(rva) + size;
        if (end > pe_.size_of_image)
            return false;
        while (at < end) {
            auto region = region_of(static_cast<uint32_t>(at));
            if (!region)
                return false;
            at = region->end;
        }
        return true;
    }

    bool read(uint32_t rva, void* out, uint32_t size) const {
        if (!has(rva, size))
            return false;
        auto* to = static_cast<uint8_t*>(out);
        for (uint32_t i = 0; i < size; ++i)
            to[i] = byte_at(rva + i);
        return true;
    }
    template <class T> bool read(uint32_t rva, T& out) const { return read(rva, &out, sizeof(T)); }

    // A NUL-terminated string that lies wholly in the image, of at most `limit`.
    std::optional<std::string> string_at(uint32_t rva, size_t limit = longest_name) const {
        std::string text;
        for (uint64_t at = rva; text.size() <= limit; ++at) {
            if (at > 0xFFFFFFFFu || !has(static_cast<uint32_t>(at), 1))
                return std::nullopt;
            uint8_t c = byte_at(static_cast<uint32_t>(at));
            if (!c)
                return text;
            text += static_cast<char>(c);
        }
        return std::nullopt;
    }

    // Where an RVA's byte lies in the file, for the reports: its raw data,
    // or failing that the end of the file.
    uint64_t file_offset(uint32_t rva) const {
        if (rva < pe_.size_of_headers)
            return rva;
        for (const auto& s : pe_.sections)
            if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
                return uint64_t(s.raw_offset) + (rva - s.virtual_address);
        return bytes_.size();
    }

  private:
    struct Region {
        uint64_t start, end;
        const PeSection* section; // null for the headers
    };
    std::optional<Region> region_of(uint32_t rva) const {
        uint32_t headers_end = align_up(pe_.size_of_headers, pe_.section_alignment);
        if (rva < headers_end)
            return Region{0, headers_end, nullptr};
        for (const auto& s : pe_.sections) {
            uint64_t end =
                uint64_t(s.virtual_address) + align_up(s.extent(), pe_.section_alignment);
            if (rva >= s.virtual_address && rva < end)
                return Region{s.virtual_address, end, &s};
        }
        return std::nullopt;
    }
    uint8_t byte_at(uint32_t rva) const {
        auto region = region_of(rva);
        uint64_t offset = rva;
        if (region->section) {
            uint32_t into = rva - region->section->virtual_address;
            if (into >= region->section->raw_size)
                return 0;
            offset = uint64_t(region->section->raw_offset) + into;
        }
        return offset < bytes_.size() ? bytes_[offset] : 0;
    }

    const std::vector<uint8_t>& bytes_;
    const PeFile& pe_;
};

class Checker {
  public:
    Checker(const std::vector<uint8_t>& bytes, PeFile& pe) : image_(bytes, pe), pe_(pe) {}

    void problem(uint64_t offset, const std::string& what) {
        pe_.problems.push_back({offset, what});
    }

    // The directory at index `index`, if present and wholly in the image.
    std::optional<IMAGE_DATA_DIRECTORY> directory(const IMAGE_OPTIONAL_HEADER32& oh, int index,
                                                  uint64_t directories_at, const char* name) {
        if (uint32_t(index) >= std::min<uint32_t>(oh.NumberOfRvaAndSizes, 16))
            return std::nullopt;
        const IMAGE_DATA_DIRECTORY& d = oh.DataDirectory[index];
        if (!d.VirtualAddress && !d.Size)
            return std::nullopt;
        uint64_t field = directories_at + 8 * index;
        if (index == IMAGE_DIRECTORY_ENTRY_SECURITY) { // a file offset, not an RVA
            if (!image_.file_has(d.VirtualAddress, d.Size))
                problem(field,
                        std::string("the ") + name + " directory runs past the end of the file");
            return std::nullopt;
        }
        if (!d.VirtualAddress || !image_.has(d.VirtualAddress, std::max<uint32_t>(d.Size, 1))) {
            problem(field, std::string("the ") + name + " directory (rva " + hex(d.VirtualAddress) +
                               ", " + std::to_string(d.Size) + " bytes) lies outside the image");
            return std::nullopt;
        }
        return d;
    }

    void check_exports(const IMAGE_DATA_DIRECTORY& dir);
    void check_imports(const IMAGE_DATA_DIRECTORY& dir);
    void check_tls(const IMAGE_DATA_DIRECTORY& dir);
    void check_relocations(const IMAGE_DATA_DIRECTORY& dir);
    void check_resources(const IMAGE_DATA_DIRECTORY& dir);
    void check_load_config(const IMAGE_DATA_DIRECTORY& dir);

    const Image& image() const { return image_; }

  private:
    // A pointer field of a structure at `struct_rva`: its file offset.
    uint64_t field_at(uint32_t struct_rva, uint32_t field_offset) const {
        return image_.file_offset(struct_rva) + field_offset;
    }
    void check_resource_directory(uint32_t base, uint32_t size, uint32_t offset, int level,
                                  std::set<uint32_t>& seen, uint32_t& entries);

    Image image_;
    PeFile& pe_;
};

} // namespace host::pe
