// Editing a panel.cfg: the writer's bytes over every form of the file, the
// editor's steps over a running window without a window of its own, the
// saves (a hand edit made meanwhile kept, a clash refused), and a seeded
// run of random edits over random files.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <tuple>

#include "drawing/picture.h"
#include "editing/edit_history.h"
#include "editing/edited_file.h"
#include "editing/line_diff.h"
#include "gauge_test_support.h"
#include "panel/panel_config_edit.h"
#include "panel/panel_editor.h"
#include "world/simulated_world.h"

namespace {

using host::EditedLine;
using host::GaugePlacement;
using host::PanelConfig;

PanelConfig parsed(const std::string& text) {
    return host::parse_panel_config("panel.cfg", std::vector<uint8_t>(text.begin(), text.end()));
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string replaced(std::string text, const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields)
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

// The forms designers' files come in, each an edited line's neighbours and
// its own spacing and comment; {X}, {Y} and {SIZE} mark where the numbers
// an edit writes go.
struct Form {
    const char* name;
    const char* bom;
    const char* line_end;
    const char* line; // gauge01's
    bool last_line_ends = true;
};

const Form forms[] = {
    {"CR LF", "", "\r\n", "gauge01=holdlamp!Tarvo Fly Holding, {X}, {Y}{SIZE}"},
    {"LF", "", "\n", "gauge01=holdlamp!Tarvo Fly Holding, {X}, {Y}{SIZE}"},
    {"CR", "", "\r", "gauge01=holdlamp!Tarvo Fly Holding, {X}, {Y}{SIZE}"},
    {"a byte-order mark", "\xEF\xBB\xBF", "\r\n",
     "gauge01=holdlamp!Tarvo Fly Holding,{X},{Y}{SIZE}"},
    {"tabs", "", "\r\n", "\tgauge01 =\tholdlamp!Tarvo Fly Holding,\t{X}\t,\t{Y}{SIZE}\t"},
    {"a // comment with commas", "", "\r\n",
     "gauge01=holdlamp!Tarvo Fly Holding, {X}, {Y}{SIZE} // the button, at 20, 38"},
    {"a ; comment with commas", "", "\n",
     "gauge01=holdlamp!Tarvo Fly Holding,  {X} ,  {Y}{SIZE}  ; moved, by hand, twice"},
    {"no line end at the end", "", "\r\n", "gauge01=holdlamp!Tarvo Fly Holding, {X}, {Y}{SIZE}",
     false},
};

std::string form_text(const Form& f, const std::vector<std::string>& gauge_lines) {
    std::string e = f.line_end;
    std::string text = std::string(f.bom) + "// a panel, with, commas" + e + "[Window Titles]" + e +
                       "Window00=Main" + e + e + "[Window00]" + e + "size_mm=200,100" + e;
    for (const std::string& g : gauge_lines)
        text += g + e;
    text += "; the end, of it" + e + "[Window01]" + e + "size_mm=40" + e +
            "gauge00=climbtape!climbtape, 1, 2" + e;
    if (!f.last_line_ends)
        text.resize(text.size() - e.size());
    return text;
}

// Each edit of each form: the bytes it writes are the file with exactly the
// edit made, every other byte as it was; and reading them gives the edit.
TEST(PanelConfigEdit, EachEditOfEachFormChangesItsBytesAlone) {
    const std::string first = "gauge00=climbtape!climbtape, 90, 20";
    const std::string third = "gauge02=viewtoggle!QX-Window-Switch-41-v1s, 140, 36";
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        auto line = [&](const char* x, const char* y, const char* size) {
            return replaced(f.line, {{"{X}", x}, {"{Y}", y}, {"{SIZE}", size}});
        };
        std::string base = form_text(f, {first, line("20", "38", ""), third});
        PanelConfig config = parsed(base);
        ASSERT_TRUE(config.windows[0].malformed.empty()) << config.windows[0].malformed[0];
        const host::PanelWindow& w = config.windows[0];
        ASSERT_EQ(w.gauges.size(), 3u);
        auto edited = [&](const std::function<void(std::vector<EditedLine>&)>& edit) {
            std::vector<EditedLine> lines = host::lines_of_window(w);
            edit(lines);
            return text_of(host::with_window_lines(config, w, lines));
        };
        std::string renumbered = replaced(third, {{"gauge02", "gauge01"}});
        const std::pair<const char*,
                        std::pair<std::function<void(std::vector<EditedLine>&)>, std::string>>
            cases[] = {
                {"moved",
                 {[](auto& l) {
                      l[1].place = {30, 43, {}, {}};
                  },
                  form_text(f, {first, line("30", "43", ""), third})}},
                {"sized",
                 {[](auto& l) {
                      l[1].place = {20, 38, 52, 32};
                  },
                  form_text(f, {first, line("20", "38", ", 52, 32"), third})}},
                {"a width alone",
                 {[](auto& l) {
                      l[1].place = {20, 38, 52, {}};
                  },
                  form_text(f, {first, line("20", "38", ", 52"), third})}},
                {"removed",
                 {[](auto& l) { l.erase(l.begin() + 1); }, form_text(f, {first, renumbered})}},
                {"added",
                 {[](auto& l) {
                      l.push_back({{}, "holdlamp", "Tarvo Fly Holding", {5, 6, {}, {}}, ""});
                  },
                  form_text(f, {first, line("20", "38", ""), third,
                                "gauge03=holdlamp!Tarvo Fly Holding, 5, 6"})}},
                {"unchanged", {[](auto&) {}, base}},
            };
        for (const auto& [what, edit_and_expected] : cases) {
            SCOPED_TRACE(what);
            std::string out = edited(edit_and_expected.first);
            EXPECT_EQ(out, edit_and_expected.second);
            // And a second edit of what the first wrote, back again.
            PanelConfig again = parsed(out);
            EXPECT_TRUE(again.windows[0].malformed.empty());
            EXPECT_EQ(again.windows[1].gauges.size(), 1u);
        }
        // A size written is read back, and taken away again to the byte.
        PanelConfig sized = parsed(edited([](auto& l) { l[1].place = {20, 38, 52, 32}; }));
        EXPECT_EQ(sized.windows[0].gauges[1].placement(), (GaugePlacement{20, 38, 52, 32}));
        std::vector<EditedLine> back = host::lines_of_window(sized.windows[0]);
        back[1].place = {20, 38, {}, {}};
        EXPECT_EQ(text_of(host::with_window_lines(sized, sized.windows[0], back)), base);
    }
}

TEST(PanelConfigEdit, AHeightWithoutAWidthIsRefused) {
    PanelConfig config = parsed("[Window00]\nsize_mm=10\ngauge00=a!b, 1, 2\n");
    std::vector<EditedLine> lines = host::lines_of_window(config.windows[0]);
    lines[0].place = {1, 2, std::nullopt, 5};
    EXPECT_THROW(host::with_window_lines(config, config.windows[0], lines), host::HostError);
}

// Two versions of a file put together, and a unified diff.
TEST(LineDiff, ChangesOfTwoSidesMergeUnlessTheyTouchTheSameLines) {
    auto bytes = [](const std::string& s) { return host::Bytes(s.begin(), s.end()); };
    host::Bytes base = bytes("a\r\nb\r\nc\r\nd\r\n");
    std::vector<int> clashes;
    auto ours = bytes("a\r\nB\r\nc\r\nd\r\n"), theirs = bytes("a\r\nb\r\nc\r\nd\r\ne\r\n");
    EXPECT_EQ(text_of(*host::merged(base, ours, theirs, clashes)), "a\r\nB\r\nc\r\nd\r\ne\r\n");
    EXPECT_EQ(text_of(*host::merged(base, ours, ours, clashes)), text_of(ours));
    EXPECT_FALSE(host::merged(base, ours, bytes("a\r\nb2\r\nc\r\nd\r\n"), clashes));
    EXPECT_EQ(clashes, (std::vector<int>{2}));
    EXPECT_EQ(host::unified_diff(base, ours, "old", "new"),
              "--- old\n+++ new\n@@ -1,4 +1,4 @@\n a\r\n-b\r\n+B\r\n c\r\n d\r\n");
    EXPECT_EQ(host::unified_diff(bytes("a\nb"), bytes("a\nc"), "old", "new"),
              "--- old\n+++ new\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n"
              "+c\n\\ No newline at end of file\n");
    EXPECT_EQ(host::unified_diff(base, base, "old", "new"), "");
}

// A window of three gauges, running, edited step by step as a designer
// would: points in the window's pixels, two of them a unit.
class Editor : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::panel_folder("editor", {GAUGE_HOLDLAMP, GAUGE_CLIMBTAPE});
        host::write_png(host::Frame(200, 200, host::Rgb{40, 50, 60}), dir_ + "/bg.png");
        original_ = "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nfile=bg.png\r\n"
                    "size_mm=100\r\n"
                    "gauge00=holdlamp!Tarvo Fly Holding, 5, 5\r\n"
                    "gauge01=climbtape!climbtape, 80, 2\r\n"
                    "gauge02=holdlamp!Tarvo Fly Holding, 5, 60\r\n";
        test::write_file("editor/panel.cfg", original_);
        host::PanelSource source;
        source.config = dir_ + "/panel.cfg";
        source.gauges_dir = dir_ + "/Gauges";
        source.window = 0;
        session_ = std::make_unique<host::PanelSession>(source, world_,
                                                        host::PanelSession::Toggles::learned_later);
        editor_ = std::make_unique<host::PanelEditor>(*session_);
        editor_->set_reach(0.5);
    }
    // The window's gauge lines as the edits have left the file.
    std::string lines() const {
        std::string text = text_of(editor_->history().current());
        std::string out;
        std::regex gauge("(gauge[0-9]+=[^\r\n]*)");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), gauge);
             m != std::sregex_iterator(); ++m)
            out += (out.empty() ? "" : "\n") + m->str();
        return out;
    }
    void drag(double x0, double y0, double x1, double y1, int motions = 10) {
        editor_->press(x0, y0, false);
        for (int i = 1; i <= motions; ++i)
            editor_->drag_to(x0 + (x1 - x0) * i / motions, y0 + (y1 - y0) * i / motions);
        editor_->release();
    }

    std::string dir_, original_;
    host::SimulatedWorld world_;
    std::unique_ptr<host::PanelSession> session_;
    std::unique_ptr<host::PanelEditor> editor_;
};

