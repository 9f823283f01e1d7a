/*
 * Reads a gauge module as plain bytes, without loading it, and describes it in a PeFile together
 * with a list of problems. read_pe_file takes the headers and section table from file offsets,
 * lets check_layout judge them, then has a Checker follow the data directories. The Checker works
 * through an Image, which translates relative virtual addresses (RVAs) into file bytes. Both refer
 * to the PeFile being filled, so its sizes, alignments and sections must be set before an RVA is
 * looked up. A file that is no PE file throws; later findings are recorded, and some end the
 * reading early.
 */
#include "pe_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "host_error.h"
#include "input_file.h"

namespace host {

namespace {

// Bounds on every list the checks follow. Real modules stay far below.
constexpr uint32_t most_sections = 96;
constexpr uint32_t most_exports = 65536;
constexpr uint32_t most_import_dlls = 1024;
// Counted over all libraries together, not for each one.
constexpr uint32_t most_imported_names = 65536;
constexpr uint32_t most_tls_callbacks = 1024;
// Counted over the whole resource tree, not for each directory.
constexpr uint32_t most_resource_entries = 65536;
constexpr size_t longest_name = 4096;

// Pads to at least eight digits. A 64-bit value may take sixteen, which with the prefix and the
// NUL is 19 characters.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// Rounds up to a multiple: 0x1234 with alignment 0x1000 gives 0x2000. An alignment of zero leaves
// the value as it is, which check_layout needs since it carries on after reporting one. Results
// beyond 32 bits are held at 0xFFFFFFFF instead of wrapping to a small number.
uint32_t align_up(uint64_t value, uint32_t alignment) {
    if (!alignment)
        return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu));
    uint64_t aligned = (value + alignment - 1) / alignment * alignment;
    return static_cast<uint32_t>(std::min<uint64_t>(aligned, 0xFFFFFFFFu));
}

// v & (v - 1) clears the lowest set bit, so nothing is left of 0x1000 while 0x1800 leaves 0x1000.
// Zero is excluded separately.
bool power_of_two(uint32_t v) {
    return v && !(v & (v - 1));
}

// The file as bytes, and the image the loader would map from it: the headers
// and each section's extent, rounded up to the section alignment; bytes past
// a section's raw data read as zeros.
class Image {
  public:
    // Keeps references to both arguments, which must outlive it. Values written to the PeFile
    // later are seen by the next lookup.
    Image(const std::vector<uint8_t>& bytes, const PeFile& pe) : bytes_(bytes), pe_(pe) {}

    // Subtracts instead of adding, so a huge offset or size cannot wrap past the test.
    bool file_has(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    // Copies with memcpy because a structure may start at any offset. `out` is untouched on
    // failure.
    template <class T> bool read_file(uint64_t offset, T& out) const {
        if (!file_has(offset, sizeof(T)))
            return false;
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    // Whether every byte of [rva, rva + size) is mapped.
    bool has(uint32_t rva, uint64_t size) const {
        // 64-bit arithmetic keeps the end of a range near 4 GiB from wrapping. A size of 0 passes
        // without a look at the regions, which is why callers with a size from the file raise it
        // to at least 1.
        uint64_t at = rva, end = uint64_t(rva) + size;
        if (end > pe_.size_of_image)
            return false;
        // A range may cross from one region into the next. With sections at 0x1000 to 0x2000 and
        // 0x2000 to 0x3000, the range 0x1F00 to 0x2100 takes two rounds; a gap between them would
        // end it with false.
        while (at < end) {
            auto region = region_of(static_cast<uint32_t>(at));
            if (!region)
                return false;
            at = region->end;
        }
        return true;
    }

    // All or nothing: `out` is written once the whole range is known to be mapped. Bytes are
    // fetched singly because neighbours in the image may come from different sections, or from a
    // tail that has no raw data.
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
        // A text of exactly `limit` characters is accepted, since the round that finds its NUL
        // still runs. `at` has 64 bits so that running off the top of the address space is noticed
        // and does not wrap to 0.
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
        // In the headers, RVA and file offset are equal. In a section at rva 0x1000 with raw data
        // at 0x400, rva 0x1010 gives 0x410.
        if (rva < pe_.size_of_headers)
            return rva;
        for (const auto& s : pe_.sections)
            if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
                return uint64_t(s.raw_offset) + (rva - s.virtual_address);
        return bytes_.size();
    }

  private:
    // A half-open range, with `end` the first address past it. 64 bits are needed because a
    // section's start plus its extent can exceed 32.
    struct Region {
        uint64_t start, end;
        const PeSection* section; // null for the headers
    };
    // Finds the mapped stretch around an address, or nothing if it falls in a gap. A section of
    // extent 0x1234 at 0x1000 with alignment 0x1000 reaches to 0x3000. The headers are tried
    // first, then the sections in table order.
    std::optional<Region> region_of(uint32_t rva) const {
        uint32_t headers_end = align_up(pe_.size_of_headers, pe_.section_alignment);
        if (rva < headers_end)
            return Region{0, headers_end, nullptr};
        for (const auto& s : pe_.sections) {
            uint64_t end = uint64_t(s.virtual_address) + align_up(s.extent(), pe_.section_alignment);
            if (rva >= s.virtual_address && rva < end)
                return Region{s.virtual_address, end, &s};
        }
        return std::nullopt;
    }
    // The address must be mapped: the region is used without a test, so callers ask has() first.
    uint8_t byte_at(uint32_t rva) const {
        auto region = region_of(rva);
        uint64_t offset = rva;
        if (region->section) {
            uint32_t into = rva - region->section->virtual_address;
            // Past the raw data but inside the section, memory starts out as zeros.
            if (into >= region->section->raw_size)
                return 0;
            offset = uint64_t(region->section->raw_offset) + into;
        }
        return offset < bytes_.size() ? bytes_[offset] : 0;
    }

    const std::vector<uint8_t>& bytes_;
    const PeFile& pe_;
};

// Follows the data directories of one module and writes what it finds, the exports, imports and
// problems, into the PeFile it was given. The check_ methods expect a directory that directory()
// has returned, so its address and stated size already lie in the image.
class Checker {
  public:
    Checker(const std::vector<uint8_t>& bytes, PeFile& pe) : image_(bytes, pe), pe_(pe) {}

