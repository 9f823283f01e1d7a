// Seeded mutants of a panel.cfg and its background bitmap through `panel`
// with a click: every run must end in a clean answer. Exit 0 writes the
// picture and says so; 1 or 2 explain themselves; every line on stderr is
// panelhost's own, one line each. PANEL_MUTANTS and PANEL_MUTANTS_SEED set
// the number of mutants (default 200) and the seed (printed).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "gauge_test_support.h"

namespace {

// A window of every kind of line the reader knows, comments of both kinds,
// a byte-order mark, CRLF and LF, and a window 41.
const std::string panel_cfg =
    "\xEF\xBB\xBF// A panel to mutate.\r\n"
    "[Window Titles]\r\n"
    "Window00=Main Panel ; the main one\r\n"
    "Window01=Window 41\r\n"
    "\r\n"
    "[Window00]\r\n"
    "file=panel_background.bmp\r\n"
    "size_mm=200,100\r\n"
    "position=7\r\n"
    "visible=1\r\n"
    "ident=MAIN_PANEL\r\n"
    "gauge00=holdlamp!Tarvo Fly Holding, 20, 38\r\n"
    "gauge01=climbtape!climbtape, 90, 20, 5\r\n"
    "gauge02=viewtoggle!QX-Window-Switch-41-v1s, 140, 36, 32, 28 // the switch\n"
    "gauge03=holdlamp!Tarvo Fly Holding, 150, 70\r\n"
    "\n"
    "[Window01]\r\n"
    "size_mm=120\r\n"
    "position=1\r\n"
    "visible=0\r\n"
    "ident=41\r\n";

// The test draws its own choices from this generator too, so a mutant depends on each draw before
// it. Mutant 57 is reached again by running the same seed from the start, and an added or removed
// pick changes the mutants after it.
class Mutator {
  public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    // Between one and four edits land on top of each other, each at an offset in the text as the
    // last one left it. An erase can empty the text, and the loop then stops, since there is no
    // character left to index.
    std::string text(std::string t) {
        for (int i = 0, n = 1 + pick(4); i < n && !t.empty(); ++i) {
            size_t at = pick(int(t.size()));
            switch (pick(6)) {
            case 0:
                t[at] = char(pick(256));
                break;
            case 1:
                // The literal holds 23 characters, so index 23 is its terminating NUL, which is
                // thereby inserted now and then as well.
                t.insert(at, 1, "=!,;/[]\r\n\t -0123456789\xEF"[pick(24)]);
                break;
            case 2:
                t.erase(at, 1 + pick(16));
                break;
            case 3:
                // Copies up to 80 characters from the start of the line, which can repeat a key
                // such as gauge01= in mid-line or run on into the next line.
                t.insert(at, t.substr(line_start(t, at), 1 + pick(80)));
                break;
            case 4:
                // The number goes in between the characters already there: 65536 put inside 20
                // reads 2655360.
                t.insert(at, number());
                break;
            case 5:
                // One printable character repeated, up to 300 times, or in one case of eight up to
                // 5000.
                t.insert(at, std::string(1 + pick(pick(8) ? 300 : 5000), char(' ' + pick(95))));
                break;
            }
        }
        return t;
    }

    // Three offsets in four fall within the first 1088 bytes. A cut may leave nothing; pick then
    // gives 0 and the size check below keeps the write from happening.
    std::string bytes(std::string b) {
        for (int i = 0, n = 1 + pick(3); i < n; ++i) {
            // The headers mostly: that is where a reader goes wrong.
            size_t at =
                pick(4) ? pick(std::min<int>(int(b.size()), 64 + 1024)) : pick(int(b.size()));
            if (pick(4) == 0)
                b.resize(at);
            else if (at < b.size())
                b[at] = char(pick(2) ? pick(256) : pick(2) ? 0 : 0xFF);
        }
        return b;
    }

    // Gives 0 to n - 1, and 0 for an n of zero or less, where the distribution's range would
    // otherwise be invalid.
    int pick(int n) { return std::uniform_int_distribution<int>(0, std::max(0, n - 1))(random_); }

    std::string number() {
        const char* values[] = {"0",     "-1",         "8191",       "8192",        "65536",
                                "99999", "2147483647", "2147483648", "-2147483648", "1e9",
                                "0x10",  "4294967296", "",           "nan"};
        return values[pick(int(std::size(values)))];
    }