TEST_F(Editor, EachStepIsOneExactUndoableChangeOfTheFile) {
    const std::string holdlamp = "=holdlamp!Tarvo Fly Holding, ";
    const std::string tape = "=climbtape!climbtape, ";
    // Units: the buttons 37 x 23, the tape 5 x 60.
    const std::pair<const char*, std::function<void()>> steps[] = {
        // The first button, at pixels 10,10 to 84,56, by 20,10 pixels in ten
        // motions: 10,5 units.
        {"moved", [&] { drag(20, 20, 40, 30); }},
        // Its corner, now at pixels 104,66, by 20,10 pixels: the pointer's
        // travel, never the sum of the motions.
        {"resized from its corner", [&] { drag(104, 66, 124, 76); }},
        {"nudged", [&] { editor_->nudge(1, 0), editor_->nudge(0, 10); }},
        {"typed", [&] { editor_->set_numbers(30, std::nullopt, 40, std::nullopt); }},
        // Grid 10: the second button moved 3 units comes to rest on 10.
        {"on the grid", [&] { editor_->set_grid(10), drag(20, 130, 26, 130); }},
        // No grid, a reach of 1.5 units: moved 19 units, its left edge comes
        // to rest on the first button's, a unit further.
        {"on another's edge",
         [&] { editor_->set_grid(0), editor_->set_reach(3), drag(30, 130, 68, 130); }},
        {"aligned at the top",
         [&] {
             editor_->select({0, 2}), editor_->align(host::Edge::top);
         }},
        {"the same width", [&] { editor_->same_size(true, false); }},
        {"distributed",
         [&] {
             editor_->select({0}),
                 editor_->set_numbers(0, std::nullopt, std::nullopt, std::nullopt);
             editor_->select({1}),
                 editor_->set_numbers(90, std::nullopt, std::nullopt, std::nullopt);
             editor_->select({0, 1, 2}), editor_->distribute(true);
         }},
        {"duplicated", [&] { editor_->select({1}), editor_->duplicate(); }},
        {"deleted", [&] { editor_->select({0}), editor_->remove(); }},
        {"added", [&] { editor_->add("holdlamp", "Tarvo Fly Holding", 60, 70); }},
    };
    const std::string expected[] = {
        "gauge00" + holdlamp + "15, 10\ngauge01" + tape + "80, 2\ngauge02" + holdlamp + "5, 60",
        "gauge00" + holdlamp + "15, 10, 47, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "5, 60",
        "gauge00" + holdlamp + "16, 20, 47, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "5, 60",
        "gauge00" + holdlamp + "30, 20, 40, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "5, 60",
        "gauge00" + holdlamp + "30, 20, 40, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "10, 60",
        "gauge00" + holdlamp + "30, 20, 40, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "30, 60",
        "gauge00" + holdlamp + "30, 20, 40, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "30, 20",
        "gauge00" + holdlamp + "30, 20, 37, 28\ngauge01" + tape + "80, 2\ngauge02" + holdlamp +
            "30, 20, 37, 23",
        "gauge00" + holdlamp + "0, 20, 37, 28\ngauge01" + tape + "90, 2\ngauge02" + holdlamp +
            "45, 20, 37, 23",
        "gauge00" + holdlamp + "0, 20, 37, 28\ngauge01" + tape + "90, 2\ngauge02" + holdlamp +
            "45, 20, 37, 23\ngauge03" + tape + "100, 12",
        "gauge00" + tape + "90, 2\ngauge01" + holdlamp + "45, 20, 37, 23\ngauge02" + tape +
            "100, 12",
        "gauge00" + tape + "90, 2\ngauge01" + holdlamp + "45, 20, 37, 23\ngauge02" + tape +
            "100, 12\ngauge03" + holdlamp + "60, 70",
    };
    std::vector<std::string> after;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].first);
        steps[i].second();
        EXPECT_EQ(lines(), expected[i]) << editor_->said();
        after.push_back(text_of(editor_->history().current()));
        // The running window follows the file: a gauge for every line, where
        // its line puts it.
        const host::PanelWindow& w = *session_->window();
        ASSERT_EQ(session_->gauges().size(), w.gauges.size());
        for (size_t g = 0; g < w.gauges.size(); ++g) {
            EXPECT_EQ(session_->gauges()[g]->x, 2 * w.gauges[g].x);
            EXPECT_TRUE(session_->gauges()[g]->drawn()) << session_->gauges()[g]->failure;
        }
        if (std::string(steps[i].first) == "on another's edge") {
            EXPECT_TRUE(editor_->findings().empty());
        }
    }
    // Undo and redo walk back and forth through the same bytes.
    size_t last = std::size(steps) - 1;
    editor_->undo();
    editor_->undo();
    EXPECT_EQ(text_of(editor_->history().current()), after[last - 2]);
    editor_->redo();
    EXPECT_EQ(text_of(editor_->history().current()), after[last - 1]);
    EXPECT_EQ(session_->gauges().size(), 3u);

    // Across a save: the file holds the edits, the backup the file as the
    // session found it; undoing after it is an unsaved change, saved again.
    bool backup_written = false;
    editor_->save(backup_written);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg"), after[last - 1]);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak"), original_);
    EXPECT_FALSE(editor_->unsaved());
    editor_->undo();
    EXPECT_TRUE(editor_->unsaved());
    editor_->save(backup_written);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg"), after[last - 2]);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak"), original_);
}