    // `offset` is a position in the file, not an RVA; callers convert with file_offset() or
    // field_at().
    void problem(uint64_t offset, const std::string& what) { pe_.problems.push_back({offset, what}); }

    // The directory at index `index`, if present and wholly in the image.
    std::optional<IMAGE_DATA_DIRECTORY> directory(const IMAGE_OPTIONAL_HEADER32& oh, int index,
                                                  uint64_t directories_at, const char* name) {
        if (uint32_t(index) >= std::min<uint32_t>(oh.NumberOfRvaAndSizes, 16))
            return std::nullopt;
        const IMAGE_DATA_DIRECTORY& d = oh.DataDirectory[index];
        // An entry of zeros means the module has no such directory, which is no problem.
        if (!d.VirtualAddress && !d.Size)
            return std::nullopt;
        // Each directory entry is 8 bytes, so entry 2 is reported at directories_at + 16.
        uint64_t field = directories_at + 8 * index;
        if (index == IMAGE_DIRECTORY_ENTRY_SECURITY) { // a file offset, not an RVA
            if (!image_.file_has(d.VirtualAddress, d.Size))
                problem(field, std::string("the ") + name + " directory runs past the end of the file");
            // Nothing is returned even for a sound entry, because callers would treat its file
            // offset as an RVA.
            return std::nullopt;
        }
        // A size of 0 is tested as one byte, since has() accepts an empty range without checking
        // that its address is mapped.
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

    // Reads through a const reference to the same PeFile that pe_ writes to.
    Image image_;
    PeFile& pe_;
};

// Checks the directory's three tables, pairs names with routines, then records each routine in
// use. If the counts or a table are bad it returns before recording any export; a single bad name
// or address is reported and the rest goes on.
void Checker::check_exports(const IMAGE_DATA_DIRECTORY& dir) {
    IMAGE_EXPORT_DIRECTORY ed;
    uint32_t at = dir.VirtualAddress;
    if (!image_.read(at, ed)) {
        problem(image_.file_offset(at), "the export directory is cut short by the image's end");
        return;
    }
    if (ed.Name && !image_.string_at(ed.Name))
        problem(field_at(at, offsetof(IMAGE_EXPORT_DIRECTORY, Name)),
                "the export directory's module name " + hex(ed.Name) +
                    " is not a string in the image");
    // Tested before the counts are used, since NumberOfFunctions sets the size of a vector below.
    if (ed.NumberOfFunctions > most_exports || ed.NumberOfNames > most_exports) {
        problem(field_at(at, offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions)),
                "the export directory claims " + std::to_string(ed.NumberOfFunctions) +
                    " routines and " + std::to_string(ed.NumberOfNames) + " names");
        return;
    }
    // An empty table passes whatever its address. The product is taken in 64 bits, and `field`
    // tells the report which header field to point to.
    auto table_ok = [&](uint32_t rva, uint32_t count, uint32_t width, uint32_t field,
                        const char* what) {
        if (!count || image_.has(rva, uint64_t(count) * width))
            return true;
        problem(field_at(at, field), std::string("the export directory's ") + what + " (rva " +
                                         hex(rva) + ", " + std::to_string(count) +
                                         " entries) lies outside the image");
        return false;
    };
    if (!table_ok(ed.AddressOfFunctions, ed.NumberOfFunctions, 4,
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), "routine table") ||
        !table_ok(ed.AddressOfNames, ed.NumberOfNames, 4,
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), "name table") ||
        !table_ok(ed.AddressOfNameOrdinals, ed.NumberOfNames, 2,
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals), "ordinal table"))
        return;
    // Indexed like the routine table. An entry left empty marks a routine exported by ordinal
    // alone; if two names share an index, the later one stays.
    std::vector<std::string> names(ed.NumberOfFunctions);
    for (uint32_t n = 0; n < ed.NumberOfNames; ++n) {
        // The name and ordinal tables run in parallel, and the ordinal table holds an index, not
        // the public ordinal: with Base 1, an entry of 2 means routine 2, whose ordinal is 3.
        // These reads succeed because table_ok has covered both tables.
        uint32_t name_rva = 0;
        uint16_t index = 0;
        image_.read(ed.AddressOfNames + 4 * n, name_rva);
        image_.read(ed.AddressOfNameOrdinals + 2 * n, index);
        auto name = image_.string_at(name_rva);
        if (!name) {
            problem(image_.file_offset(ed.AddressOfNames + 4 * n),
                    "export name " + std::to_string(n) + " (rva " + hex(name_rva) +
                        ") is not a string in the image");
            continue;
        }
        if (index >= ed.NumberOfFunctions) {
            problem(image_.file_offset(ed.AddressOfNameOrdinals + 2 * n),
                    "export \"" + *name + "\" names routine " + std::to_string(index) + " of " +
                        std::to_string(ed.NumberOfFunctions));
            continue;
        }
        names[index] = *name;
    }
    for (uint32_t i = 0; i < ed.NumberOfFunctions; ++i) {
        uint32_t rva = 0;
        image_.read(ed.AddressOfFunctions + 4 * i, rva);
        // A zero marks an unused number in the range of ordinals.
        if (!rva)
            continue;
        std::string label = names[i].empty() ? "#" + std::to_string(ed.Base + i) : names[i];
        // An address inside the export directory is no routine but a forwarder: the text there
        // names a routine in another library. It must therefore be a string, while other exports
        // need a mapped byte.
        bool forwarded = rva >= dir.VirtualAddress && rva - dir.VirtualAddress < dir.Size;
        if (forwarded ? !image_.string_at(rva) : !image_.has(rva, 1))
            problem(image_.file_offset(ed.AddressOfFunctions + 4 * i),
                    "export " + label + " points to " + hex(rva) + ", outside the image");
        // Recorded even if its address was just reported as bad. in_data_section stays false when
        // no section holds the address.
        PeExport ex{names[i], ed.Base + i, rva, false};
        if (const PeSection* s = pe_.section_holding(rva))
            ex.in_data_section = !s->executable();
        pe_.exports.push_back(ex);
    }
}