  private:
    // When at is itself on a newline, the result is the start of the following line, at most
    // t.size(), which substr still accepts.
    static size_t line_start(const std::string& t, size_t at) {
        size_t nl = t.rfind('\n', at);
        return nl == std::string::npos ? 0 : nl + 1;
    }
    std::mt19937_64 random_;
};

// Unset and empty both give the default; text that does not begin with a number reads as 0.
uint64_t setting(const char* name, uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

TEST(PanelMutants, EveryMutantEndsInACleanAnswer) {
    const uint64_t seed = setting("PANEL_MUTANTS_SEED", 20261218);
    const uint64_t mutants = setting("PANEL_MUTANTS", 200);
    std::printf("panel mutants: %llu, seed %llu\n", (unsigned long long)mutants,
                (unsigned long long)seed);
    std::string dir = test::temp_dir("panel_mutants");
    std::string gauges = dir + "/Gauges";
    std::filesystem::create_directories(gauges);
    for (const char* module : {GAUGE_HOLDLAMP, GAUGE_CLIMBTAPE, GAUGE_VIEWTOGGLE})
        std::filesystem::copy_file(module, gauges + "/" +
                                               std::filesystem::path(module).filename().string());
    const std::string background = test::read_file(SAMPLE_PANEL_BACKGROUND);
    Mutator m(seed);
    std::map<int, int> by_exit;
    for (uint64_t i = 0; i < mutants; ++i) {
        bool picture_too = m.pick(4) == 0;
        std::string cfg = m.text(panel_cfg);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // panelhost opens it.
        std::ofstream(dir + "/panel.cfg", std::ios::binary) << cfg;
        std::ofstream(dir + "/panel_background.bmp", std::ios::binary)
            << (picture_too ? m.bytes(background) : background);
        std::string out = dir + "/panel.png";
        // Without this, a picture left by an earlier mutant would satisfy the exists check below.
        std::filesystem::remove(out);
        std::vector<std::string> args = {"panel", dir + "/panel.cfg",  "--gauges", gauges, "--out",
                                         out,     "--show-click-areas"};
        // Window 0 stands twice so that half the runs draw it; window 1 is asked for by number and
        // by its ident.
        const std::pair<const char*, const char*> windows[] = {
            {"--window", "0"}, {"--window", "0"}, {"--window", "1"}, {"--ident", "41"}};
        auto [window_option, window] = windows[m.pick(4)];
        args.insert(args.end(), {window_option, window});
        if (m.pick(2))
            args.insert(args.end(), {"--click", std::to_string(m.pick(210)) + "," +
                                                    std::to_string(m.pick(105))});
        auto run = test::panelhost(args);
        ++by_exit[run.exit_code];
        SCOPED_TRACE("mutant " + std::to_string(i) + " of seed " + std::to_string(seed) +
                     "; panel.cfg:\n" + cfg.substr(0, 2000));
        ASSERT_TRUE(run.exit_code >= 0 && run.exit_code <= 2) << run.exit_code << "\n" << run.err;
        std::istringstream lines(run.err);
        // The length limit catches a message that echoes a long filler whole, and the prefix check
        // one that echoes a line break from the file.
        for (std::string line; std::getline(lines, line);)
            ASSERT_TRUE(line.rfind("panelhost: ", 0) == 0 && line.size() < 1200) << line;
        if (run.exit_code == 0) {
            ASSERT_TRUE(std::filesystem::exists(out)) << run.out;
            ASSERT_NE(run.out.find("wrote " + out + ": "), std::string::npos) << run.out;
        } else {
            ASSERT_FALSE(run.err.empty()) << run.out;
        }
        // The lint of the same file: findings with a summary, or one error.
        std::vector<std::string> lint = {"lint", dir + "/panel.cfg"};
        if (m.pick(2))
            lint.insert(lint.end(), {"--gauges", gauges});
        run = test::panelhost(lint);
        // Lint's exits are counted from 10 up to keep them apart from panel's in the same map; the
        // printing below splits them again.
        ++by_exit[10 + run.exit_code];
        ASSERT_TRUE(run.exit_code >= 0 && run.exit_code <= 2) << run.exit_code << "\n" << run.err;
        if (run.exit_code == 2)
            ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        else
            ASSERT_NE(run.out.find(" of " + dir + "/panel.cfg"), std::string::npos) << run.out;
    }
    for (auto [code, count] : by_exit)
        std::printf("  %s exit %d: %d\n", code < 10 ? "panel" : "lint", code % 10, count);
}

} // namespace
