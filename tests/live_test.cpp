// panelhost run without its window: the live view's input and faults, the
// world kept across reloads, the file watch; the window itself is tested
// under an X server (run_test.py).
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/file_watch.h"
#include "drawing/overlays.h"
#include "gauge_test_support.h"
#include "live/live_view.h"
#include "live/window_layout.h"
#include "live/world_state.h"

using host::LiveOptions;
using host::LiveSource;
using host::LiveView;
using host::SimulatedWorld;

namespace {

LiveSource module_source(const std::string& module) {
    LiveSource source;
    source.module = module;
    return source;
}

// Window 0 of DIR/panel.cfg, its gauges in DIR/Gauges.
LiveSource panel_source(const std::string& dir) {
    LiveSource source;
    source.config = dir + "/panel.cfg";
    source.window = 0;
    source.gauges_dir = dir + "/Gauges";
    return source;
}

TEST(LiveView, TheMouseAndTheKeysReachTheGaugeAndTheWorld) {
    SimulatedWorld world;
    LiveView view(module_source(GAUGE_HOLDLAMP), world, LiveOptions{}, false);
    view.frame();
    // The button's area is 1,1 35 x 21 of its picture, 8 x 8 pixels each.
    EXPECT_EQ(view.cursor_at(8, 8), 5);
    EXPECT_EQ(view.cursor_at(36 * 8 - 1, 22 * 8 - 1), 5);
    EXPECT_EQ(view.cursor_at(7, 7), std::nullopt);
    EXPECT_EQ(view.cursor_at(37 * 8, 0), std::nullopt);

    auto status = [&] { return world.named.value(host::holding_status_name); };
    EXPECT_EQ(status(), std::nullopt);
    auto key = [&](int vk) { EXPECT_TRUE(view.key(vk, false, false)) << vk; };
    key('A'); // absent -> possible
    EXPECT_EQ(status(), 1u);
    EXPECT_EQ(world.named.value(host::holding_possible_name), 1u);
    EXPECT_EQ(world.named.value(host::holding_toggle_name), 0u);
    view.click(100, 80); // a toggle request, which the add-on takes between frames
    EXPECT_EQ(world.named.value(host::holding_toggle_name), 1u);
    view.frame();
    EXPECT_EQ(status(), 3u);
    key('T');
    view.click(100, 80);
    view.frame();
    EXPECT_EQ(status(), 3u) << "an add-on that takes no request left the status as it was";
    key('A'); // active -> absent
    EXPECT_FALSE(world.named.published(host::holding_status_name));

    key(VK_PRIOR);
    key(VK_DOWN);
    key(VK_DOWN);
    view.wheel(-1, false, false, 8, 8);
    EXPECT_EQ(world.vertical_speed, 700.0);
    key('0');
    EXPECT_EQ(world.vertical_speed, 0.0);
    for (int i = 0; i < 200; ++i)
        key(VK_PRIOR);
    EXPECT_LE(world.vertical_speed, 99999.0);
}

// The strip names the named variables the gauge looks up, with their
// values; V sets one (its key's character is not typed), , and . step it.
TEST(LiveView, TheNamedVariablesAGaugeUsesAreShownAndSetLive) {
    SimulatedWorld world;
    LiveView view(module_source(GAUGE_HOLDLAMP), world, LiveOptions{}, false);
    view.frame();
    auto strip = [&] {
        std::string text;
        for (const auto& row : view.strip())
            text += row.text + " "; // a row ends where a wrapped text had a space
        return text;
    };
    EXPECT_NE(strip().find("named variables: TARVELLO_FLY_HOLDING absent (, and . step it)"),
              std::string::npos)
        << strip();
    auto type = [&](const std::string& text) {
        for (char c : text)
            view.type(c);
    };
    EXPECT_TRUE(view.key('V', false, false));
    type("vTARVELLO_FLY_HOLDING=1");
    EXPECT_NE(strip().find("NAME=VALUE (a number, 0x for hexadecimal), Enter: "
                           "TARVELLO_FLY_HOLDING=1_"),
              std::string::npos)
        << strip();
    view.key(VK_RETURN, false, false);
    EXPECT_EQ(world.named.value(host::holding_status_name), 1u);
    view.key(VK_OEM_PERIOD, false, false);
    view.key(VK_OEM_PERIOD, false, false);
    view.frame();
    EXPECT_EQ(world.named.value(host::holding_status_name), 3u);
    EXPECT_EQ(view.said(), "TARVELLO_FLY_HOLDING = 3");
    EXPECT_NE(strip().find("TARVELLO_FLY_HOLDING 3 (, and . step it)"), std::string::npos)
        << strip();
    view.key(VK_OEM_COMMA, false, false);
    EXPECT_EQ(world.named.value(host::holding_status_name), 2u);
    // A name of the entry's own, and an entry that is no NAME=VALUE.
    view.key('V', false, false);
    type("vFLAPS_INDEX=0x4");
    view.key(VK_RETURN, false, false);
    EXPECT_EQ(world.named.value("FLAPS_INDEX"), 4u);
    view.key('V', false, false);
    type("vFLAPS_INDEX");
    view.key(VK_RETURN, false, false);
    EXPECT_EQ(view.said(), "the named variable: 'FLAPS_INDEX' is not NAME=VALUE");
}

TEST(LiveView, AModuleThatFailsIsShownWhenWatchedAndThrownOtherwise) {
    std::string junk = test::write_file("junk.gau", "not a module");
    SimulatedWorld world;
    EXPECT_THROW(LiveView(module_source(junk), world, LiveOptions{}, false), host::HostError);
    LiveView shown(module_source(junk), world, LiveOptions{}, true);
    EXPECT_NE(shown.fault().find("not a Windows PE file"), std::string::npos) << shown.fault();
    EXPECT_EQ(shown.fault_code(), 2);
    shown.frame(); // and it goes on, drawing the fault
    shown.click(10, 10);

    LiveView crashing(module_source(FIXTURE_CRASH), world, LiveOptions{}, true);
    crashing.frame();
    EXPECT_NE(crashing.fault().find("gauge_update crashed"), std::string::npos) << crashing.fault();
    EXPECT_EQ(crashing.fault_code(), 1);
}

// The view fits the screen it opens on, zooms in and out (below 1 too),
// and scrolls a panel larger than the screen, the status strip below it.
TEST(LiveView, TheViewFitsTheScreenZoomsAndScrolls) {
    std::string dir = test::panel_folder("live_big", {GAUGE_HOLDLAMP});
    host::Frame background(1600, 1150, host::Rgb{0, 0, 0});
    for (int y = 0; y < background.height; ++y)
        for (int x = 0; x < background.width; ++x)
            background.set(x, y, host::Rgb{uint8_t(x), uint8_t(y), uint8_t(x / 256 + y / 256 * 8)});
    host::write_png(background, dir + "/big.png");
    std::ofstream(dir + "/panel.cfg") << "[Window00]\nfile=big.png\n"
                                         "gauge00=holdlamp!Tarvo Fly Holding, 1500, 900\n";
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.screen = {1920, 1200};
    LiveView view(source, world, options, false);
    auto shown = [&](int x, int y) {
        uint32_t p = view.pixels()[size_t(y) * view.width() + x];
        return host::Rgb{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    };
    // 2x would not fit, nor 1x with the strip (a few rows): 1/2 does.
    EXPECT_EQ(view.zoom_words(), "1/2");
    EXPECT_LE(view.width(), 1920);
    EXPECT_LE(view.height(), 1200);
    EXPECT_EQ(shown(100, 50), background.at(200, 100));
    EXPECT_EQ(view.scroll_range(), (std::pair{0, 0}));

    view.zoom(2); // 1x, then 2x: 3200 x 2000, larger than the screen
    EXPECT_EQ(view.zoom_words(), "2x");
    EXPECT_LE(view.width(), 1920);
    EXPECT_LE(view.height(), 1200);
    auto [range_x, range_y] = view.scroll_range();
    EXPECT_GT(range_x, 0);
    EXPECT_GT(range_y, 0);
    view.scroll(-100000, -100000);
    EXPECT_EQ(view.scroll(), (std::pair{0, 0}));
    view.scroll(301, 151);
    EXPECT_EQ(shown(0, 0), background.at(150, 75));
    EXPECT_EQ(shown(9, 9), background.at(155, 80));
    view.scroll(100000, 100000);
    EXPECT_EQ(view.scroll(), (std::pair{range_x, range_y}));
    for (int i = 0; i < 20; ++i)
        view.zoom(-1);
    EXPECT_EQ(view.zoom_words(), "1/4");
    EXPECT_EQ(shown(10, 20), background.at(40, 80));
}

// The click areas are shown by a key, and the strip says what lies under
// the pointer: where, in pixels and size_mm units, and which line and area.
TEST(LiveView, ClickAreasAndWhatLiesUnderThePointerAreShown) {
    std::string dir = test::panel_folder("live_pointer", {GAUGE_HOLDLAMP});
    std::ofstream(dir + "/panel.cfg") << "[Window00]\nsize_mm=100,50\n"
                                         "gauge00=holdlamp!Tarvo Fly Holding, 0, 0\n";
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 2;
    LiveView view(source, world, options, false);
    auto colour_at = [&](int x, int y) { return view.pixels()[size_t(y) * view.width() + x]; };
    constexpr uint32_t red = uint32_t(host::click_area_colour.r) << 16 |
                             uint32_t(host::click_area_colour.g) << 8 | host::click_area_colour.b;
    EXPECT_NE(colour_at(2, 2), red);
    view.key('C', false, false);
    view.frame();
    EXPECT_EQ(colour_at(2, 2), red); // the button's area, 1,1 35 x 21 of its picture, at 2x
    EXPECT_NE(colour_at(20, 20), red);
    view.pointer_at(20, 20);
    EXPECT_EQ(view.pointer_words(), "pointer at 10,10 pixels, 10.0,10.0 in size_mm units; line 3 "
                                    "holdlamp!Tarvo Fly Holding, its click area at 1,1, 35 x 21, "
                                    "cursor 5 (hand)");
    view.pointer_at(150, 80);
    EXPECT_EQ(view.pointer_words(), "pointer at 75,40 pixels, 75.0,40.0 in size_mm units");
}

// Place mode through the view: points of the view mapped to the panel at
// its zoom, a corner dragged in many small motions resized by the pointer's
// travel, a key's nudge, the save; and after a reload (the view state and
// the edit history handed over) the zoom, the mode and the undo are kept.
TEST(LiveView, PlaceModeMapsThePointerAndSurvivesAReload) {
    std::string dir = test::panel_folder("live_place", {GAUGE_HOLDLAMP, GAUGE_CLIMBTAPE});
    const std::string cfg = "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nsize_mm=100,80\r\n"
                            "gauge00=holdlamp!Tarvo Fly Holding, 10, 4\r\n"
                            "gauge01=climbtape!climbtape, 80, 2\r\n";
    test::write_file("live_place/panel.cfg", cfg);
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 2; // 2 view pixels a panel pixel, 1 panel pixel a unit
    auto view = std::make_unique<LiveView>(source, world, options, false);
    EXPECT_TRUE(view->key('E', false, false));
    ASSERT_TRUE(view->placing());
    // The button's bottom-right corner (37 x 23 from 10,4) by 30 view
    // pixels across in ten motions: 15 units wider.
    int x = 2 * 47, y = 2 * 27;
    view->press(x, y);
    for (int i = 1; i <= 10; ++i)
        view->drag_to(x + 3 * i, y);
    view->release();
    view->key(VK_RIGHT, true, false); // 10 units
    view->key(VK_DOWN, false, false);
    EXPECT_TRUE(view->unsaved());
    EXPECT_FALSE(view->may_close());
    EXPECT_TRUE(view->may_close());
    view->key('S', false, false);
    const std::string saved = "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nsize_mm=100,80\r\n"
                              "gauge00=holdlamp!Tarvo Fly Holding, 20, 5, 52, 23\r\n"
                              "gauge01=climbtape!climbtape, 80, 2\r\n";
    EXPECT_EQ(test::read_file(dir + "/panel.cfg"), saved) << view->said();
    EXPECT_EQ(test::read_file(dir + "/panel.cfg.bak"), cfg);
    EXPECT_FALSE(view->unsaved());
    view->zoom(1); // 3x

    // A reload: the next worker's view, from what this one leaves.
    options.view = view->view_state();
    options.edit_history = view->edit_history();
    view.reset();
    SimulatedWorld next_world;
    LiveView reloaded(source, next_world, options, false);
    EXPECT_EQ(reloaded.zoom_words(), "3x");
    EXPECT_TRUE(reloaded.placing());
    EXPECT_TRUE(reloaded.key('U', false, false)); // the nudge down
    EXPECT_TRUE(reloaded.key('U', false, false)); // the nudge across
    EXPECT_TRUE(reloaded.key('U', false, false)); // the resize
    EXPECT_TRUE(reloaded.unsaved());
    reloaded.key('S', false, false);
    EXPECT_EQ(test::read_file(dir + "/panel.cfg"), cfg) << reloaded.said();
    EXPECT_EQ(test::read_file(dir + "/panel.cfg.bak"), cfg) << "one backup a run, written once";
}

// Habits of every editor: the view keeps its height whatever is selected;
// the add palette filters as a name is typed; Esc never ends a run with
// unsaved edits; Alt while dragging snaps to nothing.
TEST(LiveView, PlaceModeKeepsItsHeightAndItsEditsAndSnapsOnlyWhenAsked) {
    std::string dir = test::panel_folder("live_habits", {GAUGE_HOLDLAMP, GAUGE_CLIMBTAPE});
    std::string cfg = "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nsize_mm=300,200\r\n";
    for (int i = 0; i < 6; ++i)
        cfg += "gauge0" + std::to_string(i) + "=holdlamp!Tarvo Fly Holding, " +
               std::to_string(5 + 45 * i) + ", 10\r\n";
    test::write_file("live_habits/panel.cfg", cfg);
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 2;
    LiveView view(source, world, options, false);
    view.key('E', false, false);
    int height = view.height();
    view.press(2 * 10, 2 * 15);
    view.release();
    EXPECT_NE(view.said().find("gauge00 (line 5)"), std::string::npos) << view.said();
    EXPECT_EQ(view.height(), height);
    view.key('A', false, true); // all six, each said
    EXPECT_EQ(view.height(), height);
    EXPECT_EQ(view.editor()->selection().size(), 6u);

    // Type-ahead, in the rows of the selection and the keys: the first
    // name's picture beside the palette, the tape's
    // run for the asking (no line shows it) at its own 5 x 60, the
    // button's its lines' own at twice its 37 x 23; "tape" leaves the tape
    // alone, and Enter adds it.
    auto palette_picture = [&] {
        std::pair<int, int> size{0, 0};
        for (const host::StripRow& row : view.strip())
            if (row.picture)
                size = {row.picture->width, row.picture->height};
        return size;
    };
    view.frame(); // the button's lines drawn, and its named variable shown
    height = view.height();
    view.key('I', false, false);
    EXPECT_EQ(palette_picture(), std::pair(5, 60));
    EXPECT_EQ(view.height(), height) << "the palette takes the selection's rows";
    for (char c : std::string("hold"))
        view.type(c);
    EXPECT_EQ(palette_picture(), std::pair(74, 46));
    for (int i = 0; i < 4; ++i)
        view.key(VK_BACK, false, false);
    for (char c : std::string("tape"))
        view.type(c);
    EXPECT_EQ(palette_picture(), std::pair(5, 60));
    view.key(VK_RETURN, false, false);
    EXPECT_NE(view.said().find("added climbtape!climbtape"), std::string::npos) << view.said();

    // L: a line of the window, picked by a part of its name.
    view.key('L', false, false);
    for (char c : std::string("gauge06"))
        view.type(c);
    view.key(VK_RETURN, false, false);
    EXPECT_EQ(view.editor()->selection(), (std::set<size_t>{6})) << view.said();
    EXPECT_NE(view.said().find("gauge06 (line 11) climbtape!climbtape"), std::string::npos)
        << view.said();

    // Esc: the drag, the selection, then never the run while edits wait.
    view.key(VK_ESCAPE, false, false);
    view.key(VK_ESCAPE, false, false);
    EXPECT_FALSE(view.take_close_request());
    EXPECT_NE(view.said().find("unsaved edits"), std::string::npos) << view.said();

    // With the grid shown, a drag of 3 units comes to rest on it; with Alt
    // it moves the 3 units.
    view.key('U', false, false); // the tape goes
    view.key('G', false, false);
    view.press(2 * 10, 2 * 15);
    view.release();
    for (bool alt : {false, true}) {
        view.press(2 * 10, 2 * 15);
        view.drag_to(2 * 13, 2 * 15, false, alt);
        view.release();
        int x = view.panel()->window()->gauges[0].x;
        EXPECT_EQ(x, alt ? 8 : 10) << "alt " << alt << ": " << view.said();
        view.key('U', false, false);
    }

    // The window's own settings, each an undoable step; one edit does not
    // write is said, and nothing changes.
    auto setting = [&](const std::string& text) {
        view.key('O', false, false);
        for (char c : text)
            view.type(c);
        view.key(VK_RETURN, false, false);
    };
    setting("size_mm=150,100");
    setting("title=Main Panel");
    setting("colour=1");
    EXPECT_NE(view.said().find("not done"), std::string::npos) << view.said();
    const host::PanelWindow& w = *view.panel()->window();
    EXPECT_EQ(w.size_mm_width, 150);
    EXPECT_EQ(view.panel()->config().titles.at(0).title, "Main Panel");
    view.key('U', false, false);
    view.key('U', false, false);
    EXPECT_EQ(view.panel()->window()->size_mm_width, 300);
}

// The whole panel in one run: Tab asks for the next window, which the
// window shows with the edits and the view carried over (as LiveWindow
// does, the last view gone first); a gauge copied in one window pastes in
// the other, and one save writes both windows' edits.
TEST(LiveView, TabShowsTheNextWindowAndCopiesPasteAcrossWindows) {
    std::string dir = test::panel_folder("live_windows", {GAUGE_HOLDLAMP});
    const std::string cfg = "[Window00]\r\nsize_mm=200,100\r\n"
                            "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n"
                            "[Window01]\r\nsize_mm=100,100\r\nident=41\r\n"
                            "gauge00=holdlamp!Tarvo Fly Holding, 50, 50\r\n";
    test::write_file("live_windows/panel.cfg", cfg);
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 2;
    auto view = std::make_unique<LiveView>(source, world, options, false);
    int alone = view->viewport_width();
    view->key('E', false, false);
    // Place mode shows the file's other window beside this one, and a press
    // on it asks to edit it.
    EXPECT_GT(view->viewport_width(), alone);
    view->press(2 * (view->panel()->width() + 30), 2 * 10);
    EXPECT_EQ(view->take_window_switch(), 1);
    view->press(2 * 20, 2 * 20);
    view->release();
    view->key('C', false, true);       // copied
    view->key(VK_RIGHT, false, false); // and nudged, in window 0
    EXPECT_FALSE(view->take_window_switch());
    view->key(VK_TAB, false, false);
    ASSERT_EQ(view->take_window_switch(), 1);

    options.view = view->view_state();
    options.edit_history = view->edit_history();
    view.reset();
    source.window = 1;
    LiveView other(source, world, options, false);
    EXPECT_TRUE(other.placing());
    EXPECT_TRUE(other.unsaved()) << "window 0's nudge waits to be saved";
    other.key('V', false, true);
    EXPECT_NE(other.said().find("pasted 1 gauge"), std::string::npos) << other.said();
    other.key('S', false, false);
    EXPECT_EQ(test::read_file(dir + "/panel.cfg"), "[Window00]\r\nsize_mm=200,100\r\n"
                                                   "gauge00=holdlamp!Tarvo Fly Holding, 11, 10\r\n"
                                                   "[Window01]\r\nsize_mm=100,100\r\nident=41\r\n"
                                                   "gauge00=holdlamp!Tarvo Fly Holding, 50, 50\r\n"
                                                   "gauge01=holdlamp!Tarvo Fly Holding, 10, 10\r\n")
        << other.said();
    other.key(VK_TAB, true, false);
    EXPECT_EQ(other.take_window_switch(), 0);
}

// The file's windows together as the simulator's screen has them.
TEST(WindowLayout, EachWindowLiesWhereItsSectionPutsIt) {
    using host::WindowPicture;
    struct Case {
        const char* what;
        std::vector<WindowPicture> windows;
        std::vector<std::pair<int, int>> at;
        std::pair<int, int> size;
    };
    const Case cases[] = {
        {"none placed: side by side",
         {{200, 100, {}}, {100, 50, {}}},
         {{0, 0}, {204, 0}},
         {304, 100}},
        {"bottom centre under top centre, centred",
         {{200, 100, 7}, {100, 50, 1}},
         {{0, 54}, {50, 0}},
         {200, 154}},
        {"top right beside top left", {{100, 50, 0}, {60, 40, 2}}, {{0, 0}, {104, 0}}, {164, 50}},
        {"middle right: centred in its row",
         {{100, 100, 3}, {60, 40, 5}},
         {{0, 0}, {104, 30}},
         {164, 100}},
        {"two of one place side by side",
         {{100, 50, 1}, {60, 40, 1}},
         {{0, 0}, {104, 0}},
         {164, 50}},
        {"one placed, one beside it on the right",
         {{200, 100, 7}, {100, 120, {}}},
         {{0, 0}, {204, 0}},
         {304, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WindowPicture> windows = c.windows;
        EXPECT_EQ(host::arrange_windows(windows, 4), c.size);
        for (size_t i = 0; i < windows.size(); ++i)
            EXPECT_EQ(std::pair(windows[i].x, windows[i].y), c.at[i]) << i;
    }
}

// Place mode: a window the sections put above the one edited is drawn
// above it, a press there edits it, and the one edited is placed under it.
TEST(LiveView, PlaceModeShowsTheWindowsWhereTheirSectionsPutThem) {
    std::string dir = test::panel_folder("live_placed_windows", {GAUGE_HOLDLAMP});
    test::write_file("live_placed_windows/panel.cfg",
                     "[Window00]\r\nsize_mm=200,100\r\nposition=7\r\n"
                     "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n"
                     "[Window01]\r\nsize_mm=100,100\r\nposition=1\r\nident=41\r\n");
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 1;
    LiveView view(source, world, options, false);
    view.key('E', false, false);
    int width = view.panel()->width(), height = view.panel()->height();
    // Window 1 is centred above: the press at the top centre asks for it.
    view.press(width / 2, 5);
    EXPECT_EQ(view.take_window_switch(), 1);
    // Window 0 lies under it: its gauge at 10,10 of the panel is there.
    EXPECT_GT(view.viewport_height(), height);
    int below = view.viewport_height() - height;
    view.press(12, below + 12);
    EXPECT_FALSE(view.take_window_switch());
    EXPECT_NE(view.said().find("gauge00"), std::string::npos) << view.said();
    view.release();
}

// A reload whose module fails shows the last good picture, dimmed, with
// the fault over it, in a window of the same size.
TEST(LiveView, AFailedReloadShowsTheLastGoodPictureUnderItsFault) {
    std::string picture = test::temp_path("last.png");
    host::write_png(host::Frame(40, 30, host::Rgb{90, 120, 150}), picture);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 2;
    options.last_picture = picture;
    LiveView view(module_source(test::temp_path("absent.gau")), world, options, true);
    EXPECT_EQ(view.fault_code(), 2) << view.fault();
    EXPECT_EQ(view.pixels()[size_t(59) * view.width() + 79], 0x1e2832u);
    options.last_picture = test::temp_path("no_picture.png");
    LiveView bare(module_source(test::temp_path("absent.gau")), world, options, true);
    EXPECT_NE(bare.pixels()[size_t(59) * bare.width() + 79], 0x1e2832u);
}

// One instance of a module per process: a second line of the same gauge
// shows the first one's picture; another gauge of the module runs from the
// same instance (and here breaks the calling convention).
TEST(LiveView, APanelsSecondLineOfAModuleMirrorsTheFirst) {
    std::string dir = test::panel_folder("live_panel", {GAUGE_HOLDLAMP, FIXTURE_THIRD_PARTY});
    std::ofstream(dir + "/panel.cfg") << "[Window Titles]\nWindow00=Main\n[Window00]\nsize_mm=100\n"
                                         "gauge00=holdlamp!Tarvo Fly Holding, 0, 0\n"
                                         "gauge01=holdlamp!Tarvo Fly Holding, 50, 0\n"
                                         "gauge02=broken_third_party!broken, 0, 50\n"
                                         "gauge03=broken_third_party!second, 50, 50\n";
    LiveSource source = panel_source(dir);
    SimulatedWorld world;
    LiveOptions options;
    options.scale = 1;
    LiveView view(source, world, options, false);
    view.frame();
    host::Frame window = view.panel()->picture();
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(window.at(x, y), window.at(50 + x, y)) << x << "," << y;
    EXPECT_EQ(view.cursor_at(51, 1), 5);
    auto problems = view.problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("panel.cfg:8: broken_third_party!second: "), std::string::npos)
        << problems[0];
    EXPECT_NE(problems[0].find("calling-convention fault: gauge_generate"), std::string::npos);
}

// The windows beside the panel are those a gauge's click toggles and the
// panel.cfg has a section for, whatever their section's number.
TEST(LiveView, TheWindowsAClickTogglesAreShownBesideThePanel) {
    std::string dir = test::panel_folder("live_toggled", {GAUGE_HOLDLAMP, GAUGE_VIEWTOGGLE});
    const std::pair<const char*, size_t> cases[] = {
        {"gauge01=viewtoggle!QX-Window-Switch-41-v1s, 50, 0\n[Window07]\nsize_mm=30,20\nident=41\n",
         1},
        {"gauge01=viewtoggle!QX-Window-Switch-41-v1s, 50, 0\n", 0}, // no section for window 41
        {"[Window07]\nsize_mm=30,20\nident=41\n", 0},               // no gauge toggles it
    };
    for (auto [lines, shown] : cases) {
        SCOPED_TRACE(lines);
        std::ofstream(dir + "/panel.cfg") << "[Window00]\nsize_mm=100\n"
                                             "gauge00=holdlamp!Tarvo Fly Holding, 0, 0\n"
                                          << lines;
        LiveSource source = panel_source(dir);
        SimulatedWorld world;
        LiveView view(source, world, LiveOptions{}, false);
        const auto& windows = view.panel()->toggled_windows();
        ASSERT_EQ(windows.size(), shown);
        if (shown) {
            EXPECT_EQ(windows[0].ident, 41u);
            EXPECT_EQ(windows[0].background.width, 30);
        }
        EXPECT_FALSE(world.windows.open(41)); // the probe's world is its own
    }
}

TEST(WorldState, AReloadFindsTheWorldAsItWasLeft) {
    SimulatedWorld before;
    before.vertical_speed = -1234.5;
    before.named.publish(host::holding_status_name, 3);
    before.named.publish("OTHER_ADDON", 0xFFFFFFFF);
    before.addon.enabled = false;
    for (int i = 0; i < 3; ++i)
        before.windows.toggle(41);
    host::RunState run{std::pair{-20, 300}, 2, {}, 1};
    run.view.zoom = 3;
    run.view.placing = true;
    run.view.backup_written = true;
    std::string text = host::world_state(before, run);

    SimulatedWorld after;
    after.named.publish("GONE_SINCE", 1); // published at start, withdrawn before the reload
    host::RunState restored;
    host::restore_world_state(after, restored, "a line of another version\n" + text);
    EXPECT_EQ(after.vertical_speed, -1234.5);
    EXPECT_EQ(after.named.snapshot(), before.named.snapshot());
    EXPECT_FALSE(after.addon.enabled);
    EXPECT_TRUE(after.windows.open(41));
    EXPECT_EQ(after.windows.toggles(41), 3);
    EXPECT_EQ(restored.window_place, run.window_place);
    EXPECT_EQ(restored.reloads, 2);
    EXPECT_EQ(restored.panel_window, 1);
    EXPECT_EQ(restored.view, run.view);
}

TEST(FileWatch, AChangeCountsOnceItHasSettled) {
    std::string path = test::write_file("watched.gau", "first");
    host::FileWatch watch({path});
    EXPECT_FALSE(watch.changed());
    test::write_file("watched.gau", "second, being written");
    EXPECT_FALSE(watch.changed()); // seen once: a build may still be writing
    EXPECT_TRUE(watch.changed());
    std::filesystem::remove(path);
    host::FileWatch gone({path});
    test::write_file("watched.gau", "back");
    EXPECT_FALSE(gone.changed());
    EXPECT_TRUE(gone.changed());
}

// run --watch on a panel follows what the window is made of: a module it
// names that is not there yet, or goes and comes back, and its background.
TEST(FileWatch, APanelsWatchFollowsItsModulesAndBackgrounds) {
    std::string dir = test::panel_folder("watched_panel", {GAUGE_HOLDLAMP});
    std::ofstream(dir + "/panel.cfg") << "[Window00]\nfile=bg.bmp\n"
                                         "gauge00=holdlamp!Tarvo Fly Holding, 0, 0\n"
                                         "gauge01=climbtape!climbtape, 50, 0\n"
                                         "[Window01]\nfile=other.bmp\nident=41\n";
    test::write_file("watched_panel/bg.bmp", "a background");
    LiveSource source = panel_source(dir);
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a module that appears",
         [&] { std::filesystem::copy_file(GAUGE_CLIMBTAPE, dir + "/Gauges/climbtape.gau"); }},
        {"a module that goes", [&] { std::filesystem::remove(dir + "/Gauges/holdlamp.gau"); }},
        {"a module that comes back",
         [&] { std::filesystem::copy_file(GAUGE_HOLDLAMP, dir + "/Gauges/holdlamp.gau"); }},
        {"a background edited", [&] { test::write_file("watched_panel/bg.bmp", "edited"); }},
        {"a toggled window's background",
         [&] { test::write_file("watched_panel/other.bmp", "now there"); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        host::FileWatch watch(source.files());
        change();
        EXPECT_FALSE(watch.changed());
        EXPECT_TRUE(watch.changed());
    }
}

} // namespace