// Walks the library records up to the end record; the directory's stated size is not used. For
// each library, `names` and `slots` are filled side by side, so slots[k] is the RVA that receives
// the address of names[k].
void Checker::check_imports(const IMAGE_DATA_DIRECTORY& dir) {
    uint32_t names_seen = 0;
    for (uint32_t i = 0;; ++i) {
        uint32_t at = dir.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR);
        IMAGE_IMPORT_DESCRIPTOR d;
        // The limit is tested first, so a file without an end record stops after most_import_dlls
        // records.
        if (i == most_import_dlls || !image_.read(at, d)) {
            problem(image_.file_offset(at),
                    "the import directory has no end record within the image");
            return;
        }
        if (!d.Name || !d.FirstThunk) // the end, as the loader reads it
            return;
        PeImport imp;
        auto dll = image_.string_at(d.Name);
        if (!dll) {
            problem(field_at(at, offsetof(IMAGE_IMPORT_DESCRIPTOR, Name)),
                    "import " + std::to_string(i) + " names its library at " + hex(d.Name) +
                        ", not a string in the image");
            continue;
        }
        imp.dll = *dll;
        // A record without a separate lookup table has its names listed in the address table
        // itself.
        uint32_t lookup = d.OriginalFirstThunk ? d.OriginalFirstThunk : d.FirstThunk;
        for (uint32_t t = 0;; ++t) {
            uint32_t thunk = 0, entry = lookup + 4 * t;
            // The lookup and address tables advance together, and both entries must be mapped
            // because the loader writes the resolved address into the second. The closing zero
            // words count towards names_seen as well.
            if (!image_.read(entry, thunk) || !image_.has(d.FirstThunk + 4 * t, 4) ||
                ++names_seen > most_imported_names) {
                problem(field_at(at, offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk)),
                        "the imports from " + imp.dll + " run past the image before their end");
                // Leaves just this library's list; the entries gathered so far are still recorded.
                break;
            }
            if (!thunk)
                break;
            imp.slots.push_back(d.FirstThunk + 4 * t);
            // The top bit marks an import by number, with the ordinal in the low 16 bits:
            // 0x80000011 becomes "#17".
            if (thunk & IMAGE_ORDINAL_FLAG32) {
                imp.names.push_back("#" + std::to_string(thunk & 0xFFFF));
            } else if (auto name = uint64_t(thunk) + 2 <= 0xFFFFFFFFu
                                       ? image_.string_at(thunk + 2)
                                       : std::nullopt) {
                // A two-byte hint precedes the name, so for a thunk of 0x5000 the text starts at
                // 0x5002.
                imp.names.push_back(*name);
            } else {
                // Takes back the slot pushed above, so that the two lists stay equally long.
                imp.slots.pop_back();
                problem(image_.file_offset(entry), "an import from " + imp.dll + " names " +
                                                       hex(thunk) + ", not a name in the image");
            }
        }
        pe_.imports.push_back(imp);
    }
}