// Align and distribute as a drawing program has them: to the selection,
// the first selected or the panel; by edges, centres or a typed gap. Each
// from the file as it was. (Units: the buttons 37 x 23, the tape 5 x 60; the
// panel 100 x 100.)
TEST_F(Editor, AlignAndDistributeToTheSelectionTheFirstOrThePanel) {
    using host::AlignTo;
    using host::Edge;
    using host::Spacing;
    const std::string holdlamp = "=holdlamp!Tarvo Fly Holding, ";
    const std::string tape = "=climbtape!climbtape, ";
    auto lines_with = [&](const std::string& first, const std::string& second,
                          const std::string& third) {
        return "gauge00" + holdlamp + first + "\ngauge01" + tape + second + "\ngauge02" + holdlamp +
               third;
    };
    const std::tuple<const char*, std::function<void()>, std::string> rows[] = {
        {"right, to the panel",
         [&] { editor_->select({1}), editor_->align(Edge::right, AlignTo::panel); },
         lines_with("5, 5", "95, 2", "5, 60")},
        {"centres across, to the selection",
         [&] {
             editor_->select({0}), editor_->select({0, 1}), editor_->align(Edge::centre);
         },
         lines_with("27, 5", "43, 2", "5, 60")},
        {"tops, to the first selected",
         [&] {
             editor_->select({1}), editor_->select({0, 1});
             editor_->align(Edge::top, AlignTo::first_selected);
         },
         lines_with("5, 2", "80, 2", "5, 60")},
        {"middle, to the panel",
         [&] { editor_->select({0}), editor_->align(Edge::middle, AlignTo::panel); },
         lines_with("5, 39", "80, 2", "5, 60")},
        {"down, by centres",
         [&] {
             editor_->select({0, 1, 2}), editor_->distribute(false, Spacing::centres);
         },
         lines_with("5, 40", "80, 2", "5, 60")},
        {"across, a gap of 4 units",
         [&] {
             editor_->select({0, 1}), editor_->distribute(true, Spacing::fixed_gap, 4);
         },
         lines_with("5, 5", "46, 2", "5, 60")},
    };
    for (const auto& [what, act, expected] : rows) {
        SCOPED_TRACE(what);
        act();
        EXPECT_EQ(lines(), expected) << editor_->said();
        editor_->undo();
        EXPECT_EQ(text_of(editor_->history().current()), original_);
    }
    // Too few selected: said, nothing changed.
    editor_->select({0});
    editor_->align(Edge::left, AlignTo::first_selected);
    EXPECT_NE(editor_->said().find("two gauges or more"), std::string::npos);
    editor_->distribute(true, Spacing::fixed_gap, 4);
    EXPECT_NE(editor_->said().find("two gauges or more"), std::string::npos);
    EXPECT_FALSE(editor_->unsaved());
}

