// The data directories the loader and the host follow, each checked to lie
// in the image: exports, imports, TLS, relocations, resources, load
// configuration.
#include "module/pe_checks.h"

namespace host::pe {

// Reads the directory header, bounds its counts, proves that its three tables lie in the image,
// and only then follows them. Names are first gathered by routine index, then one PeExport is
// recorded for each routine with a nonzero address. A broken header, count or table ends the check
// with no exports recorded; a broken single entry is reported and the rest still read.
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
    // Must come before the names vector is sized and the loops run, since both counts are taken
    // from the file. Exactly 65536 still passes.
    if (ed.NumberOfFunctions > most_exports || ed.NumberOfNames > most_exports) {
        problem(field_at(at, offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions)),
                "the export directory claims " + std::to_string(ed.NumberOfFunctions) +
                    " routines and " + std::to_string(ed.NumberOfNames) + " names");
        return;
    }
    auto table_ok = [&](uint32_t rva, uint32_t count, uint32_t width, uint32_t field,
                        const char* what) {
        // An empty table passes whatever its address, since nothing will be read from it.
        if (!count || image_.has(rva, uint64_t(count) * width))
            return true;
        problem(field_at(at, field), std::string("the export directory's ") + what + " (rva " +
                                         hex(rva) + ", " + std::to_string(count) +
                                         " entries) lies outside the image");
        return false;
    };
    // The first table that fails stops the check. The loops below ignore the result of their table
    // reads because these tests have already shown that those bytes are mapped.
    if (!table_ok(ed.AddressOfFunctions, ed.NumberOfFunctions, 4,
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), "routine table") ||
        !table_ok(ed.AddressOfNames, ed.NumberOfNames, 4,
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), "name table") ||
        !table_ok(ed.AddressOfNameOrdinals, ed.NumberOfNames, 2,
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals), "ordinal table"))
        return;
    // Indexed by routine, not by the order of the name table; an entry left empty is a routine
    // exported by ordinal alone.
    std::vector<std::string> names(ed.NumberOfFunctions);
    for (uint32_t n = 0; n < ed.NumberOfNames; ++n) {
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
        // The ordinal table holds indices into the routine table, without Base added, so the bound
        // is the routine count. It protects the write to names below.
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
        // A zero address is a gap in the ordinal range. It is skipped, yet still takes up its
        // number, so later routines keep their ordinals.
        if (!rva)
            continue;
        // With Base 5, the unnamed routine at index 2 is shown as "#7".
        std::string label = names[i].empty() ? "#" + std::to_string(ed.Base + i) : names[i];
        // An address inside the export directory itself is a forwarder: it points to text naming
        // another library's routine, so it must be a string rather than code or data. The first
        // comparison keeps the subtraction from wrapping.
        bool forwarded = rva >= dir.VirtualAddress && rva - dir.VirtualAddress < dir.Size;
        if (forwarded ? !image_.string_at(rva) : !image_.has(rva, 1))
            problem(image_.file_offset(ed.AddressOfFunctions + 4 * i),
                    "export " + label + " points to " + hex(rva) + ", outside the image");
        // The export is recorded even if its address was just reported. One that no section holds
        // keeps in_data_section false.
        PeExport ex{names[i], ed.Base + i, rva, false};
        if (const PeSection* s = pe_.section_holding(rva))
            ex.in_data_section = !s->executable();
        pe_.exports.push_back(ex);
    }
}