// Checks the thread-local data, the index and the callback list. Each of the three may be zero,
// meaning absent, and is then skipped.
void Checker::check_tls(const IMAGE_DATA_DIRECTORY& dir) {
    IMAGE_TLS_DIRECTORY32 tls;
    uint32_t at = dir.VirtualAddress;
    if (!image_.read(at, tls)) {
        problem(image_.file_offset(at), "the TLS directory is cut short by the image's end");
        return;
    }
    // Its fields are addresses at the preferred base, not RVAs.
    auto rva_of = [&](uint32_t va) { return va - pe_.image_base; };
    // The comparison with the base must come first, or rva_of would wrap for a lower address. With
    // base 0x10000000, address 0x10003000 becomes rva 0x3000.
    auto in_image = [&](uint32_t va, uint64_t size) {
        return va >= pe_.image_base && image_.has(rva_of(va), size);
    };
    // The order of the two ends is tested first, so the size computed further on cannot go below
    // zero.
    if (tls.EndAddressOfRawData < tls.StartAddressOfRawData ||
        (tls.StartAddressOfRawData &&
         !in_image(tls.StartAddressOfRawData,
                   uint64_t(tls.EndAddressOfRawData) - tls.StartAddressOfRawData)))
        problem(field_at(at, offsetof(IMAGE_TLS_DIRECTORY32, StartAddressOfRawData)),
                "the TLS directory's data lies outside the image");
    if (tls.AddressOfIndex && !in_image(tls.AddressOfIndex, 4))
        problem(field_at(at, offsetof(IMAGE_TLS_DIRECTORY32, AddressOfIndex)),
                "the TLS directory's index " + hex(tls.AddressOfIndex) + " lies outside the image");
    if (!tls.AddressOfCallBacks)
        return;
    for (uint32_t i = 0;; ++i) {
        uint32_t callback = 0;
        uint32_t slot = tls.AddressOfCallBacks + 4 * i;
        if (i == most_tls_callbacks || !in_image(slot, 4)) {
            problem(field_at(at, offsetof(IMAGE_TLS_DIRECTORY32, AddressOfCallBacks)),
                    "the TLS callback list has no zero word within the image");
            return;
        }
        image_.read(rva_of(slot), callback);
        if (!callback)
            return;
        // The callback is tested before its address is converted. An address in the headers or a
        // gap has no section and is reported like one in a data section; the walk then goes on to
        // the next slot.
        const PeSection* s = in_image(callback, 1) ? pe_.section_holding(rva_of(callback)) : nullptr;
        if (!s || !s->executable())
            problem(image_.file_offset(rva_of(slot)),
                    "TLS callback " + hex(callback) + " is not code of the module");
    }
}

