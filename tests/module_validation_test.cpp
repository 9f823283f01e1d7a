// A module broken in one place the loader or the host would follow is
// reported, with its file offset, before Windows loads it: check says what
// is wrong, exits 1, and runs none of its code.
#include <algorithm>
#include <functional>

#include "gauge_test_support.h"
#include "module/module_image.h"
#include "pe_patcher.h"

namespace {

using test::PePatcher;

// The first data entry of the resource tree, three levels down.
size_t first_resource_data_entry(PePatcher& m) {
    // Everything here is a file offset. The offsets stored in the tree count from the tree's root,
    // not from the directory that holds them, so `root` stays fixed while `at` moves down.
    size_t root = m.directory_data(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    size_t at = root;
    // Each step takes the first entry after the 16-byte directory header and reads its second
    // word, at +4. The mask clears the top bit, which marks a subdirectory. After type, name and
    // language, `at` is the data entry, whose first word is the rva of the data, so a caller can
    // overwrite that rva directly.
    for (int level = 0; level < 3; ++level)
        at = root + (m.word(at + sizeof(IMAGE_RESOURCE_DIRECTORY) + 4) & 0x7FFFFFFF);
    return at;
}

// One row of the table: a single defect, the built module it is made in, and the text that must
// report it. The edits are made to a fresh copy of the module's bytes, so rows do not build on
// each other.
struct Breakage {
    const char* what;
    const char* module;
    // Edits the bytes in place. Structures are reached through the directories and headers of the
    // module itself, so a row holds no fixed file offsets.
    std::function<void(PePatcher&)> apply;
    const char* fault; // a part of the FAULT line
};

// The rvas planted here are far beyond the image, and the same number comes back in the expected
// text. Change one and the other must follow.
const Breakage breakages[] = {
    {"export directory outside the image", GAUGE_CLIMBTAPE,
     [](PePatcher& m) { m.set_word(m.directory(IMAGE_DIRECTORY_ENTRY_EXPORT), 0x7FFF0000); },
     "the export directory (rva 0x7fff0000"},
    {"export name table outside the image", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         // The directory itself stays valid and just its pointer to the names is bad, so the check
         // has to follow that pointer to find the fault.
         m.set_word(m.directory_data(IMAGE_DIRECTORY_ENTRY_EXPORT) +
                        offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames),
                    0x00F00000);
     },
     "the export directory's name table (rva 0x00f00000"},
    {"an export pointing outside the image", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         // AddressOfFunctions is an rva, so offset_of turns it into a file offset. The first slot
         // there belongs to the lowest ordinal, which is ImportTable's, hence the name in the
         // expected text.
         size_t ed = m.directory_data(IMAGE_DIRECTORY_ENTRY_EXPORT);
         m.set_word(m.offset_of(m.word(ed + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions))),
                    0x00F00000);
     },
     "export ImportTable points to 0x00f00000, outside the image"},
    {"an import's library name outside the image", GAUGE_VIEWTOGGLE,
     [](PePatcher& m) {
         // The first import descriptor starts where the directory does, so this changes the first
         // library's name.
         m.set_word(m.directory_data(IMAGE_DIRECTORY_ENTRY_IMPORT) +
                        offsetof(IMAGE_IMPORT_DESCRIPTOR, Name),
                    0x00F00000);
     },
     "names its library at 0x00f00000, not a string in the image"},
    {"an import's name outside the image", GAUGE_VIEWTOGGLE,
     [](PePatcher& m) {
         // The second library's (KERNEL32's) first name.
         size_t d =
             m.directory_data(IMAGE_DIRECTORY_ENTRY_IMPORT) + sizeof(IMAGE_IMPORT_DESCRIPTOR);
         // An import by ordinal has no name to break, and viewtoggle takes DSOUND's by ordinal.
         // The new thunk keeps its top bit clear, so it still reads as the rva of a name and not
         // as an ordinal.
         m.set_word(m.offset_of(m.word(d + offsetof(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk))),
                    0x00F00000);
     },
     "names 0x00f00000, not a name in the image"},
    {"a TLS directory of nonsense", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         // The directory over the relocations: its words are no addresses.
         m.set_word(m.directory(IMAGE_DIRECTORY_ENTRY_TLS),
                    m.word(m.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC)));
         // A directory entry is an rva followed by a size. 24 is the size of a 32-bit TLS
         // directory, six words, so the entry looks whole and the fault lies in what it points to.
         m.set_word(m.directory(IMAGE_DIRECTORY_ENTRY_TLS) + 4, 24);
     },
     "the TLS directory's"},
    {"a resource directory outside its section", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         size_t root = m.directory_data(IMAGE_DIRECTORY_ENTRY_RESOURCE);
         // The top bit says the entry leads to a subdirectory; the rest, 0x00F00000, is its offset
         // from the root.
         m.set_word(root + sizeof(IMAGE_RESOURCE_DIRECTORY) + 4, 0x80F00000);
     },
     "a resource directory at offset 0x00f00000 lies outside the resource section"},
    {"a resource tree that loops", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         size_t root = m.directory_data(IMAGE_DIRECTORY_ENTRY_RESOURCE);
         // Subdirectory bit set and offset 0: the root's first entry leads back to the root. A
         // walk that did not remember where it had been would never end.
         m.set_word(root + sizeof(IMAGE_RESOURCE_DIRECTORY) + 4, 0x80000000);
     },
     "the resource tree reaches the directory at offset 0x00000000 twice"},
    {"resource data outside the image", GAUGE_CLIMBTAPE,
     [](PePatcher& m) { m.set_word(first_resource_data_entry(m), 0x7FFFFF00); },
     "at rva 0x7fffff00 lies outside the image"},
    {"a relocation block of a wrong size", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         // A block starts with its page's rva, then its size at +4. 0x10001 is the 65537 in the
         // message.
         m.set_word(m.directory_data(IMAGE_DIRECTORY_ENTRY_BASERELOC) + 4, 0x10001);
     },
     "a relocation block of 65537 bytes does not fit its directory"},
    {"a section's raw data past the end of the file", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         m.set_word(m.section_header(".rsrc") + offsetof(IMAGE_SECTION_HEADER, SizeOfRawData),
                    0x100000);
     },
     "(.rsrc)'s raw data runs past the end of the file"},
    {"overlapping sections", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         // The second section is given the first one's address, so both claim the same range.
         m.set_word(m.section_header(1) + offsetof(IMAGE_SECTION_HEADER, VirtualAddress),
                    m.section(0).VirtualAddress);
     },
     "overlaps what comes before it"},
    {"the records' section read-only", GAUGE_CLIMBTAPE,
     [](PePatcher& m) {
         // Clears the write bit alone and leaves the section readable. The record's address is
         // still good; what fails is the access the host needs to it.
         size_t data = m.section_header(".data") + offsetof(IMAGE_SECTION_HEADER, Characteristics);
         m.set_word(data, m.word(data) & ~IMAGE_SCN_MEM_WRITE);
     },
     "ImportTable lies in .data, a section that is not readable and writable"},
};