// A corner dragged with Shift keeps the gauge's proportions; the gauges a
// designer may add are those of the gauges folder's modules, by name.
TEST_F(Editor, ProportionsKeptAndTheGaugesToAdd) {
    // The first button's bottom-right corner, at pixels 84,56: 37 units
    // wider at most, as tall in proportion.
    editor_->press(84, 56, false);
    editor_->drag_to(84 + 2 * 37, 56 + 4, true);
    editor_->release();
    EXPECT_EQ(session_->window()->gauges[0].placement(), (GaugePlacement{5, 5, 74, 46}))
        << editor_->said();
    auto modules = editor_->available();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].module, "climbtape");
    EXPECT_EQ(modules[0].gauges, (std::vector<std::string>{"climbtape"}));
    EXPECT_EQ(modules[1].module, "holdlamp");
    EXPECT_EQ(modules[1].gauges, (std::vector<std::string>{"Tarvo Fly Holding"}));
}

// What is being placed is linted as it is placed: a gauge dragged over
// another, or partly off the background, is a finding at once.
TEST_F(Editor, TheLintOfWhatIsPlacedIsShownWhileItIsPlaced) {
    editor_->press(20, 130, false); // the second button
    editor_->drag_to(20, 30);       // over the first
    auto findings = editor_->findings();
    ASSERT_FALSE(findings.empty());
    EXPECT_NE(findings[0].find("overlaps holdlamp!Tarvo Fly Holding of line 6"), std::string::npos)
        << findings[0];
    editor_->drag_to(190, 130); // past the right edge
    findings = editor_->findings();
    ASSERT_FALSE(findings.empty());
    EXPECT_NE(findings[0].find("past its right edge"), std::string::npos) << findings[0];
    editor_->cancel_drag();
    EXPECT_TRUE(editor_->findings().empty());
    EXPECT_FALSE(editor_->unsaved());
}

