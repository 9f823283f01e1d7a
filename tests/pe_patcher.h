// A gauge module's bytes with the places of its headers, data directories,
// sections and records, so that a test can break exactly one of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test {

class PePatcher {
  public:
    explicit PePatcher(std::string bytes) : bytes_(std::move(bytes)) {
        nt_ = word(0x3c);
        optional_ = nt_ + 4 + sizeof(IMAGE_FILE_HEADER);
        uint16_t optional_size = 0;
        std::memcpy(&optional_size,
                    &bytes_[nt_ + 4 + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader)], 2);
        sections_ = optional_ + optional_size;
        std::memcpy(&section_count_,
                    &bytes_[nt_ + 4 + offsetof(IMAGE_FILE_HEADER, NumberOfSections)], 2);
    }

    std::string& bytes() { return bytes_; }
    size_t size() const { return bytes_.size(); }

    uint32_t word(size_t offset) const {
        uint32_t w = 0;
        std::memcpy(&w, &bytes_[offset], 4);
        return w;
    }
    void set_word(size_t offset, uint32_t value) { std::memcpy(&bytes_[offset], &value, 4); }
    void set_half(size_t offset, uint16_t value) { std::memcpy(&bytes_[offset], &value, 2); }

    size_t file_header() const { return nt_ + 4; }
    size_t optional_header() const { return optional_; }
    // The file offset of data directory `index`: its rva, then its size.
    size_t directory(int index) const {
        return optional_ + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + 8 * index;
    }
    int section_count() const { return section_count_; }
    size_t section_header(int i) const { return sections_ + i * sizeof(IMAGE_SECTION_HEADER); }
    // The section header named `name`, or npos.
    size_t section_header(const std::string& name) const {
        for (int i = 0; i < section_count_; ++i)
            if (std::strncmp(&bytes_[section_header(i)], name.c_str(), 8) == 0)
                return section_header(i);
        return std::string::npos;
    }
    IMAGE_SECTION_HEADER section(int i) const {
        IMAGE_SECTION_HEADER h;
        std::memcpy(&h, &bytes_[section_header(i)], sizeof h);
        return h;
    }
    // The file offset of an rva in a section's raw data, or npos.
    size_t offset_of(uint32_t rva) const {
        for (int i = 0; i < section_count_; ++i) {
            IMAGE_SECTION_HEADER h = section(i);
            if (rva >= h.VirtualAddress && rva - h.VirtualAddress < h.SizeOfRawData)
                return h.PointerToRawData + (rva - h.VirtualAddress);
        }
        return std::string::npos;
    }
    // The file offset of the structure data directory `index` points to.
    size_t directory_data(int index) const { return offset_of(word(directory(index))); }

    // The file offset of the first language's data of resource `id` of the
    // type named `type` ("WAVE"), or npos.
    size_t resource(const std::string& type, uint32_t id) const {
        size_t root = directory_data(IMAGE_DIRECTORY_ENTRY_RESOURCE);
        auto entries = [&](size_t dir) {
            IMAGE_RESOURCE_DIRECTORY d;
            std::memcpy(&d, &bytes_[dir], sizeof d);
            return std::pair{dir + sizeof d, size_t(d.NumberOfNamedEntries) + d.NumberOfIdEntries};
        };
        auto named = [&](uint32_t name_offset) {
            uint16_t length = 0;
            std::memcpy(&length, &bytes_[root + name_offset], 2);
            std::string name;
            for (uint16_t i = 0; i < length; ++i)
                name += bytes_[root + name_offset + 2 + 2 * i];
            return name;
        };
        size_t dir = root;
        for (int level = 0; level < 3; ++level) {
            auto [first, count] = entries(dir);
            size_t next = std::string::npos;
            for (size_t i = 0; i < count && next == std::string::npos; ++i) {
                uint32_t name = word(first + 8 * i), target = word(first + 8 * i + 4);
                bool matches = level == 0 ? (name & 0x80000000) && named(name & 0x7FFFFFFF) == type
                               : level == 1 ? name == id
                                            : true;
                if (matches)
                    next = root + (target & 0x7FFFFFFF);
            }
            if (next == std::string::npos)
                return next;
            dir = next;
        }
        return offset_of(word(dir)); // the data entry's rva
    }

  private:
    std::string bytes_;
    size_t nt_ = 0, optional_ = 0, sections_ = 0;
    uint16_t section_count_ = 0;
};

} // namespace test
