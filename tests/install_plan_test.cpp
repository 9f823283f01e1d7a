// install, uninstall, edit and hand edits in seeded random order over many
// forms of panel.cfg, as a simmer's aircraft meets them: after every step
// nothing of the user's has changed (their lines, their backup, their
// modules), install only adds and uninstall only takes out what install
// added, a step that is refused changes nothing, and a last uninstall of
// everything leaves no trace of the package (and the file byte for byte as
// it was when nobody else changed it). INSTALL_PLAN_SEED and
// INSTALL_PLAN_RUNS repeat or widen a run.
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "commands/panelhost_cli.h"
#include "common/host_error.h"
#include "drawing/picture.h"
#include "editing/edit_history.h"
#include "gauge_test_support.h"
#include "module/module_image.h"
#include "panel/install_record.h"
#include "panel/installation.h"
#include "panel/package.h"
#include "panel/panel_config_edit.h"

namespace {

namespace fs = std::filesystem;
using host::Bytes;

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0, as strtoull has it.
uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Bytes and text convert one to one, with no decoding, so a byte order mark and every kind of line
// end survive the trip through either helper.
Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// What each line of a file holds, a gauge line's key number left out (a
// removal before it renumbers it), as a multiset.
std::multiset<std::string> lines_of(const Bytes& bytes) {
    // Repeated lines keep their count while their order is dropped, so a renumbered or moved line
    // still compares equal but a lost duplicate shows.
    std::multiset<std::string> lines;
    std::string text = text_of(bytes), line;
    // The mark would otherwise stick to the first line and make it differ from the same line in a
    // text without one, such as a recorded line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    // Only a key that begins with "gauge" loses its number: "gauge07=makers_clock!Clock 7, 10"
    // becomes "gauge=makers_clock!Clock 7, 10". Title keys such as Window00 keep their digits, and
    // a line without '=' has an empty key here and is kept whole.
    auto put = [&] {
        std::string l = line;
        size_t eq = l.find('=');
        std::string key = l.substr(0, eq == std::string::npos ? 0 : eq);
        size_t digits = key.find_first_of("0123456789");
        if (digits != std::string::npos && key.compare(0, 5, "gauge") == 0)
            l.erase(digits, key.find_last_of("0123456789") + 1 - digits);
        lines.insert(l);
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // CRLF counts as one line end. Without the skip, each such line would bring an extra
            // empty line into the set, and changing CRLF to LF would look like lost lines.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            put();
        } else {
            line += text[i];
        }
    }
    // A last line without a line end still counts, while a text that ends in one adds no empty
    // line after it.
    if (!line.empty())
        put();
    return lines;
}