// A file edited by hand while the session's edits wait keeps the hand
// edit through any number of saves, where the two touch different lines;
// where they touch the same, the save is refused and says which lines.
TEST_F(Editor, AHandEditMadeMeanwhileIsNeverLost) {
    drag(20, 20, 40, 30); // the first button to 15,10
    std::string hand = original_;
    hand.replace(hand.find("80, 2"), 5, "82, 4");
    hand += "// a note of the designer's\r\n";
    test::write_file("editor/panel.cfg", hand);
    bool backup_written = false;
    for (int save = 0; save < 3; ++save) {
        editor_->save(backup_written);
        std::string now = test::read_file(dir_ + "/panel.cfg");
        EXPECT_NE(now.find("climbtape, 82, 4"), std::string::npos) << editor_->said();
        EXPECT_NE(now.find("Holding, 15, 10"), std::string::npos);
        EXPECT_NE(now.find("a note of the designer's"), std::string::npos);
    }
    EXPECT_EQ(session_->gauges()[1]->x, 164) << "the window shows the hand edit";
    editor_->undo(); // the move undone, the hand edit kept
    editor_->save(backup_written);
    std::string undone = hand;
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg"), undone);

    drag(20, 20, 40, 30);
    std::string clash = undone;
    clash.replace(clash.find("Holding, 5, 5"), 13, "Holding, 6, 6");
    test::write_file("editor/panel.cfg", clash);
    editor_->save(backup_written);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg"), clash);
    EXPECT_NE(editor_->said().find("not saved"), std::string::npos) << editor_->said();
    EXPECT_NE(editor_->said().find("line 6 "), std::string::npos) << editor_->said();
    EXPECT_TRUE(editor_->unsaved());
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak"), original_);
}