// Writes each broken module under its own row number and runs two commands on it. A missing FAULT
// line ends the whole test at the ASSERT, leaving later rows unrun, while a failed EXPECT goes on
// to the next row.
TEST(ModuleValidation, ABrokenPlaceIsReportedWithItsFileOffsetBeforeLoading) {
    for (size_t i = 0; i < std::size(breakages); ++i) {
        const Breakage& b = breakages[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + b.what);
        PePatcher m(test::read_file(b.module));
        b.apply(m);
        std::string path = test::write_file("broken-" + std::to_string(i) + ".gau", m.bytes());
        auto run = test::panelhost({"check", path});
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        size_t fault = run.out.find("FAULT: file offset 0x");
        ASSERT_NE(fault, std::string::npos) << run.out;
        // The search starts at the FAULT line found above, so the same words earlier in the output
        // do not count.
        EXPECT_NE(run.out.find(b.fault, fault), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("gauges:"), std::string::npos) << "loaded all the same\n" << run.out;
        // The other commands refuse it in one line.
        run = test::panelhost({"render", path, "--out", test::temp_path("x.png")});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(b.fault), std::string::npos) << run.err;
    }
}

// The file is well formed here and the name is simply not in the library, so the expected line
// gives no file offset.
TEST(ModuleValidation, AnImportThatDoesNotResolveIsAFault) {
    auto run = test::panelhost({"check", FIXTURE_UNRESOLVED_IMPORT});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("FAULT: the import KERNEL32.dll!NoSuchRoutineInKernel32@0 does not "
                           "resolve, so Windows would not load the module"),
              std::string::npos)
        << run.out;
}