// std::includes needs both ranges sorted, which a multiset gives, and it respects counts: {a, a}
// is not contained in {a}.
bool contains(const std::multiset<std::string>& big, const std::multiset<std::string>& small) {
    return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

std::multiset<std::string> minus(std::multiset<std::string> a,
                                 const std::multiset<std::string>& b) {
    // Erasing by iterator takes out one copy for each copy in b, so {x, x, y} minus {x} leaves {x,
    // y}. Erasing by value would drop both x and hide a duplicate that was added or lost.
    for (const std::string& s : b)
        if (auto at = a.find(s); at != a.end())
            a.erase(at);
    return a;
}

// What install added, as lines: from the record, or else the lines that
// carry the package's mark.
std::multiset<std::string> owned_lines(const std::optional<host::InstallRecord>& record,
                                       const Bytes& file, const std::string& mark) {
    std::multiset<std::string> owned;
    if (record)
        for (const host::InstallEntry& e : record->installs) {
            // A recorded text may hold several lines, and passing it through lines_of drops the
            // gauge numbers just as in the file's own lines. Without that, a line renumbered since
            // install would not match its record.
            for (const host::InstalledText& l : e.lines)
                for (const std::string& s : lines_of(bytes_of(l.text)))
                    owned.insert(s);
            // Section and title are optional in an entry, so each is tested before its text is
            // read.
            for (const auto* t : {&e.section, &e.title})
                if (*t)
                    for (const std::string& s : lines_of(bytes_of((*t)->text)))
                        owned.insert(s);
        }
    // Marked lines are gathered even when there is a record, so a line found both ways is counted
    // twice. The result is a limit to test against with contains, not an exact count of what
    // install wrote.
    for (const std::string& l : lines_of(file))
        if (l.find(mark) != std::string::npos)
            owned.insert(l);
    // One blank line more may come or go with the package's lines without counting as the user's.
    owned.insert("");
    return owned;
}

// A panel.cfg as simmers' aircraft have them, drawn from `random`.
std::string random_panel(std::mt19937& random) {
    // Draws 0 to n - 1, so n must be above 0. The plain remainder is used on mt19937, whose
    // sequence the standard fixes, whereas the results of the library's distributions differ
    // between implementations.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // CRLF is listed twice to come up in half of the files; LF and a lone CR take a quarter each.
    const char* ends[] = {"\r\n", "\n", "\r\n", "\r"};
    std::string e = ends[pick(4)];
    std::string text = pick(3) == 0 ? "\xEF\xBB\xBF" : "";
    if (pick(3))
        text += "// an aircraft's panel; ; and // in comments, 1, 2" + e;
    int windows = 1 + pick(3);
    bool titles = pick(2);
    if (titles) {
        text += "[Window Titles]" + e;
        // The bound is drawn anew at each test of the loop, but it matters only at w == windows.
        // With 2 windows, w = 0 and 1 always pass, w = 2 passes half the time and w = 3 never, so
        // there are as many titles as windows, or one without a section. Drawing the bound once
        // before the loop would change the panels a seed gives.
        for (int w = 0; w < windows + pick(2); ++w)
            text += "Window0" + std::to_string(w) + "=Window number " + std::to_string(w) + e;
        text += e;
    }
    for (int w = 0; w < windows; ++w) {
        text += "[Window0" + std::to_string(w) + "]" + e + "file=bg.png" + e;
        text += "size_mm=" + std::string(pick(2) ? "200" : "100") + e;
        // A third window may already carry ident 41, the ident of the package's own window, so
        // that install also meets a panel where it is taken.
        text += "ident=" + std::string(w == 2 && pick(2) ? "41" : "W" + std::to_string(w)) + e;
        // Window 0 gets up to 13 gauge lines and the others up to 3. None at all is possible too,
        // which leaves a section with no gauge to add after.
        int lines = pick(w == 0 ? 14 : 4);
        for (int g = 0; g < lines; ++g) {
            // One line in four has its key indented by a tab and with a space before the number,
            // so that edits must cope with keys not spelt the usual way.
            std::string line = (pick(4) ? "gauge" : "\tgauge ") + std::string(g < 10 ? "0" : "") +
                               std::to_string(g) + "=makers_clock!Clock " + std::to_string(g) +
                               ", " + std::to_string(pick(180)) + ",\t" + std::to_string(pick(90));
            if (pick(2))
                line += ", " + std::to_string(10 + pick(20)) + ", " + std::to_string(5 + pick(20));
            if (pick(4) == 0)
                line += pick(2) ? " // the maker's clock" : " ; note";
            text += line + e;
        }
        if (pick(3) == 0)
            text += "// the end of this window" + e;
        text += e;
    }
    if (pick(4) == 0 && !text.empty())
        text.resize(text.size() - e.size()); // no line end at the end
    return text;
}

// Each test gets a package folder built from the real gauge modules. The tests keep their aircraft
// in differently named folders below the same root.
class InstallPlans : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test::temp_dir("install_plans");
        package_dir_ = root_ + "/package";
        fs::create_directories(package_dir_ + "/Gauges");
        for (const char* module : {GAUGE_CLIMBTAPE, GAUGE_HOLDLAMP, GAUGE_VIEWTOGGLE})
            fs::copy_file(module, package_dir_ + "/Gauges/" + fs::path(module).filename().string());
        host::Frame window41(60, 40, {20, 30, 40});
        host::write_png(window41, package_dir_ + "/window41.png");
        // The path is relative to the test's temporary folder and must name the same place as
        // package_dir_. The manifest refers to the modules and the picture put there above, and
        // read_package comes last, once all of them exist.
        test::write_file(
            "install_plans/package/package.cfg",
            "[Package]\r\nname=cockpit-gauges\r\nversion=1.0.0\r\n[Modules]\r\n"
            "module=Gauges\\climbtape.gau\r\nmodule=Gauges\\holdlamp.gau\r\n"
            "module=Gauges\\viewtoggle.gau\r\n[Gauges]\r\ngauge=holdlamp!Tarvo Fly Holding, 20, "
            "38\r\ngauge=climbtape!climbtape, 90, 20\r\ngauge=viewtoggle!QX-Window-Switch-41-v1s, "
            "140, 36\r\n[Window]\r\ntitle=Window 41\r\nbitmap=window41.png\r\nsize_mm=120\r\n"
            "ident=41\r\n");
        package_ = host::read_package(package_dir_);
    }

    std::string root_, package_dir_;
    host::Package package_;
};