// A reload (run --watch) after a change on disk to a line that holds an
// unsaved edit: the edit and its undo history stay, the clash is named, and
// each clash is settled in turn, the designer's kept or the file's taken;
// the changes elsewhere on disk come in either way.
TEST_F(Editor, AReloadKeepsAnUnsavedEditThatTheDiskClashesWith) {
    for (bool keep_ours : {true, false}) {
        SetUp();
        drag(20, 20, 40, 30);  // the first button to 15,10
        drag(164, 8, 168, 10); // the tape to 82,3
        std::string history = editor_->history().to_text(1 << 20);
        std::string disk = original_;
        disk.replace(disk.find("Holding, 5, 5"), 13, "Holding, 6, 6");
        disk.replace(disk.find("Holding, 5, 60"), 14, "Holding, 5, 61");
        test::write_file("editor/panel.cfg", disk);
        editor_.reset();
        host::PanelSource source;
        source.config = dir_ + "/panel.cfg";
        source.gauges_dir = dir_ + "/Gauges";
        source.window = 0;
        session_ = std::make_unique<host::PanelSession>(source, world_,
                                                        host::PanelSession::Toggles::learned_later);
        auto followed = host::EditHistory::from_text(history, session_->config().bytes);
        ASSERT_TRUE(followed);
        editor_ = std::make_unique<host::PanelEditor>(*session_, std::move(followed));
        ASSERT_EQ(editor_->clashes().size(), 1u);
        EXPECT_NE(editor_->said().find("line 6 of the file on disk"), std::string::npos)
            << editor_->said();
        EXPECT_NE(lines().find("Holding, 15, 10"), std::string::npos) << "the edit shown";
        EXPECT_EQ(editor_->history().undo_steps(), 2u);
        bool backup_written = false;
        EXPECT_FALSE(editor_->save(backup_written)) << "no save before the clash is settled";
        editor_->settle_clash(keep_ours);
        EXPECT_TRUE(editor_->clashes().empty());
        EXPECT_NE(lines().find(keep_ours ? "Holding, 15, 10" : "Holding, 6, 6"), std::string::npos)
            << lines();
        EXPECT_NE(lines().find("Holding, 5, 61"), std::string::npos) << "the disk's other change";
        EXPECT_NE(lines().find("climbtape, 82, 3"), std::string::npos) << "the other edit";
        EXPECT_TRUE(editor_->save(backup_written)) << editor_->said();
        EXPECT_EQ(test::read_file(dir_ + "/panel.cfg"), text_of(editor_->history().current()));
    }
}

// A backup never goes over anything of the user's: a panel.cfg.bak that is
// there (a file, a read-only one, a folder) stays, and the backup takes the
// next free name. A read-only file is refused, the file as it was and the
// edits waiting.
TEST_F(Editor, ABackupKeepsWhatIsThereAndAReadOnlyFileIsRefused) {
    drag(20, 20, 40, 30);
    bool backup_written = false;
    std::filesystem::create_directory(dir_ + "/panel.cfg.bak");
    test::write_file("editor/panel.cfg.bak-2", "the user's own");
    editor_->save(backup_written);
    EXPECT_NE(editor_->said().find("panel.cfg.bak-3"), std::string::npos) << editor_->said();
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak-3"), original_);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak-2"), "the user's own");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/panel.cfg.bak"));
    EXPECT_FALSE(editor_->unsaved());
    std::string saved = test::read_file(dir_ + "/panel.cfg");
    drag(40, 30, 20, 20);
    std::filesystem::permissions(dir_ + "/panel.cfg", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read);
    EXPECT_FALSE(editor_->save(backup_written));
    EXPECT_NE(editor_->said().find("read-only"), std::string::npos) << editor_->said();
    std::filesystem::permissions(dir_ + "/panel.cfg", std::filesystem::perms::owner_all);
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg"), saved);
    EXPECT_TRUE(editor_->unsaved());
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// A backup begun ahead of the save is the one the save puts in place when it
// holds the bytes the backup must; one of other bytes (the file changed
// before it was begun) is taken away and the right one written; one whose
// part goes at once is never made again by the program that copies its
// permissions.
TEST_F(Editor, ABackupBegunAheadIsTakenOnlyWithTheRightBytes) {
    auto parts = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            n += entry.path().string().find(".part") != std::string::npos;
        return n;
    };
    std::string cfg = dir_ + "/panel.cfg";
    host::begin_backup(cfg, host::largest_panel_config);
    EXPECT_EQ(parts(), 1);
    drag(20, 20, 40, 30);
    bool backup_written = false;
    ASSERT_TRUE(editor_->save(backup_written)) << editor_->said();
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak"), original_);
    EXPECT_EQ(parts(), 0);

    std::string saved = test::read_file(cfg);
    test::write_file("editor/panel.cfg", saved + "// the designer's note\r\n");
    host::begin_backup(cfg, host::largest_panel_config); // of bytes the save did not read
    test::write_file("editor/panel.cfg", saved);
    drag(40, 30, 20, 20);
    backup_written = false;
    ASSERT_TRUE(editor_->save(backup_written)) << editor_->said();
    EXPECT_EQ(test::read_file(dir_ + "/panel.cfg.bak-2"), original_); // the file as first read
    EXPECT_EQ(parts(), 0);

    host::begin_backup(cfg, host::largest_panel_config);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        if (entry.path().string().find(".part") != std::string::npos)
            std::filesystem::remove(entry.path());
    host::discard_backup_ahead(); // waits for the copy of permissions
    EXPECT_EQ(parts(), 0);
}