TEST(ModuleValidation, TheShippedModulesHaveNoProblem) {
    // All three macros must be defined for this file to compile; module_binary_test.cpp treats the
    // last two as optional.
    for (const char* module : {GAUGE_CLIMBTAPE, GAUGE_HOLDLAMP, GAUGE_VIEWTOGGLE}) {
        host::PeFile pe = host::read_pe_file(module);
        // The streamed message is evaluated just when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(pe.problems.empty()) << module << ": " << pe.problems.front().describe();
    }
}

} // namespace

namespace {

TEST(ModuleValidation, AStaleChecksumAndWritableResourcesAreNotesNotFaults) {
    PePatcher m(test::read_file(GAUGE_CLIMBTAPE));
    size_t rsrc = m.section_header(".rsrc") + offsetof(IMAGE_SECTION_HEADER, Characteristics);
    // One edit brings both notes: the section becomes writable, and the CheckSum stored in the
    // header no longer matches the bytes.
    m.set_word(rsrc, m.word(rsrc) | IMAGE_SCN_MEM_WRITE);
    std::string path = test::write_file("stale-checksum.gau", m.bytes());
    auto run = test::panelhost({"check", path});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("  note: the header's CheckSum 0x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  note: the resources (.rsrc) are writable"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("no fault found"), std::string::npos) << run.out;
}

} // namespace

namespace {

// What a module built with a C runtime shows in the file: an import of the
// runtime's DLL, and the sections of initialisers that only its entry runs.
TEST(ModuleValidation, ARuntimeImportAndInitialiserSectionsAreNoted) {
    PePatcher m(test::read_file(GAUGE_VIEWTOGGLE));
    size_t dll = m.bytes().find("KERNEL32.dll");
    ASSERT_NE(dll, std::string::npos);
    // Ten letters and two zeros fill the twelve bytes of the old name, so nothing after it moves.
    // The explicit length is needed, since a plain literal would stop at the first zero.
    // KERNEL32's routines are now asked of MSVCRT.dll, and this test leaves the exit code
    // unchecked.
    m.bytes().replace(dll, 12, std::string("MSVCRT.dll\0\0", 12));
    // A section header begins with its eight-byte name, padded with zeros: six characters and two
    // zeros here.
    m.bytes().replace(m.section_header(".reloc"), 8, std::string(".ctors\0\0", 8));
    std::string path = test::write_file("runtime.gau", m.bytes());
    auto run = test::panelhost({"check", path});
    EXPECT_NE(run.out.find("  note: the module imports MSVCRT.dll, a C runtime"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  note: the module carries .ctors, initialisers that only a C "
                           "runtime's DLL entry runs"),
              std::string::npos)
        << run.out;
}

} // namespace