// Walks the library records up to the end record and, for each, steps through the lookup table and
// the address table together. The slots and names of a PeImport are parallel: names[k] is what the
// loader resolves into slots[k]. The directory's own size is not used; the end record, the image's
// extent and the caps bound the walk.
void Checker::check_imports(const IMAGE_DATA_DIRECTORY& dir) {
    uint32_t names_seen = 0;
    for (uint32_t i = 0;; ++i) {
        uint32_t at = dir.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR);
        IMAGE_IMPORT_DESCRIPTOR d;
        // The end record must come at index 1023 or before. Testing the cap first spares the read.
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
            // Drops this library alone; the records after it are still checked.
            continue;
        }
        imp.dll = *dll;
        // The lookup table names the imports. Where a file has none, the address table holds the
        // same words until the loader overwrites them.
        uint32_t lookup = d.OriginalFirstThunk ? d.OriginalFirstThunk : d.FirstThunk;
        for (uint32_t t = 0;; ++t) {
            uint32_t thunk = 0, entry = lookup + 4 * t;
            // Both tables need a word at this position, as the loader reads one and writes the
            // other. The count runs across all libraries and takes in the zero words that end
            // their lists. On failure the imports read so far are still recorded.
            if (!image_.read(entry, thunk) || !image_.has(d.FirstThunk + 4 * t, 4) ||
                ++names_seen > most_imported_names) {
                problem(field_at(at, offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk)),
                        "the imports from " + imp.dll + " run past the image before their end");
                break;
            }
            if (!thunk)
                break;
            // The slot is always in the address table, even when the name comes from the lookup
            // table.
            imp.slots.push_back(d.FirstThunk + 4 * t);
            // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000001 becomes
            // "#1", the spelling import_slot takes.
            if (thunk & IMAGE_ORDINAL_FLAG32) {
                imp.names.push_back("#" + std::to_string(thunk & 0xFFFF));
            } else if (auto name = uint64_t(thunk) + 2 <= 0xFFFFFFFFu ? image_.string_at(thunk + 2)
                                                                      : std::nullopt) {
                // The word is the RVA of a two-byte hint followed by the name, so 0x2100 puts the
                // text at 0x2102.
                imp.names.push_back(*name);
            } else {
                // The slot was added before the name was known; taking it back keeps the two lists
                // in step.
                imp.slots.pop_back();
                problem(image_.file_offset(entry), "an import from " + imp.dll + " names " +
                                                       hex(thunk) + ", not a name in the image");
            }
        }
        pe_.imports.push_back(imp);
    }
}

// Checks the template data, the index word and the callback list in turn. A problem in the first
// two does not end the check, so one pass can report several.
void Checker::check_tls(const IMAGE_DATA_DIRECTORY& dir) {
    IMAGE_TLS_DIRECTORY32 tls;
    uint32_t at = dir.VirtualAddress;
    if (!image_.read(at, tls)) {
        problem(image_.file_offset(at), "the TLS directory is cut short by the image's end");
        return;
    }
    // Its fields are addresses at the preferred base, not RVAs.
    auto rva_of = [&](uint32_t va) { return va - pe_.image_base; };
    // The comparison comes first because an address below the base would wrap when the base is
    // subtracted. With base 0x10000000, 0x10003000 is tested as RVA 0x3000.
    auto in_image = [&](uint32_t va, uint64_t size) {
        return va >= pe_.image_base && image_.has(rva_of(va), size);
    };
    // The order of the two ends is tested first, as the size below is their difference. A start of
    // zero passes without an image check.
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
    // The list has no count, only a closing zero word, so both the image's extent and the cap must
    // bound the loop.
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
        // The callback must lie in a section and that section must be executable. A bad one is
        // reported and the walk goes on to the next.
        const PeSection* s =
            in_image(callback, 1) ? pe_.section_holding(rva_of(callback)) : nullptr;
        if (!s || !s->executable())
            problem(image_.file_offset(rva_of(slot)),
                    "TLS callback " + hex(callback) + " is not code of the module");
    }
}