// The file's lines but the gauge lines of [Window00], as the reader splits
// them.
std::vector<std::string> untouched_lines(const host::Bytes& bytes) {
    std::vector<std::string> lines;
    std::string text = text_of(bytes), line;
    bool in_window = false;
    auto done = [&] {
        std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!trimmed.empty() && trimmed[0] == '[')
            in_window = trimmed == "[Window00]";
        if (!(in_window && trimmed.rfind("gauge", 0) == 0))
            lines.push_back(line);
        line.clear();
    };
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (; at < text.size(); ++at) {
        if (text[at] == '\r' || text[at] == '\n') {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
            done();
        } else {
            line += text[at];
        }
    }
    if (!line.empty())
        done();
    return lines;
}

// Random files and random edits: every edit gives back exactly the lines
// it meant, every line it did not touch stays byte for byte, and undo and
// redo give back the very bytes they should.
TEST(PanelConfigEdit, ASeededRunOfRandomEditsKeepsEveryOtherByte) {
    std::mt19937 random(28);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* ends[] = {"\r\n", "\n", "\r"};
    const char* blanks[] = {"", " ", "\t", "  "};
    const char* comments[] = {"", " // a, b", " ; c,d", "\t; x"};
    const std::pair<const char*, const char*> gauges[] = {
        {"holdlamp", "Tarvo Fly Holding"}, {"climbtape", "climbtape"}, {"other", "a gauge"}};
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        struct Line {
            std::string module, gauge;
            GaugePlacement place;
            int number;
        };
        std::vector<Line> model;
        std::vector<std::string> kept; // the lines no edit may touch
        std::string text = pick(2) ? "\xEF\xBB\xBF" : "";
        std::string previous_end = "\n";
        auto add_line = [&](const std::string& line, bool touchable) {
            std::string end = ends[pick(3)];
            if (line.empty() && previous_end == "\r" && end == "\n")
                end = "\r"; // CR then LF would be one line end
            text += line + end;
            previous_end = end;
            if (!touchable)
                kept.push_back(line);
        };
        add_line("; head, er", false);
        add_line("[Window00]", false);
        add_line("size_mm=640", false);
        int count = pick(6);
        for (int i = 0; i < count; ++i) {
            auto [module, gauge] = gauges[pick(3)];
            Line l{module, gauge, {pick(500) - 50, pick(300), {}, {}}, i};
            if (pick(3) == 0)
                l.place.width = 1 + pick(90);
            if (l.place.width && pick(2))
                l.place.height = 1 + pick(90);
            std::string b = blanks[pick(4)];
            std::string line = b + "gauge0" + std::to_string(i) + b + "=" + b + module + "!" +
                               gauge + "," + b + std::to_string(l.place.x) + b + "," +
                               std::to_string(l.place.y) + b;
            if (l.place.width)
                line += "," + std::to_string(*l.place.width);
            if (l.place.height)
                line += "," + b + std::to_string(*l.place.height);
            model.push_back(l);
            add_line(line + comments[pick(4)], true);
            if (pick(4) == 0)
                add_line(pick(2) ? "" : "// between, lines", false);
        }
        add_line("[Window01]", false);
        add_line("gauge00=holdlamp!Tarvo Fly Holding, 1, 2 ; not this window's", false);
        if (pick(2)) // no line end at the end
            text.resize(text.size() - previous_end.size());

        host::Bytes bytes(text.begin(), text.end());
        host::EditHistory history(bytes);
        std::vector<host::Bytes> versions = {bytes};
        for (int step = 0; step < 8; ++step) {
            PanelConfig config = host::parse_panel_config("panel.cfg", history.current());
            const host::PanelWindow& w = config.windows[0];
            ASSERT_TRUE(w.malformed.empty()) << w.malformed[0] << "\n" << text;
            ASSERT_EQ(w.gauges.size(), model.size()) << text_of(history.current());
            for (size_t i = 0; i < model.size(); ++i) {
                EXPECT_EQ(w.gauges[i].module, model[i].module);
                EXPECT_EQ(w.gauges[i].placement(), model[i].place) << i;
                EXPECT_EQ(w.gauges[i].number, model[i].number) << i;
            }
            // The untouchable lines, in order, each a line still (a lone CR
            // before a removed line may take its LF: no two lines become one).
            EXPECT_EQ(untouched_lines(history.current()), kept)
                << ::testing::PrintToString(text_of(history.current()));
            std::vector<EditedLine> lines = host::lines_of_window(w);
            int kind = model.empty() ? 2 : pick(4);
            if (kind == 0) { // move or size one
                size_t i = size_t(pick(int(model.size())));
                GaugePlacement p{pick(600) - 100, pick(400), {}, {}};
                if (pick(2))
                    p.width = 1 + pick(99),
                    p.height = pick(2) ? std::optional(1 + pick(99)) : std::nullopt;
                lines[i].place = model[i].place = p;
            } else if (kind == 1) { // remove one
                size_t i = size_t(pick(int(model.size())));
                int number = model[i].number;
                lines.erase(lines.begin() + long(i));
                model.erase(model.begin() + long(i));
                for (size_t j = i; j < model.size(); ++j)
                    model[j].number = number++;
            } else if (kind == 2) { // add one
                int highest = -1;
                for (const Line& l : model)
                    highest = std::max(highest, l.number);
                Line l{
                    "holdlamp", "Tarvo Fly Holding", {pick(300), pick(300), {}, {}}, highest + 1};
                lines.push_back({{}, l.module, l.gauge, l.place, ""});
                model.push_back(l);
            } else { // undo and redo
                if (versions.size() > 1) {
                    ASSERT_TRUE(history.undo());
                    EXPECT_EQ(history.current(), versions[versions.size() - 2]);
                    ASSERT_TRUE(history.redo());
                    EXPECT_EQ(history.current(), versions.back());
                }
                continue;
            }
            history.record(host::with_window_lines(config, w, lines));
            versions.push_back(history.current());
        }
    }
}

} // namespace