// Walks a chain of blocks, each an 8-byte header followed by 2-byte entries. Each block is found
// through the size of the one before, so a bad size ends the walk; a bad entry ends it too, after
// one report. Reads need no test because directory() has checked the whole range.
void Checker::check_relocations(const IMAGE_DATA_DIRECTORY& dir) {
    for (uint64_t at = 0; at + 8 <= dir.Size;) {
        IMAGE_BASE_RELOCATION block;
        uint32_t rva = dir.VirtualAddress + static_cast<uint32_t>(at);
        image_.read(rva, block);
        // A size below 8 would include 0, with which the loop would stay at the same block for
        // ever.
        if (block.SizeOfBlock < 8 || block.SizeOfBlock % 2 || block.SizeOfBlock > dir.Size - at) {
            problem(image_.file_offset(rva), "a relocation block of " +
                                                 std::to_string(block.SizeOfBlock) +
                                                 " bytes does not fit its directory");
            return;
        }
        for (uint32_t e = 8; e < block.SizeOfBlock; e += 2) {
            uint16_t entry = 0;
            image_.read(rva + e, entry);
            // The top four bits are the type, the lower twelve the place within the block's page.
            // In a block for 0x2000, entry 0x3014 has type 3 and target 0x2014.
            uint32_t type = entry >> 12;
            uint64_t target = uint64_t(block.VirtualAddress) + (entry & 0xFFF);
            // Padding that evens out a block's length; it refers to no address.
            if (type == IMAGE_REL_BASED_ABSOLUTE)
                continue;
            if (type != IMAGE_REL_BASED_HIGHLOW) {
                problem(image_.file_offset(rva + e),
                        "a relocation of type " + std::to_string(type) + ", which 32-bit x86 has not");
                return;
            }
            // This type patches a 32-bit address, so all four bytes must be mapped.
            if (target > 0xFFFFFFFFu || !image_.has(static_cast<uint32_t>(target), 4)) {
                problem(image_.file_offset(rva + e),
                        "a relocation at rva " + hex(target) + ", outside the image");
                return;
            }
        }
        at += block.SizeOfBlock;
    }
}

// Resource directories: type, name and language levels, each entry either a
// directory or (at the third level) a data entry, offsets from the base.
void Checker::check_resource_directory(uint32_t base, uint32_t size, uint32_t offset, int level,
                                       std::set<uint32_t>& seen, uint32_t& entries) {
    // `base` is the RVA of the resource section, `offset` counts from it and `level` is 0 for
    // types, 1 for names and 2 for languages. `seen` and `entries` are shared by the whole
    // recursion.
    uint32_t at = base + offset;
    IMAGE_RESOURCE_DIRECTORY d;
    // The first test keeps size - offset from wrapping in the second.
    if (offset >= size || size - offset < sizeof d || !image_.read(at, d)) {
        problem(image_.file_offset(at), "a resource directory at offset " + hex(offset) +
                                            " lies outside the resource section");
        return;
    }
    // A directory reached twice means a loop or a shared branch; following it again would repeat
    // its reports and work.
    if (!seen.insert(offset).second) {
        problem(image_.file_offset(at), "the resource tree reaches the directory at offset " +
                                            hex(offset) + " twice");
        return;
    }
    // The named entries come first and the numbered ones follow directly, 8 bytes each, so one
    // loop covers both.
    uint32_t count = uint32_t(d.NumberOfNamedEntries) + d.NumberOfIdEntries;
    uint32_t first = offset + sizeof d;
    if (uint64_t(first) + uint64_t(count) * 8 > size) {
        problem(image_.file_offset(at), "a resource directory's " + std::to_string(count) +
                                            " entries run past the resource section");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (++entries > most_resource_entries) {
            problem(image_.file_offset(at), "more than " + std::to_string(most_resource_entries) +
                                                " resource entries");
            return;
        }
        IMAGE_RESOURCE_DIRECTORY_ENTRY e;
        uint32_t entry_at = base + first + 8 * i;
        image_.read(entry_at, e);
        // A name is a 16-bit length followed by that many 16-bit characters: length 5 takes 2 + 10
        // = 12 bytes.
        if (e.NameIsString) {
            uint16_t length = 0;
            if (e.NameOffset >= size || size - e.NameOffset < 2 ||
                !image_.read(base + e.NameOffset, length) ||
                uint64_t(e.NameOffset) + 2 + 2 * uint64_t(length) > size)
                problem(image_.file_offset(entry_at),
                        "a resource name lies outside the resource section");
        }
        // Levels 0 and 1 must lead to directories and level 2 to data. Skipping a mismatch also
        // bounds the recursion, which cannot go below level 2.
        if (e.DataIsDirectory != (level < 2)) {
            problem(image_.file_offset(entry_at),
                    level < 2 ? "a resource entry of the type or name level is not a directory"
                              : "a resource entry of the language level is not data");
            continue;
        }
        if (e.DataIsDirectory) {
            check_resource_directory(base, size, e.OffsetToDirectory, level + 1, seen, entries);
            continue;
        }
        IMAGE_RESOURCE_DATA_ENTRY data;
        if (e.OffsetToData >= size || size - e.OffsetToData < sizeof data ||
            !image_.read(base + e.OffsetToData, data)) {
            problem(image_.file_offset(entry_at),
                    "a resource data entry lies outside the resource section");
            continue;
        }
        // Here OffsetToData is an RVA in the image, unlike the field of the same name in the
        // directory entry, which counts from the resource base.
        if (!image_.has(data.OffsetToData, std::max<uint32_t>(data.Size, 1)))
            problem(image_.file_offset(base + e.OffsetToData),
                    "resource data of " + std::to_string(data.Size) + " bytes at rva " +
                        hex(data.OffsetToData) + " lies outside the image");
    }
}

