// What the simulator's loader and a user's machine hold every module to,
// read from the built files themselves.
#include <algorithm>
#include <map>

#include <windows.h>

#include <imagehlp.h>

#include "gauge_test_support.h"
#include "module/pe_file.h"

namespace {

struct Module {
    const char* name;
    const char* path;
    // DLL -> imported names, exactly.
    std::map<std::string, std::vector<std::string>> imports;
};

const std::vector<Module>& modules() {
    static const std::vector<Module> all = {
        {"climbtape", GAUGE_CLIMBTAPE, {}},
#ifdef GAUGE_HOLDLAMP
        {"holdlamp", GAUGE_HOLDLAMP, {}},
#endif
#ifdef GAUGE_VIEWTOGGLE
        {"viewtoggle",
         GAUGE_VIEWTOGGLE,
         {{"DSOUND.dll", {"#1"}},
          {"KERNEL32.dll", {"FindResourceA", "LoadResource", "LockResource", "SizeofResource"}},
          {"USER32.dll", {"GetForegroundWindow"}}}},
#endif
    };
    return all;
}

class ModuleBinary : public ::testing::TestWithParam<Module> {
  protected:
    void SetUp() override {
        pe = host::read_pe_file(GetParam().path);
        ASSERT_TRUE(pe.problems.empty()) << pe.problems.front().describe();
    }
    host::PeFile pe;
};

TEST_P(ModuleBinary, ExportsExactlyTheTwoDataRecords) {
    ASSERT_EQ(pe.exports.size(), 2u);
    const host::PeExport* import_table = pe.export_named("ImportTable");
    const host::PeExport* linkage = pe.export_named("Linkage");
    ASSERT_TRUE(import_table && linkage);
    EXPECT_EQ(import_table->ordinal, 1u);
    EXPECT_EQ(linkage->ordinal, 2u);
    EXPECT_TRUE(import_table->in_data_section);
    EXPECT_TRUE(linkage->in_data_section);
}

TEST_P(ModuleBinary, ImportsOnlyWhatTheGaugeCalls) {
    std::map<std::string, std::vector<std::string>> imports;
    for (const auto& imp : pe.imports) {
        auto names = imp.names;
        std::sort(names.begin(), names.end());
        imports[imp.dll] = names;
    }
    EXPECT_EQ(imports, GetParam().imports);
}

TEST_P(ModuleBinary, LoadsOnWindows95ToToday) {
    EXPECT_TRUE(pe.is_32_bit_x86());
    EXPECT_TRUE(pe.is_dll());
    EXPECT_EQ(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(pe.major_subsystem_version, 4);
    EXPECT_EQ(pe.minor_subsystem_version, 0);
    EXPECT_EQ(pe.major_os_version, 4);
    EXPECT_EQ(pe.minor_os_version, 0);
    EXPECT_EQ(pe.file_alignment, 512u);
    EXPECT_EQ(pe.tls_directory_size, 0u);
    EXPECT_GT(pe.relocation_directory_size, 0u);
    EXPECT_EQ(pe.file_size % 512, 0u);
}

TEST_P(ModuleBinary, IsLaidOutInItsFourSections) {
    // Code with its read-only data; the records, the export directory, the
    // import tables and the zero-filled data; resources; relocations. No TLS,
    // static constructors, exception tables or debug data.
    std::vector<std::string> names;
    for (const auto& s : pe.sections)
        names.push_back(s.name);
    ASSERT_EQ(names, (std::vector<std::string>{".text", ".data", ".rsrc", ".reloc"}));
    const host::PeSection& text = pe.sections[0];
    const host::PeSection& data = pe.sections[1];
    EXPECT_TRUE(text.executable() && !text.writable());
    EXPECT_TRUE(data.readable() && data.writable() && !data.executable());
    // Where the data directory says, the loaders of Windows 95 to today find
    // the export directory and, in a module that imports, the import tables,
    // whose address table the loader writes.
    for (const char* name : {"ImportTable", "Linkage"})
        EXPECT_EQ(pe.section_holding(pe.export_named(name)->rva), &data) << name;
    EXPECT_TRUE(pe.problems.empty());
}

TEST_P(ModuleBinary, HasAFixedBaseOfItsOwnClearOfTheSystemLibraries) {
    // The same in any build folder; below where Windows and Wine put their
    // DLLs; and not another module's.
    std::set<uint32_t> bases;
    for (const Module& m : modules())
        bases.insert(host::read_pe_file(m.path).image_base);
    EXPECT_EQ(bases.size(), modules().size());
    EXPECT_LT(uint64_t(pe.image_base) + pe.size_of_image, 0x60000000u);
    EXPECT_GE(pe.image_base, 0x10000000u);
    EXPECT_NE(pe.image_base, 0x10000000u) << "the base most other DLLs ask for";
}

TEST_P(ModuleBinary, TheEntryPointIsTheDllEntryAndReportsSuccess) {
    // Loading runs it for process attach; a zero there would fail the load.
    HMODULE m = LoadLibraryA(GetParam().path);
    ASSERT_NE(m, nullptr);
    const host::PeSection* text = pe.section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_NE(pe.entry_point_rva, 0u);
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<uintptr_t>(m) + pe.entry_point_rva);
    host::PanelHost h;
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_ATTACH}) {
        uint32_t args[] = {test::address(m), reason, 0};
        EXPECT_EQ(
            h.call_stdcall("DllMain", reinterpret_cast<void*>(entry), {args[0], args[1], args[2]}),
            1u);
    }
    EXPECT_TRUE(h.faults().empty()) << h.faults().front();
    FreeLibrary(m);
}