// Random files and random edits of windows' own settings and titles: each
// leaves the settings and titles the edits asked for, a comment after a
// value where it was, and every gauge line and every other window's bytes
// as they were.
TEST(PanelConfigEdit, ASeededRunOfSettingEditsKeepsEveryOtherByte) {
    std::mt19937 random(41);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* ends[] = {"\r\n", "\n", "\r"};
    const char* keys[] = {"file", "size_mm", "position", "visible", "ident"};
    const char* values[][2] = {
        {"bg.bmp", "radio.bmp"}, {"640", "320,240"}, {"0", "7"}, {"0", "1"}, {"MAIN", "41"}};
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::string end = ends[pick(3)];
        std::map<int, std::map<std::string, std::string>> settings;
        std::map<int, std::string> titles;
        std::string text = pick(2) ? "\xEF\xBB\xBF" : "";
        if (pick(2)) {
            text += "[Window Titles]" + end + "Window00=Main" + end;
            titles[0] = "Main";
        }
        for (int w = 0; w < 2; ++w) {
            text += "[Window0" + std::to_string(w) + "]" + end;
            for (int k = 0; k < 5; ++k)
                if (pick(2)) {
                    std::string key = keys[k], value = values[k][pick(2)];
                    settings[w][key] = value;
                    text += std::string(key) + "=" + value + (pick(3) ? "" : " ; a note") + end;
                }
            text += "gauge00=holdlamp!Tarvo Fly Holding, " + std::to_string(w) + ", 2" + end;
        }
        if (pick(2))
            text.resize(text.size() - end.size());
        host::Bytes bytes(text.begin(), text.end());
        for (int step = 0; step < 6; ++step) {
            PanelConfig config = host::parse_panel_config("panel.cfg", bytes);
            int w = pick(2);
            const host::PanelWindow& window = *config.window_numbered(w);
            std::string other = text_of(config.bytes, config.window_numbered(1 - w)->bytes);
            int k = pick(5);
            std::string key = keys[k];
            switch (pick(4)) {
            case 0:
            case 1: {
                std::string value = values[k][pick(2)];
                bytes = host::with_window_setting(config, window, key, value);
                settings[w][key] = value;
                break;
            }
            case 2:
                bytes = host::with_window_setting(config, window, key, std::nullopt);
                settings[w].erase(key);
                break;
            default:
                if (pick(2)) {
                    bytes = host::with_window_title(config, w, "Title " + std::to_string(step));
                    titles[w] = "Title " + std::to_string(step);
                } else {
                    bytes = host::with_window_title(config, w, std::nullopt);
                    titles.erase(w);
                }
            }
            PanelConfig after = host::parse_panel_config("panel.cfg", bytes);
            ASSERT_EQ(after.windows.size(), 2u) << text_of(bytes);
            for (int n = 0; n < 2; ++n) {
                const host::PanelWindow& now = *after.window_numbered(n);
                ASSERT_TRUE(now.malformed.empty()) << now.malformed[0] << "\n" << text_of(bytes);
                std::map<std::string, std::string> seen;
                for (const host::WindowSetting& s : now.settings)
                    seen[s.key] = s.value;
                EXPECT_EQ(seen, settings[n]) << text_of(bytes);
                ASSERT_EQ(now.gauges.size(), 1u) << text_of(bytes);
                EXPECT_EQ(now.gauges[0].x, n);
            }
            EXPECT_EQ(text_of(bytes, after.window_numbered(1 - w)->bytes), other) << text_of(bytes);
            std::map<int, std::string> titled;
            for (const host::WindowTitle& t : after.titles)
                titled[t.window] = t.title;
            EXPECT_EQ(titled, titles) << text_of(bytes);
        }
    }
}