// Starts at the root directory, offset 0 and level 0, with a fresh record of visited directories
// and a fresh count.
void Checker::check_resources(const IMAGE_DATA_DIRECTORY& dir) {
    std::set<uint32_t> seen;
    uint32_t entries = 0;
    check_resource_directory(dir.VirtualAddress, dir.Size, 0, 0, seen, entries);
}

// The structure begins with its own size, and that size, not the directory's, is what must fit in
// the image.
void Checker::check_load_config(const IMAGE_DATA_DIRECTORY& dir) {
    uint32_t size = 0;
    image_.read(dir.VirtualAddress, size);
    if (!image_.has(dir.VirtualAddress, std::max<uint32_t>(size, 4)))
        problem(image_.file_offset(dir.VirtualAddress),
                "the load configuration's " + std::to_string(size) +
                    " bytes run past the image");
}

// Headers, sections, alignment: the frame every later check relies on.
// Returns false when the rest cannot be read.
bool check_layout(Checker& c, PeFile& pe, uint64_t sections_at, uint16_t section_count) {
    // Problems are gathered to the end, so one pass reports them all. A misaligned section is
    // reported without clearing `sane`, since addresses can still be translated.
    bool sane = true;
    if (!power_of_two(pe.section_alignment) || !power_of_two(pe.file_alignment) ||
        pe.file_alignment > pe.section_alignment) {
        c.problem(sections_at, "section alignment " + std::to_string(pe.section_alignment) +
                                   " and file alignment " + std::to_string(pe.file_alignment) +
                                   " are not powers of two, the first the larger");
        sane = false;
    }
    if (pe.size_of_headers > pe.file_size || pe.size_of_headers > pe.size_of_image ||
        sections_at + uint64_t(section_count) * sizeof(IMAGE_SECTION_HEADER) > pe.size_of_headers) {
        c.problem(sections_at, "the headers (" + std::to_string(pe.size_of_headers) +
                                   " bytes) do not hold the section table, or exceed the file");
        sane = false;
    }
    // Sections must follow each other in ascending order from the rounded end of the headers. Gaps
    // are allowed here; has() refuses ranges that touch one.
    uint64_t previous_end = align_up(pe.size_of_headers, pe.section_alignment);
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const PeSection& s = pe.sections[i];
        uint64_t at = sections_at + i * sizeof(IMAGE_SECTION_HEADER);
        std::string name = "section " + std::to_string(i + 1) + " (" + s.name + ")";
        // Rounded the same way as in Image::region_of, so the extent judged here is the one later
        // lookups use. A section at 0x3000 with extent 0x10 and alignment 0x1000 needs an image
        // size of at least 0x4000.
        uint64_t end = uint64_t(s.virtual_address) + align_up(s.extent(), pe.section_alignment);
        if (pe.section_alignment && s.virtual_address % pe.section_alignment)
            c.problem(at, name + " is not aligned to the section alignment");
        if (s.virtual_address < previous_end) {
            c.problem(at, name + " at rva " + hex(s.virtual_address) +
                              " overlaps what comes before it");
            sane = false;
        }
        if (end > pe.size_of_image) {
            c.problem(at, name + " reaches rva " + hex(end) + ", past the image's size " +
                              hex(pe.size_of_image));
            sane = false;
        }
        // A section without raw data, such as one of uninitialised variables, may carry any file
        // offset.
        if (s.raw_size && uint64_t(s.raw_offset) + s.raw_size > pe.file_size) {
            c.problem(at, name + "'s raw data runs past the end of the file");
            sane = false;
        }
        // Takes the larger value so that a section lying inside an earlier one does not lower the
        // mark.
        previous_end = std::max<uint64_t>(previous_end, end);
    }
    return sane;
}

} // namespace

// Write access counts as read access, because Windows has no page protection that allows writing
// alone.
bool PeSection::readable() const {
    return characteristics & (IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE);
}
bool PeSection::writable() const {
    return characteristics & IMAGE_SCN_MEM_WRITE;
}
// Either flag is enough: a section marked as holding code counts even without the execute flag.
bool PeSection::executable() const {
    return characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE);
}
// A virtual size of zero means the raw size applies. The result is not rounded to the alignment.
uint32_t PeSection::extent() const {
    return virtual_size ? virtual_size : raw_size;
}

// The buffer holds the longest case: 14 characters of text, 16 digits, the colon and space, and
// the NUL make 33.
std::string PeProblem::describe() const {
    char at[40];
    std::snprintf(at, sizeof at, "file offset 0x%08llx: ",
                  static_cast<unsigned long long>(file_offset));
    return at + what;
}