// Steps through the blocks by their own sizes and checks the target of each entry, stopping at the
// first problem. The reads go unchecked, so the directory must already be known to lie wholly in
// the image, as directory() requires. Fewer than 8 bytes left at the end are ignored.
void Checker::check_relocations(const IMAGE_DATA_DIRECTORY& dir) {
    for (uint64_t at = 0; at + 8 <= dir.Size;) {
        IMAGE_BASE_RELOCATION block;
        uint32_t rva = dir.VirtualAddress + static_cast<uint32_t>(at);
        image_.read(rva, block);
        // The size includes the 8-byte header, so 12 means two entries. A size of zero would keep
        // the outer loop from ever advancing, and an odd one would let the last entry run past the
        // block.
        if (block.SizeOfBlock < 8 || block.SizeOfBlock % 2 || block.SizeOfBlock > dir.Size - at) {
            problem(image_.file_offset(rva), "a relocation block of " +
                                                 std::to_string(block.SizeOfBlock) +
                                                 " bytes does not fit its directory");
            return;
        }
        for (uint32_t e = 8; e < block.SizeOfBlock; e += 2) {
            uint16_t entry = 0;
            image_.read(rva + e, entry);
            // The top four bits are the type, the low twelve an offset from the block's address:
            // 0x3010 in a block for 0x2000 is type 3 at RVA 0x2010.
            uint32_t type = entry >> 12;
            uint64_t target = uint64_t(block.VirtualAddress) + (entry & 0xFFF);
            // These entries are padding that fills a block out to its alignment; they patch
            // nothing, so there is no target to check.
            if (type == IMAGE_REL_BASED_ABSOLUTE)
                continue;
            if (type != IMAGE_REL_BASED_HIGHLOW) {
                problem(image_.file_offset(rva + e), "a relocation of type " +
                                                         std::to_string(type) +
                                                         ", which 32-bit x86 has not");
                return;
            }
            // This type patches a 32-bit word, so all four bytes must be mapped. The sum is kept
            // in 64 bits so that a large block address cannot wrap back into the image.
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
    uint32_t at = base + offset;
    IMAGE_RESOURCE_DIRECTORY d;
    // The first test guards the subtraction in the second. Offsets and size count from the start
    // of the resource directory.
    if (offset >= size || size - offset < sizeof d || !image_.read(at, d)) {
        problem(image_.file_offset(at), "a resource directory at offset " + hex(offset) +
                                            " lies outside the resource section");
        return;
    }
    // Offsets already visited are shared across the whole walk, so a directory that several
    // entries point to is not walked again for each of them.
    if (!seen.insert(offset).second) {
        problem(image_.file_offset(at),
                "the resource tree reaches the directory at offset " + hex(offset) + " twice");
        return;
    }
    // Named and numbered entries follow the 16-byte header as one array of 8-byte records. Three
    // entries in the root end at 16 + 24 = 40, which must not exceed the size.
    uint32_t count = uint32_t(d.NumberOfNamedEntries) + d.NumberOfIdEntries;
    uint32_t first = offset + sizeof d;
    if (uint64_t(first) + uint64_t(count) * 8 > size) {
        problem(image_.file_offset(at), "a resource directory's " + std::to_string(count) +
                                            " entries run past the resource section");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The count is shared by the whole tree, not kept per directory. Returning leaves just
        // this level; a caller with entries left meets the same limit at its next one.
        if (++entries > most_resource_entries) {
            problem(image_.file_offset(at),
                    "more than " + std::to_string(most_resource_entries) + " resource entries");
            return;
        }
        IMAGE_RESOURCE_DIRECTORY_ENTRY e;
        uint32_t entry_at = base + first + 8 * i;
        image_.read(entry_at, e);
        // A name is a 16-bit length and then that many two-byte characters, with no closing zero:
        // length 5 takes 12 bytes. A bad name is reported, but the entry's target is still
        // checked.
        if (e.NameIsString) {
            uint16_t length = 0;
            if (e.NameOffset >= size || size - e.NameOffset < 2 ||
                !image_.read(base + e.NameOffset, length) ||
                uint64_t(e.NameOffset) + 2 + 2 * uint64_t(length) > size)
                problem(image_.file_offset(entry_at),
                        "a resource name lies outside the resource section");
        }
        // Levels 0 and 1 must lead to directories and level 2 to data, which also holds the
        // recursion to three levels.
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
        // Unlike the offsets above, this one is an RVA, so it is tested against the image and not
        // the resource section. Empty data must still have a mapped address, hence at least one
        // byte.
        if (!image_.has(data.OffsetToData, std::max<uint32_t>(data.Size, 1)))
            problem(image_.file_offset(base + e.OffsetToData),
                    "resource data of " + std::to_string(data.Size) + " bytes at rva " +
                        hex(data.OffsetToData) + " lies outside the image");
    }
}

// Starts the walk at the root, offset 0 and level 0, with a fresh visited set and entry count for
// the recursion to share.
void Checker::check_resources(const IMAGE_DATA_DIRECTORY& dir) {
    std::set<uint32_t> seen;
    uint32_t entries = 0;
    check_resource_directory(dir.VirtualAddress, dir.Size, 0, 0, seen, entries);
}

// The structure opens with its own size, which is tested against the image rather than the
// directory's size. If even that word cannot be read, size stays 0 and the four-byte minimum makes
// the test fail, so the problem is still reported.
void Checker::check_load_config(const IMAGE_DATA_DIRECTORY& dir) {
    uint32_t size = 0;
    image_.read(dir.VirtualAddress, size);
    if (!image_.has(dir.VirtualAddress, std::max<uint32_t>(size, 4)))
        problem(image_.file_offset(dir.VirtualAddress),
                "the load configuration's " + std::to_string(size) + " bytes run past the image");
}

} // namespace host::pe
