// A module's symbol map beside it (NAME.gau.symbols, as the kit's build
// writes it) names its callbacks and the places of its faults by routine;
// a map that does not describe the very bytes loaded names nothing.
#include <zlib.h>

#include <cstdio>
#include <filesystem>

#include "gauge_test_support.h"
#include "module/module_symbols.h"

namespace {

using test::panelhost_exe;
using test::read_file;

// Builds a map whose header matches `module_bytes`: a form line, then the module's size in decimal
// and its CRC-32 as eight hex digits. `routines` follows unchanged, one line each of start rva,
// end rva and name, so a caller can pass malformed lines too.
std::string map_for(const std::string& module_bytes, const std::string& routines) {
    char head[64];
    // Both header lines fit in 64 bytes even with a 20-digit size: 20 + 7 + 20 + 1 + 8 + 1 = 57
    // characters and the terminator.
    std::snprintf(
        head, sizeof head, "gauge-kit symbols 1\nmodule %zu %08lx\n", module_bytes.size(),
        crc32(0, reinterpret_cast<const Bytef*>(module_bytes.data()), uInt(module_bytes.size())));
    return head + routines;
}

TEST(ModuleSymbols, NamesTheRoutineThatHoldsAnAddress) {
    std::vector<uint8_t> module = {1, 2, 3, 4};
    std::string bytes(module.begin(), module.end());
    // The routines are given out of address order, so a lookup must not depend on the order of the
    // lines.
    auto symbols = host::ModuleSymbols::parse(
        map_for(bytes, "00001020 00001090 fuel::click\n00001000 00001020 fuel::value\n"), module);
    // A range holds its start but not its end: 0x1020 ends value and begins click, and 0x1090
    // belongs to nothing. Past the start the distance is added in hex, as 0x1032 - 0x1020 = 0x12.
    const std::pair<uint32_t, const char*> places[] = {
        {0x0fff, ""},
        {0x1000, "fuel::value"},
        {0x101f, "fuel::value+0x1f"},
        {0x1020, "fuel::click"},
        {0x1032, "fuel::click+0x12"},
        {0x1090, ""},
    };
    for (auto [rva, name] : places)
        EXPECT_EQ(symbols.routine_at(rva), name) << std::hex << rva;

    // Not believed: another module's, one of another form, one damaged.
    const std::string unbelieved[] = {
        map_for("other", "00001000 00001020 fuel::value\n"),
        "gauge-kit symbols 2\n" + map_for(bytes, "00001000 00001020 fuel::value\n").substr(20),
        map_for(bytes, "00001000 00001020 fuel::value\n00001020 half a line\n"),
        map_for(bytes, "00001020 00001000 backwards\n"),
    };
    // One bad line empties the whole map, even after a good one. In the second text substr(20)
    // cuts exactly the first line, so the size and CRC still match and only the form number
    // differs.
    for (const std::string& text : unbelieved)
        EXPECT_TRUE(host::ModuleSymbols::parse(text, module).empty()) << text;
}

// A copy of `module` in a folder of its own, with `map` beside it ("" for none).
std::string copy_with_map(const std::string& name, const std::string& module,
                          const std::string& map) {
    std::string folder = test::temp_path("symbols-" + name);
    // copy_file fails when its target exists, so a folder left by an earlier run has to go first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string path = folder + "\\" + std::filesystem::path(module).filename().string();
    std::filesystem::copy_file(module, path);
    if (!map.empty())
        test::write_file("symbols-" + name + "\\" +
                             std::filesystem::path(module).filename().string() + ".symbols",
                         map);
    return path;
}

TEST(ModuleSymbols, CheckNamesCallbacksAndFaultsByRoutine) {
    // The bytes are read because map_for needs the size and CRC of the very file that is copied;
    // one added "x" changes both.
    std::string holdlamp = read_file(GAUGE_HOLDLAMP);
    std::string shipped_map = read_file(std::string(GAUGE_HOLDLAMP) + ".symbols");
    std::string fault = read_file(FIXTURE_NAMED_FAULT);
    std::string third = read_file(FIXTURE_THIRD_PARTY);
    struct Row {
        const char* what;
        std::string module, map;
        std::vector<std::string> said, unsaid;
    } rows[] = {
        {"the build's own map",
         GAUGE_HOLDLAMP,
         shipped_map,
         {"value callback holdlamp::holding_icon_value (+0x1000)",
          "callback holdlamp::holding_click (+0x1020)",
          "at 18,11: callback holdlamp::holding_click (+0x1020) returned 1"},
         {}},
        {"a map of another build",
         GAUGE_HOLDLAMP,
         map_for(holdlamp + "x", "00001000 00001020 wrong::name\n"),
         {"callback +0x1020"},
         {"wrong::name"}},
        {"a fault's place",
         FIXTURE_NAMED_FAULT,
         map_for(fault, "00001000 00001800 broken::Gauge::update\n"),
         {"crashed: access violation writing 0x00000000 at +0x10",
          " in the module, in broken::Gauge::update+0x"},
         {}},
        {"the routine that broke the convention",
         FIXTURE_THIRD_PARTY,
         map_for(third, "00001000 00001800 second::generate_leaving_its_argument\n"),
         {"calling-convention fault: gauge_generate second::generate_leaving_its_argument"},
         {}},
    };
    // Numbers the folders, since two rows copy the same module and would otherwise share one.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto run =
            panelhost_exe({"check", copy_with_map(std::to_string(n++), row.module, row.map)});
        for (const std::string& s : row.said)
            EXPECT_NE(run.out.find(s), std::string::npos) << s << "\n" << run.out << run.err;
        // In the second row, a believed map would name the value callback at +0x1000 wrong::name;
        // the click callback at +0x1020 lies just past that range, so only this absence shows the
        // map was refused.
        for (const std::string& s : row.unsaid)
            EXPECT_EQ(run.out.find(s), std::string::npos) << s << "\n" << run.out;
    }
}

} // namespace