bool PeFile::is_dll() const {
    return characteristics & IMAGE_FILE_DLL;
}

// Both fields must agree, because read_pe_file goes on to read the optional header in its 32-bit
// layout.
bool PeFile::is_32_bit_x86() const {
    return machine == IMAGE_FILE_MACHINE_I386 && optional_magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
}

// Returns the first match, or null. The pointer leads into `sections` and is valid as long as that
// vector is unchanged.
const PeSection* PeFile::section(const std::string& name) const {
    for (const auto& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Uses the plain extent, so an address in the padding up to the next alignment boundary is mapped
// for Image yet held by no section here.
const PeSection* PeFile::section_holding(uint32_t rva) const {
    for (const auto& s : sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.extent())
            return &s;
    return nullptr;
}

// Names are compared exactly, including case. An empty name would match the first export that has
// just an ordinal.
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

// Throws if the file has no PE signature or ends within the file header. For other faults it
// returns what it could read, so callers must look at `problems`, and empty export or import lists
// may mean the reading stopped early.
PeFile read_pe_file(const std::string& path) {
    std::vector<uint8_t> bytes = read_input_file(path, largest_module_file, "a gauge module");
    PeFile pe;
    pe.path = path;
    pe.file_size = bytes.size();
    // Holds references to `bytes` and `pe`; its lookups become usable as the fields below are
    // filled in.
    Checker c(bytes, pe);
    const Image& image = c.image();

    IMAGE_DOS_HEADER dos;
    uint32_t signature = 0;
    IMAGE_FILE_HEADER fh;
    // e_lfanew is signed, so a negative value is refused before it is used as an unsigned offset.
    if (!image.read_file(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !image.read_file(dos.e_lfanew, signature) || signature != IMAGE_NT_SIGNATURE)
        throw bad_input(path + ": not a Windows PE file");
    uint64_t file_header_at = uint64_t(dos.e_lfanew) + 4;
    if (!image.read_file(file_header_at, fh))
        throw bad_input(path + ": a PE file cut short in its first header");
    pe.machine = fh.Machine;
    pe.characteristics = fh.Characteristics;
    uint64_t optional_at = file_header_at + sizeof fh;
    // Read on its own because these first two bytes tell which layout the rest of the optional
    // header has.
    image.read_file(optional_at, pe.optional_magic);
    if (!pe.is_32_bit_x86() || !pe.is_dll())
        return pe; // what it is instead is for the caller to say

    IMAGE_OPTIONAL_HEADER32 oh{};
    size_t fixed_part = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    // The header must reach at least to the directory table; fewer than 16 directories are
    // acceptable.
    if (fh.SizeOfOptionalHeader < fixed_part ||
        !image.file_has(optional_at, std::min<size_t>(fh.SizeOfOptionalHeader, sizeof oh))) {
        c.problem(optional_at, "the PE optional header is cut short (a truncated file?)");
        return pe;
    }
    // Copies what the file provides. `oh` starts as zeros, so directories beyond the header's
    // stated size look absent.
    std::memcpy(&oh, bytes.data() + optional_at, std::min<size_t>(fh.SizeOfOptionalHeader, sizeof oh));
    // Trusts the header's size over the claimed count: a size of 224 less the 96 bytes before the
    // table leaves room for 128 / 8 = 16 entries.
    uint32_t directory_count = std::min<uint32_t>(
        oh.NumberOfRvaAndSizes, (fh.SizeOfOptionalHeader - fixed_part) / sizeof(IMAGE_DATA_DIRECTORY));
    oh.NumberOfRvaAndSizes = std::min<uint32_t>(directory_count, 16);
    pe.subsystem = oh.Subsystem;
    pe.major_os_version = oh.MajorOperatingSystemVersion;
    pe.minor_os_version = oh.MinorOperatingSystemVersion;
    pe.major_subsystem_version = oh.MajorSubsystemVersion;
    pe.minor_subsystem_version = oh.MinorSubsystemVersion;
    pe.file_alignment = oh.FileAlignment;
    pe.section_alignment = oh.SectionAlignment;
    pe.size_of_headers = oh.SizeOfHeaders;
    pe.image_base = oh.ImageBase;
    pe.size_of_image = oh.SizeOfImage;
    pe.entry_point_rva = oh.AddressOfEntryPoint;
    pe.tls_directory_size = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size;
    pe.relocation_directory_size = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
    if (oh.ImageBase % 0x10000)
        c.problem(optional_at + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase),
                  "image base " + hex(oh.ImageBase) + " is not a multiple of 64 KiB");

    // The section table follows the optional header's stated size, which need not equal sizeof oh.
    uint64_t sections_at = optional_at + fh.SizeOfOptionalHeader;
    if (fh.NumberOfSections == 0 || fh.NumberOfSections > most_sections) {
        c.problem(file_header_at + offsetof(IMAGE_FILE_HEADER, NumberOfSections),
                  std::to_string(fh.NumberOfSections) + " sections");
        return pe;
    }
    for (unsigned i = 0; i < fh.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER sh;
        if (!image.read_file(sections_at + i * sizeof sh, sh)) {
            c.problem(sections_at + i * sizeof sh,
                      "the section table is cut short by the end of the file");
            return pe;
        }
        // A section name that fills all eight bytes has no NUL of its own; the ninth byte supplies
        // it.
        char name[9] = {};
        std::memcpy(name, sh.Name, 8);
        pe.sections.push_back({name, sh.VirtualAddress, sh.Misc.VirtualSize, sh.PointerToRawData,
                               sh.SizeOfRawData, sh.Characteristics});
    }
    // The checks below translate RVAs through the sections, so they are not run on a layout that
    // failed.
    if (!check_layout(c, pe, sections_at, fh.NumberOfSections))
        return pe;

    uint64_t directories_at = optional_at + fixed_part;
    // Directories listed here without a case in the switch below get the bounds check in
    // directory() and nothing more.
    const std::pair<int, const char*> followed[] = {
        {IMAGE_DIRECTORY_ENTRY_EXPORT, "export"},     {IMAGE_DIRECTORY_ENTRY_IMPORT, "import"},
        {IMAGE_DIRECTORY_ENTRY_RESOURCE, "resource"}, {IMAGE_DIRECTORY_ENTRY_BASERELOC, "relocation"},
        {IMAGE_DIRECTORY_ENTRY_TLS, "TLS"},           {IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG, "load configuration"},
        {IMAGE_DIRECTORY_ENTRY_SECURITY, "security"}, {IMAGE_DIRECTORY_ENTRY_IAT, "import address"},
        {IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT, "bound import"},
        {IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, "delay import"},
        {IMAGE_DIRECTORY_ENTRY_DEBUG, "debug"},
        {IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR, ".NET"},
    };
    for (auto [index, name] : followed) {
        auto dir = c.directory(oh, index, directories_at, name);
        if (!dir)
            continue;
        switch (index) {
        case IMAGE_DIRECTORY_ENTRY_EXPORT:
            c.check_exports(*dir);
            break;
        case IMAGE_DIRECTORY_ENTRY_IMPORT:
            c.check_imports(*dir);
            break;
        case IMAGE_DIRECTORY_ENTRY_RESOURCE:
            c.check_resources(*dir);
            break;
        case IMAGE_DIRECTORY_ENTRY_BASERELOC:
            c.check_relocations(*dir);
            break;
        case IMAGE_DIRECTORY_ENTRY_TLS:
            c.check_tls(*dir);
            break;
        case IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG:
            c.check_load_config(*dir);
            break;
        }
    }

    // Zero means a DLL without an entry point, which is allowed.
    if (pe.entry_point_rva) {
        const PeSection* s = pe.section_holding(pe.entry_point_rva);
        if (!s || !s->executable())
            c.problem(optional_at + offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint),
                      "the entry point " + hex(pe.entry_point_rva) + " is not code of the module");
    }
    // The simulator writes into the records: their section must take it.
    for (const auto& [name, size] : {std::pair{"ImportTable", 16u}, {"Linkage", 32u}}) {
        const PeExport* e = pe.export_named(name);
        const PeSection* s = e ? pe.section_holding(e->rva) : nullptr;
        // An export that is missing, or that no section holds, is passed over here.
        if (!e || !s)
            continue;
        // The whole record must fit: with a section at 0x3000 of extent 0x100, a 16-byte record at
        // 0x30F8 would end at 0x3108, past 0x3100.
        if (!s->readable() || !s->writable() ||
            uint64_t(e->rva) + size > uint64_t(s->virtual_address) + s->extent())
            c.problem(image.file_offset(e->rva),
                      std::string(name) + " lies in " + s->name +
                          (s->readable() && s->writable() ? ", not wholly"
                                                          : ", a section that is not readable "
                                                            "and writable"));
    }
    return pe;
}

// Meant for the result of read_pe_file, which returns normally for such files with just the first
// fields filled. The machine is tested first, so a 64-bit program is reported by its machine type.
void require_32_bit_dll(const PeFile& pe) {
    if (!pe.is_32_bit_x86())
        throw bad_input(pe.path + ": a " + pe.describe_machine() +
                         " file; gauge modules are 32-bit x86 DLLs");
    if (!pe.is_dll())
        throw bad_input(pe.path + ": a program, not a DLL");
}

} // namespace host