// The plan's probes, its placing and the closing lint share the loaded
// modules: the release's copy in Gauges is the module already loaded.
TEST_F(InstallPlans, InstallLoadsEachModuleOnce) {
    std::string panel = root_ + "/once/Panel", gauges = root_ + "/once/Gauges";
    fs::create_directories(panel);
    fs::create_directories(gauges);
    host::write_png(host::Frame(200, 100, {90, 90, 90}), panel + "/bg.png");
    test::write_file("install_plans/once/Panel/panel.cfg",
                     "[Window00]\r\nfile=bg.png\r\nsize_mm=200\r\n");
    // The counter belongs to the whole process, and other tests may have loaded modules before, so
    // only the difference is compared.
    int loads_before = host::ModuleImage::loads();
    std::ostringstream out, err;
    // This goes through the command line rather than plan_install, so that the closing lint is
    // part of what is counted.
    int code = host::run_panelhost(
        {"install", panel + "/panel.cfg", "--gauges", gauges, "--package", package_dir_, "--force"},
        out, err);
    ASSERT_EQ(code, 0) << out.str() << err.str();
    // Shows that the lint did run; otherwise a low count of loads could come from a step left out.
    EXPECT_NE(out.str().find("install: lint: no finding about what was added"), std::string::npos)
        << out.str();
    // One load for each of the package's three modules. A step that loaded a copy of its own would
    // push the count past 3.
    EXPECT_EQ(host::ModuleImage::loads() - loads_before, 3) << out.str();
}

// One aircraft: its folders, the user's own files beside panel.cfg and in
// Gauges, and the steps taken on it.
struct Aircraft {
    std::string panel, gauges, config;
    std::map<std::string, std::string> users_files; // path: bytes, never to change
    // Set by the first successful edit or hand edit and never cleared. From then on the original
    // bytes can't be expected back, and the end of the run checks lines only.
    bool edited_by_others = false;
};

