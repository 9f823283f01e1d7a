// The panel host's own checks: the calling-convention thunk, a file's
// identity, and the one-line error and non-zero exit of panelhost for every
// bad input.
#include <cstdio>
#include <fstream>
#include <set>

#include "common/input_file.h"
#include "common/worker_channel.h"
#include "gauge_test_support.h"

namespace {

// These tests check how the host calls into a module, reports its faults and tells files apart,
// and how panelhost answers bad input. They drive PanelHost and run_panelhost inside this process
// and then look at the recorded faults, the exit code and the text, so no panelhost.exe is
// started. Helpers derive damaged modules from a good one, and the two functions that add are a
// matched pair differing only in calling convention. The worker channel belongs to the whole
// process, so its test detaches it again.
uint32_t __stdcall stdcall_add(uint32_t a, uint32_t b) {
    return a + b;
}
// Under cdecl the caller removes the arguments, so this returns with two of 4 bytes each still on
// the stack, the 8 bytes named in the expected fault.
uint32_t __cdecl cdecl_add(uint32_t a, uint32_t b) {
    return a + b;
}

TEST(CallingConventionCheck, PassesStdcallAndReportsCdecl) {
    host::PanelHost h;
    EXPECT_EQ(h.call_stdcall("stdcall_add", reinterpret_cast<void*>(&stdcall_add), {2, 3}), 5u);
    EXPECT_TRUE(h.faults().empty());
    // The sum must still be right: the wrong convention is recorded as a fault, but the result is
    // returned. The same host made the first call, so the single fault must come from this one.
    EXPECT_EQ(h.call_stdcall("cdecl_add", reinterpret_cast<void*>(&cdecl_add), {2, 3}), 5u);
    ASSERT_EQ(h.faults().size(), 1u);
    EXPECT_EQ(h.faults()[0],
              "calling-convention fault: cdecl_add left 8 bytes of arguments on the stack "
              "(not stdcall)");
}

using test::read_file;
using test::temp_path;
using test::write_file;

// A copy of climbtape.gau that claims to be a 64-bit DLL.
std::string sixty_four_bit_copy() {
    std::string bytes = read_file(GAUGE_CLIMBTAPE);
    // The word at 0x3C gives the offset of the PE signature. The machine field follows its 4
    // bytes, and the optional header's magic comes after 20 more bytes of file header, at 24. Both
    // are changed so that the headers agree.
    uint32_t nt = *reinterpret_cast<const uint32_t*>(&bytes[0x3c]);
    *reinterpret_cast<uint16_t*>(&bytes[nt + 4]) = IMAGE_FILE_MACHINE_AMD64;
    *reinterpret_cast<uint16_t*>(&bytes[nt + 24]) = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    return write_file("x64.gau", bytes);
}

// The one line for a module cut off inside its optional header, which starts
// 24 bytes after the PE signature.
std::string optional_header_cut_short(const std::string& module) {
    std::string bytes = read_file(module);
    // The offset is read from the module itself, so the expected message follows the header
    // wherever the linker puts it: a signature at 0x80 gives 0x00000098.
    uint32_t nt = *reinterpret_cast<const uint32_t*>(&bytes[0x3c]);
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%08x", nt + 24);
    return std::string("file offset ") + offset + ": the PE optional header is cut short";
}

// The running test is itself a valid PE file that is not a DLL, which supplies the "a program"
// case.
std::string this_program() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

struct BadInput {
    const char* what;
    std::vector<std::string> args;
    // In the table below, 1 goes with modules that are damaged or misbehave, and 2 with wrong
    // arguments, files of the wrong kind and output that cannot be written.
    int exit_code;
    std::string message; // a part of the one line on stderr
};

TEST(Panelhost, EveryBadInputGetsOneLineAndANonZeroExit) {
    std::string png = temp_path("out.png");
    const std::string tape = GAUGE_CLIMBTAPE;
    // Building this table already creates the broken files, since the helpers called inside the
    // braces write them and return their paths.
    const BadInput cases[] = {
        {"missing file", {"trace", temp_path("absent.gau")}, 2, "cannot open the file"},
        {"not a PE",
         {"trace", write_file("text.gau", "just some text\n")},
         2,
         "not a Windows PE file"},
        {"empty file", {"trace", write_file("empty.gau", "")}, 2, "not a Windows PE file"},
        {"a panel.cfg to check",
         {"check", write_file("panel.cfg", "[Window00]\n")},
         2,
         "a panel.cfg, and check reads a gauge module; panelhost lint "},
        {"truncated PE",
         {"trace", write_file("cut.gau", read_file(GAUGE_CLIMBTAPE).substr(0, 200))},
         1,
         optional_header_cut_short(GAUGE_CLIMBTAPE)},
        {"64-bit DLL", {"trace", sixty_four_bit_copy()}, 2, "64-bit x86-64"},
        {"a program", {"trace", this_program()}, 2, "a program, not a DLL"},
        {"missing exports", {"trace", FIXTURE_NO_EXPORTS}, 2, "no export named ImportTable"},
        {"wrong linkage code",
         {"trace", FIXTURE_WRONG_LINKAGE_CODE},
         1,
         "wrong linkage code 0x00000012"},
        {"malformed tree",
         {"trace", FIXTURE_MALFORMED_TREE},
         1,
         "malformed element tree: element at"},
        {"unused service slot",
         {"trace", FIXTURE_UNUSED_SLOT},
         1,
         "the module called unused service slot 30"},
        {"unknown command", {"draw", tape}, 2, "unknown command 'draw'"},
        {"no gauge", {"trace"}, 2, "gauge is required"},
        {"no command",
         {},
         2,
         "a command is required: render, trace, preview, panel, lint, edit, install, uninstall, "
         "installed, check, sounds or run"},
        {"render without --out", {"render", tape}, 2, "--out is required"},
        {"bad speed", {"trace", tape, "--vertical-speed", "fast"}, 2, "--vertical-speed"},
        {"bad frames", {"trace", tape, "--frames", "-1"}, 2, "--frames: -1 is not within 1 to"},
        {"trace too long",
         {"trace", tape, "--frames", "60000", "--frames", "60000"},
         2,
         "trace keeps every call of at most 100000 frames; --frames add up to 120000"},
        {"frames not a number",
         {"trace", tape, "--frames", "ten"},
         2,
         "'ten' is not a decimal number"},
        {"bad scale", {"render", tape, "--scale", "0", "--out", png}, 2, "--scale"},
        {"bad --named", {"trace", tape, "--named", "NOVALUE"}, 2, "is not NAME=VALUE"},
        {"bad value", {"trace", tape, "--named", "X=1y"}, 2, "'1y' is not a 32-bit number"},
        {"too large value", {"trace", tape, "--named", "X=0x100000000"}, 2, "not a 32-bit"},
        {"bad point", {"trace", tape, "--click", "3;4"}, 2, "'3;4' is not a point X,Y"},
        {"point outside",
         {"trace", tape, "--click", "5,0"},
         2,
         "outside the gauge picture (5 x 60)"},
        {"call limit not a number", {"--call-limit", "nan", "trace", tape}, 2, "--call-limit"},
        {"call limit infinite", {"--call-limit", "inf", "trace", tape}, 2, "--call-limit"},
        {"a device as a module", {"check", "/dev/zero"}, 2, "not a regular file"},
        {"a folder as a module",
         {"check", test::temp_dir("a-folder")},
         2,
         "a folder, not a gauge module"},
        {"a device as a background",
         {"render", tape, "--out", png, "--background", "/dev/zero"},
         2,
         "not a regular file"},
        {"unwritable picture",
         {"render", tape, "--out", temp_path("no/such/dir.png")},
         2,
         "cannot write the picture"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Names the row in any failure message, as the same expectations run for every case.
        SCOPED_TRACE(test::row(i, c.what));
        std::ostringstream out, err;
        int rc = host::run_panelhost(c.args, out, err);
        EXPECT_EQ(rc, c.exit_code);
        std::string line = err.str();
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
        // Exactly one line feed rules out both a second line and a line left unfinished.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        // Searching backwards from position 0 can match only at the very start, so this tests the
        // prefix.
        EXPECT_EQ(line.rfind("panelhost: ", 0), 0u) << line;
    }
}

TEST(Panelhost, RenderWritesAScaledPng) {
    std::string png = temp_path("tape.png");
    std::ostringstream out, err;
    ASSERT_EQ(
        host::run_panelhost({"render", GAUGE_CLIMBTAPE, "--scale", "3", "--out", png}, out, err), 0)
        << err.str();
    std::string bytes = read_file(png);
    // The PNG signature takes 8 bytes, the first chunk's length and type 8 more, then width and
    // height 4 each. The reads below go up to byte 23, so a shorter file must stop the test here.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // PNG numbers are stored with the highest byte first: 00 00 00 B4 is 180. The cast to uint8_t
    // keeps bytes above 0x7F from being extended as negative numbers.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    };
    // The gauge picture is 5 x 60, so a scale of 3 gives 15 x 180.
    EXPECT_EQ(be32(16), 15u);  // width
    EXPECT_EQ(be32(20), 180u); // height
    DeleteFileA(png.c_str());
}

} // namespace

namespace {

TEST(MouseServices, UnregisteringAnotherListIsReported) {
    host::PanelHost h;
    h.load(GAUGE_HOLDLAMP);
    h.start();
    auto* list = const_cast<MouseRect*>(h.registered_mouse_rects());
    ASSERT_NE(list, nullptr);
    // One record further on is still inside the same array, so only a comparison with the
    // registered start can tell the two lists apart.
    h.mouse().unregister_mouse_rects(list + 1, &h.header());
    ASSERT_EQ(h.faults().size(), 1u);
    EXPECT_NE(h.faults()[0].find("does not match register_mouse_rects"), std::string::npos)
        << h.faults()[0];
    EXPECT_EQ(h.registered_mouse_rects(), list); // still registered
}

TEST(MouseServices, AListOutOfGrammarIsReported) {
    host::PanelHost h;
    h.load(GAUGE_HOLDLAMP);
    h.start();
    auto* list = const_cast<MouseRect*>(h.registered_mouse_rects());
    // The intact list is unregistered first, so the one fault expected below comes from installing
    // the damaged one.
    h.mouse().unregister_mouse_rects(list, &h.header());
    list[2].kind = mouse_rect_end_of_list; // no end-of-parent record
    h.mouse().install_mouse_rects(
        list, &h.header(), reinterpret_cast<StaticImageElement*>(h.root())->image_reference + 1);
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // module's own list would stay damaged.
    list[2].kind = mouse_rect_end_of_parent;
    ASSERT_EQ(h.faults().size(), 1u);
    EXPECT_NE(h.faults()[0].find("expected 3 (end of parent)"), std::string::npos) << h.faults()[0];
}

} // namespace

// The time a module's call spends in a platform call (DirectSound opening its
// device) is not the module's: the supervisor's clock for the call moves on
// by it, and sees the platform call marked while it runs.
TEST(WorkerChannel, APlatformCallsTimeIsNotCountedAsTheModules) {
    // Without a file behind it, the mapping is backed by the paging file and its memory starts as
    // zeros.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(host::WorkerChannel), nullptr);
    ASSERT_TRUE(host::attach_worker_channel(mapping, 7));
    host::module_call_began("mouse callback");
    // Noted before the platform call, so the later difference shows how far the start of the
    // module's call was moved on.
    DWORD began = host::read_worker_channel(*host::worker_channel(), 7).call_started;
    host::platform_call_began();
    Sleep(300); // the platform call
    EXPECT_TRUE(host::read_worker_channel(*host::worker_channel(), 7).platform_call_running);
    host::platform_call_ended();
    // Taken between the two ends: the platform call must already read as over while the module's
    // call still reads as running.
    host::WorkerReport after = host::read_worker_channel(*host::worker_channel(), 7);
    host::module_call_ended();
    host::attach_worker_channel(nullptr, 0); // no channel again: MapViewOfFile fails
    CloseHandle(mapping);
    EXPECT_FALSE(after.platform_call_running);
    // Less than the 300 ms slept, because the tick count advances in coarse steps and may show
    // slightly less than the real time.
    EXPECT_GE(after.call_started - began, 250u);
    EXPECT_TRUE(after.call_running);
}

// A file is one file by any name: another spelling, a hard link in another
// folder; two files of one folder are two. Sets of identities agree.
TEST(FileIdentity, OneFileByEveryNameAndTwoFilesApart) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The process id keeps test programs that run at the same time out of each other's folder.
    std::string dir =
        std::string(temp) + "panelhost-identity-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\other").c_str(), nullptr);
    std::string file = dir + "\\file.txt", second = dir + "\\second.txt";
    std::ofstream(file) << "one";
    std::ofstream(second) << "two";
    std::string linked = dir + "\\other\\linked.txt";
    // A hard link is a second directory entry for the same file, not a copy, so both names must
    // give one identity.
    ASSERT_TRUE(CreateHardLinkA(linked.c_str(), file.c_str(), nullptr));
    auto a = host::identity_of(file), spelled = host::identity_of(dir + "\\other\\..\\FILE.TXT"),
         link = host::identity_of(linked), b = host::identity_of(second);
    // Each result may be empty, so all four are checked before they are dereferenced.
    ASSERT_TRUE(a && spelled && link && b);
    EXPECT_TRUE(*a == *spelled && *a == *link);
    EXPECT_FALSE(*a == *b);
    // The set goes by the ordering of identities, not by ==. Four names for two files must shrink
    // to two elements, or the two comparisons disagree.
    std::set<host::FileIdentity> files = {*a, *spelled, *link, *b};
    EXPECT_EQ(files.size(), 2u);
    EXPECT_FALSE(host::identity_of(dir + "\\none.txt"));
    // RemoveDirectoryA takes only empty folders, so the files go first, then the inner folder,
    // then the outer one.
    for (const std::string& f : {linked, file, second})
        DeleteFileA(f.c_str());
    RemoveDirectoryA((dir + "\\other").c_str());
    RemoveDirectoryA(dir.c_str());
}