namespace {

// Builds the string from the returned length, so it does not depend on a terminator; a failed call
// returns 0 and gives an empty string.
std::string file_of(HMODULE module) {
    char loaded[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, loaded, sizeof loaded);
    return std::string(loaded, length);
}

// The file at the path may change between the check and the load: what is
// loaded is the bytes that were checked, from a copy nobody else can write,
// which serves the next load of the same bytes.
TEST(ModuleValidation, TheModuleLoadedIsTheFileChecked) {
    std::string path = test::write_file("swapped.gau", test::read_file(GAUGE_CLIMBTAPE));
    host::PeFile checked = host::read_pe_file(path);
    // Same path, other module: from here on the disk holds holdlamp, while `checked` still holds
    // climbtape's bytes.
    test::write_file("swapped.gau", test::read_file(GAUGE_HOLDLAMP));
    std::string copy;
    {
        host::ModuleImage image(checked);
        copy = file_of(image.handle());
        EXPECT_NE(copy, path);
        EXPECT_NE(copy.find("swapped.gau"), std::string::npos) << copy;
        const auto* headers = reinterpret_cast<const uint8_t*>(image.handle());
        // Headers are mapped at their file offsets but sections are not, so the comparison stops
        // at 0x200, the 512 bytes of headers.
        EXPECT_TRUE(std::equal(headers, headers + 0x200, checked.bytes->begin()))
            << "the image is not the file that was checked";
        // Nobody may write the copy while it is loaded.
        HANDLE h = CreateFileA(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        // The open shares both reading and writing, so a refusal comes from how the copy is held
        // and not from this call's own sharing mode.
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    {
        // The first image is gone by now, so getting the same path shows that the copy outlives
        // the image that made it.
        host::ModuleImage again(checked);
        EXPECT_EQ(file_of(again.handle()), copy);
    }
    host::PeFile other = host::read_pe_file(path);
    host::ModuleImage image(other);
    EXPECT_NE(file_of(image.handle()), copy) << "a copy of other bytes under the same name";
}

// The copies go with the worker, whether it ends by itself or is ended.
TEST(ModuleValidation, AWorkerLeavesNoCopyBehind) {
    std::string temp = test::temp_path("copies") + "\\";
    CreateDirectoryA(temp.c_str(), nullptr);
    char saved[MAX_PATH];
    DWORD saved_length = GetEnvironmentVariableA("TMP", saved, sizeof saved);
    // The runs inherit TMP, so their copies land in a folder that holds nothing of other
    // processes. It is put back as soon as both have ended; a null value removes the variable if
    // it was not set before.
    SetEnvironmentVariableA("TMP", temp.c_str());
    auto finished = test::panelhost_exe({"check", GAUGE_CLIMBTAPE});
    auto hung = test::panelhost_exe({"--call-limit", "3", "check", FIXTURE_HANG});
    SetEnvironmentVariableA("TMP", saved_length ? saved : nullptr);
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_NE(hung.out.find("did not return within 3000 ms"), std::string::npos) << hung.out;
    // A copy's folder is panelhost-<process>-<n>; the runs' own files lie there too.
    std::vector<std::string> left;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((temp + "panelhost-*").c_str(), &found);
    // FindFirstFileA has already filled `found`, so the body runs before the first FindNextFileA.
    // With no match the loop is skipped and the list stays empty, which is the passing case.
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found))
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            left.push_back(found.cFileName);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    EXPECT_EQ(left, std::vector<std::string>{});
}

} // namespace

namespace {

// A gauge name that would set a terminal's title reaches the report with its
// control characters escaped.
TEST(ModuleValidation, AModulesTextReachesTheReportEscaped) {
    std::string bytes = test::read_file(GAUGE_CLIMBTAPE);
    size_t name = bytes.find(std::string("climbtape\0", 10));
    ASSERT_NE(name, std::string::npos);
    // Seven bytes of escape sequence and three zeros replace the nine letters and their
    // terminator, so the file keeps its length and the name still ends in a zero.
    bytes.replace(name, 10, std::string("\x1b]0;pw\x07\0\0\0", 10));
    auto run = test::panelhost({"check", test::write_file("title.gau", bytes)});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("gauge \"\\x1b]0;pw\\x07\""), std::string::npos) << run.out;
    // Looks for the raw escape and bell bytes anywhere in the output, not just in the gauge's
    // line.
    EXPECT_EQ(run.out.find_first_of("\x1b\x07"), std::string::npos) << run.out;
}

} // namespace