TEST_P(ModuleBinary, IsItsHeadersAndFourSectionsAndNoMore) {
    // The standard headers (the PE header right after the DOS header, the
    // optional header's 16 data directories), rounded to the file
    // alignment, and each section's content so rounded, nothing else:
    // everything but the pictures and the sound is the module's own code and
    // records, so a C runtime or a MinGW runtime pulled in would not fit.
    EXPECT_EQ(pe.directory_count, 16u);
    EXPECT_EQ(pe.optional_header_size, 224u);
    EXPECT_EQ(pe.size_of_headers, (pe.headers_end + 511) / 512 * 512);
    EXPECT_EQ(pe.file_size, pe.content_floor());
    const host::PeSection* resources = pe.section(".rsrc");
    ASSERT_NE(resources, nullptr);
    uint64_t budget = resources->raw_size + 6 * 1024;
    EXPECT_LE(pe.file_size, budget) << GetParam().name << " is " << pe.file_size
                                    << " bytes, its resources " << resources->raw_size;
}

TEST_P(ModuleBinary, CarriesItsOwnChecksumAndReadOnlyResources) {
    // The sum imagehlp makes, not the host's own reading of the file.
    DWORD in_header = 0, computed = 0;
    ASSERT_EQ(MapFileAndCheckSumA(GetParam().path, &in_header, &computed), CHECKSUM_SUCCESS);
    EXPECT_NE(in_header, 0u);
    EXPECT_EQ(in_header, computed);
    EXPECT_EQ(pe.checksum, computed);
    const host::PeSection* resources = pe.section(".rsrc");
    ASSERT_NE(resources, nullptr);
    EXPECT_TRUE(resources->readable() && !resources->writable() && !resources->executable());
    EXPECT_TRUE(pe.notes().empty()) << pe.notes().front();
}

TEST_P(ModuleBinary, RunsWhenLoadedAwayFromItsPreferredBase) {
    // With its preferred base taken, the loader must apply every relocation:
    // an absolute address left out would send the host's checks or the drive
    // into the wrong memory.
    void* taken = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(pe.image_base)), pe.size_of_image,
                               MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(taken, nullptr) << "the preferred base is in use already";
    {
        host::PanelHost h;
        h.load(GetParam().path);
        EXPECT_NE(test::address(h.module()), pe.image_base);
        h.run_frames(3);
        if (h.registered_mouse_rects())
            h.click(h.registered_mouse_rects()[1].box_x + 1,
                    h.registered_mouse_rects()[1].box_y + 1);
        h.stop();
        EXPECT_TRUE(h.faults().empty()) << h.faults().front();
    }
    VirtualFree(taken, 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(Gauges, ModuleBinary, ::testing::ValuesIn(modules()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