TEST_F(InstallPlans, ASeededRunOfInstallsEditsAndUninstallsLosesNothingOfTheUsers) {
    const uint64_t seed = setting("INSTALL_PLAN_SEED", 35);
    const uint64_t runs = setting("INSTALL_PLAN_RUNS", 14);
    std::printf("install plans: %llu runs, seed %llu\n", (unsigned long long)runs,
                (unsigned long long)seed);
    // One generator serves all runs, so a run depends on those before it: to repeat a failure in
    // run 5, keep the seed and ask for at least 6 runs. Only the low 32 bits of the seed are used.
    std::mt19937 random{unsigned(seed)};
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const std::string mark = package_.mark();
    for (uint64_t run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed));
        Aircraft a;
        std::string dir = root_ + "/run" + std::to_string(run);
        a.panel = dir + "/Panel";
        a.gauges = dir + "/Gauges";
        fs::create_directories(a.panel);
        fs::create_directories(a.gauges);
        a.config = a.panel + "/panel.cfg";
        host::write_png(host::Frame(200, 100, {90, 90, 90}), a.panel + "/bg.png");
        std::string original = random_panel(random);
        test::write_file("install_plans/run" + std::to_string(run) + "/Panel/panel.cfg", original);
        // These names are chosen to be in the way: the backup sits where saving an edit would put
        // its own, and the picture below has the name of the package's bitmap.
        a.users_files[a.panel + "/panel.cfg.bak"] = "the user's own backup";
        a.users_files[a.gauges + "/makers_clock.gau"] = "another maker's module";
        if (pick(3) == 0)
            a.users_files[a.panel + "/window41.png"] = "the user's own picture of that name";
        for (const auto& [path, bytes] : a.users_files) {
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        std::string record_path = host::install_record_path(a.config, package_.name);
        auto file = [&] { return bytes_of(test::read_file(a.config)); };
        // A HostError while reading counts as no record, and owned_lines then goes by the mark
        // alone.
        auto record = [&]() -> std::optional<host::InstallRecord> {
            try {
                return host::read_install_record(record_path, package_.name);
            } catch (const host::HostError&) {
                return std::nullopt;
            }
        };
        // Asks whether both paths lead to the same file, since the directory iterator may spell a
        // path with other separators than the stored one.
        auto users_file = [&](const fs::path& path) {
            return std::any_of(a.users_files.begin(), a.users_files.end(),
                               [&](const auto& f) { return fs::equivalent(f.first, path); });
        };
        auto users_files_kept = [&] {
            for (const auto& [path, bytes] : a.users_files)
                EXPECT_EQ(test::read_file(path), bytes) << path;
        };
        int steps = 4 + pick(6);
        for (int step = 0; step < steps; ++step) {
            Bytes before = file();
            // Parsed afresh at each step, because the step before may have moved lines or windows.
            // It stands outside the try, so a file that no longer parses fails the test instead of
            // passing for a refusal.
            host::PanelConfig config = host::parse_panel_config(a.config, before);
            // Of ten draws, 0 to 3 install, 4 to 6 uninstall, 7 edits and 8 or 9 change the file
            // by hand. A hand edit can comment out the last section header; with no window left
            // only 8 and 9 are allowed, as the others pick from config.windows and pick(0) would
            // divide by zero.
            int op = config.windows.empty() ? 8 + pick(2) : pick(10);
            std::string what;
            try {
                if (op < 4) {
                    // The draw is an index into the parsed windows, but the plan takes the number
                    // from the section's name.
                    int window = config.windows[size_t(pick(int(config.windows.size())))].number;
                    what = "install into window " + std::to_string(window);
                    host::InstallPlan plan =
                        host::plan_install(package_, a.config, window, a.gauges, pick(2));
                    host::carry_out(plan);
                    Bytes after = file();
                    // Nothing that was there is gone, and the next check holds what is new against
                    // the record, read after carry_out so that it includes this install.
                    EXPECT_TRUE(contains(lines_of(after), lines_of(before))) << what;
                    EXPECT_TRUE(contains(owned_lines(record(), after, mark),
                                         minus(lines_of(after), lines_of(before))))
                        << what << ": it added lines that are not its own\n"
                        << text_of(after);
                } else if (op < 7) {
                    std::optional<int> window;
                    if (pick(2))
                        window = config.windows[size_t(pick(int(config.windows.size())))].number;
                    what = "uninstall" + (window ? " of window " + std::to_string(*window) : "");
                    // Taken before carry_out, since uninstalling changes the record and the file
                    // this is worked out from.
                    auto owned = owned_lines(record(), before, mark);
                    host::InstallPlan plan =
                        host::plan_uninstall(package_, a.config, a.gauges, pick(2), window);
                    host::carry_out(plan);
                    Bytes after = file();
                    EXPECT_TRUE(contains(lines_of(before), lines_of(after)))
                        << what << ": it added lines\n"
                        << text_of(after);
                    // What disappeared must be the package's: if before holds {a, b, g} and after
                    // {a, b}, then g has to be among the owned lines.
                    EXPECT_TRUE(contains(owned, minus(lines_of(before), lines_of(after))))
                        << what << ": it took out lines of the user's\nbefore:\n"
                        << text_of(before) << "\nafter:\n"
                        << text_of(after);
                } else if (op < 8) {
                    // An edit of the user's, as edit or place mode makes it.
                    const host::PanelWindow& w = config.windows.front();
                    std::vector<host::EditedLine> lines = host::lines_of_window(w);
                    if (!lines.empty() && pick(2))
                        lines[size_t(pick(int(lines.size())))].place.x += 1 + pick(5);
                    else
                        lines.push_back({std::nullopt, "makers_clock", "Added",
                                         host::GaugePlacement{pick(100), 5, {}, {}}, ""});
                    what = "an edit";
                    host::EditHistory history(before);
                    history.record(host::with_window_lines(config, w, lines));
                    // False, as at the start of an editing run, so the save has a backup to think
                    // of and meets the user's panel.cfg.bak, which users_files_kept then compares.
                    bool backup_written = false;
                    history.save(a.config, backup_written, host::largest_panel_config);
                    a.edited_by_others = true;
                } else {
                    // A hand edit: a comment, a line commented out (one of
                    // install's, too), the line ends made LF, a number.
                    std::string text = text_of(before);
                    size_t line_start = 0;
                    // Goes down at most 39 lines and stops at the start of the last one in a
                    // shorter file. Where lines end in a lone CR there is no LF to find, and the
                    // edit lands at the very start.
                    for (int i = pick(40); i > 0; --i) {
                        size_t next = text.find('\n', line_start);
                        if (next == std::string::npos)
                            break;
                        line_start = next + 1;
                    }
                    switch (pick(4)) {
                    case 0:
                        // The CRLF is put in whatever the file uses, so an LF file ends up with
                        // mixed line ends.
                        text.insert(line_start, "// a note of the user's\r\n");
                        what = "a comment added by hand";
                        break;
                    case 1:
                        text.insert(line_start, "//");
                        what = "a line commented out by hand";
                        break;
                    case 2:
                        // Each pass removes one CR from a pair, so the search from the start comes
                        // to an end. Lone CRs stay.
                        for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
                            text.erase(at, 1);
                        what = "the line ends made LF";
                        break;
                    default:
                        // Takes the first match anywhere, which may be in the opening comment (",
                        // 1, 2" becomes ", 7, 2") or in a gauge line, where ", 120" becomes ",
                        // 720".
                        if (size_t at = text.find(", 1"); at != std::string::npos)
                            text.replace(at, 3, ", 7");
                        what = "a number changed by hand";
                    }
                    test::write_file("install_plans/run" + std::to_string(run) + "/Panel/panel.cfg",
                                     text);
                    a.edited_by_others = true;
                }
            } catch (const host::HostError& e) {
                // A refusal: nothing changed.
                EXPECT_EQ(text_of(file()), text_of(before)) << what << " refused: " << e.what();
            }
            users_files_kept();
            SCOPED_TRACE(what);
        }
        // Everything out: no line of install's as install wrote it, no
        // module no line names, no record; and where nobody else changed
        // the file, its bytes.
        std::multiset<std::string> owned = owned_lines(record(), {}, mark);
        // Erasing by value removes every blank entry, as a blank line left behind can't be told
        // from the user's own. With an empty file passed above, the set holds only what the record
        // lists.
        owned.erase("");
        // No window is given, so this covers the whole package. It is outside any try: here a
        // refusal fails the test.
        host::InstallPlan plan = host::plan_uninstall(package_, a.config, a.gauges, true, {});
        std::string said;
        for (const std::string& c : plan.changes)
            said += c + "\n";
        host::carry_out(plan);
        users_files_kept();
        EXPECT_FALSE(fs::exists(record_path));
        std::string left = test::read_file(a.config);
        // Comparing bytes also catches what lines_of ignores: the order of lines, key numbers,
        // line ends and the byte order mark.
        if (!a.edited_by_others) {
            EXPECT_EQ(left, original);
        }
        // Only gauge lines are held to this, and a line changed by hand no longer equals its
        // recorded text, so it may stay. The npos test must come before compare, which would throw
        // on a line of blanks.
        for (const std::string& l : lines_of(bytes_of(left)))
            EXPECT_FALSE(owned.count(l) && l.find_first_not_of(" \t") != std::string::npos &&
                         l.compare(l.find_first_not_of(" \t"), 5, "gauge") == 0)
                << "a line of install's is left: " << l << "\n"
                << left;
        for (const auto& entry : fs::directory_iterator(a.gauges)) {
            std::string name = entry.path().filename().string();
            // Cuts the four characters of ".gau", so climbtape.gau is looked for as "climbtape!".
            // It is a plain text search: a line commented out by hand still names its module, and
            // the module may stay.
            std::string module = name.substr(0, name.size() - 4) + "!";
            EXPECT_TRUE(users_file(entry.path()) || left.find(module) != std::string::npos)
                << entry.path() << " is left, and no line names it\n"
                << left << "\nthe last uninstall: " << said;
        }
    }
}

} // namespace
