// panelhost's tools for panel designers: preview, render over a panel
// background, panel, check and the help texts.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <windows.h>

#include <imagehlp.h>

#include "gauge_test_support.h"

using host::Frame;
using host::PanelHost;
using host::Rgb;
using test::panelhost;

namespace {

// The files hold no coverage mask: only the colours are compared.
void expect_same_pixels(Frame file, const Frame& drawn) {
    // same_picture gets both pictures whole, masks included, so the drawn picture's mask is put
    // into the file's before the two are compared. The file frame is taken by value, so a caller
    // that goes on using its own frame, as the hold button test does, keeps it unchanged.
    file.drawn = drawn.drawn;
    EXPECT_TRUE(test::same_picture(file, drawn));
}

// Keeps the lines that begin with "wrote " and cuts those 6 characters and the directory off, so
// tests compare bare file names. The names stay in the order they were printed, which makes that
// order part of what a test checks. Other lines are skipped.
std::vector<std::string> files_written(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("wrote ", 0) == 0)
            names.push_back(std::filesystem::path(line.substr(6)).filename().string());
    return names;
}

// PNG numbers have their highest byte first. Each char goes through uint8_t before it is widened,
// because a signed char of 0x80 would otherwise become 0xFFFFFF80 and spoil the higher bytes.
// There is no range check here: the caller must have at least 4 bytes from the given position on.
uint32_t be32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

// One chunk without its length and checksum: the four-letter type and the bare data.
struct PngChunk {
    std::string type;
    std::string data;
};

std::vector<PngChunk> png_chunks(const std::string& png) {
    std::vector<PngChunk> chunks;
    // The walk starts after the 8-byte PNG signature. A chunk is 4 bytes of length, 4 of type, the
    // data and 4 of checksum, so the next one lies 12 bytes plus the length further on: IHDR with
    // its 13 data bytes starts at 8 and the next chunk at 33. The bound of 12 bytes makes the
    // length and type readable even in a file cut short. Checksums are stepped over, not verified.
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at))
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, be32(png, at))});
    return chunks;
}

// Checks the pictures twice over: each file against the gauge drawn by the test in the same state,
// then the files against each other.
TEST(Preview, EveryLookOfTheHoldButtonIsTheGaugeInThatState) {
    std::string dir = test::temp_dir("preview-holdlamp");
    auto run = panelhost({"preview", GAUGE_HOLDLAMP, "--out", dir});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_written(run.out),
              (std::vector<std::string>{"holdlamp_absent.png", "holdlamp_possible.png",
                                        "holdlamp_active.png", "holdlamp_sheet.png"}));
    const std::pair<const char*, uint32_t> looks[] = {
        {"absent", 0}, {"possible", 1}, {"active", 3}};
    std::vector<Frame> pictures;
    for (auto [look, status] : looks) {
        SCOPED_TRACE(look);
        // For the absent look the list stays empty, so neither variable is given at all, which is
        // not the same as giving them as 0. The other two looks set both: the status differs,
        // while the second variable is 1 in each.
        std::vector<std::pair<std::string, uint32_t>> named;
        if (status)
            named = {{host::holding_status_name, status}, {host::holding_possible_name, 1}};
        Frame file = host::read_picture(dir + "/holdlamp_" + look + ".png");
        // The command got no --scale, so the factor 8 here also pins down preview's default.
        expect_same_pixels(file, host::scaled(test::drawn(GAUGE_HOLDLAMP, named), 8));
        pictures.push_back(file);
    }
    // The comparison with the drawn gauge would pass even if the gauge looked the same in every
    // state. These two checks make sure that the looks can be told apart.
    EXPECT_FALSE(test::same_picture(pictures[0], pictures[1])) << "absent and possible alike";
    EXPECT_FALSE(test::same_picture(pictures[1], pictures[2])) << "possible and active alike";
    Frame sheet = host::read_picture(dir + "/holdlamp_sheet.png");
    // Strictly greater: the sheet must have room for the three pictures side by side and for
    // something more in both directions.
    EXPECT_GT(sheet.width, 3 * pictures[0].width);
    EXPECT_GT(sheet.height, pictures[0].height);
}

TEST(Preview, TheTapeIsSweptAndAnimated) {
    std::string dir = test::temp_dir("preview-climbtape");
    auto run = panelhost({"preview", GAUGE_CLIMBTAPE, "--out", dir, "--scale", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> expected;
    // From -3000 to 3000 in steps of 500 gives 13 values and so 13 files; the value, with its
    // minus sign, is part of the name.
    for (int v = -3000; v <= 3000; v += 500)
        expected.push_back("climbtape_" + std::to_string(v) + ".png");
    expected.push_back("climbtape_sweep_animated.png");
    expected.push_back("climbtape_sheet.png");
    EXPECT_EQ(files_written(run.out), expected);
    // A sample of the sweep is compared pixel for pixel: its lowest value, a small negative one,
    // zero and a positive one.
    for (int v : {-3000, -500, 0, 2000}) {
        SCOPED_TRACE(v);
        expect_same_pixels(host::read_picture(dir + "/climbtape_" + std::to_string(v) + ".png"),
                           host::scaled(test::drawn(GAUGE_CLIMBTAPE, {}, v), 2));
    }

    // 13 frames up and 11 back down, each with its control chunk, numbered
    // in one sequence; the first frame is the file's plain PNG image.
    std::string apng = test::read_file(dir + "/climbtape_sweep_animated.png");
    auto chunks = png_chunks(apng);
    // Stops the test here if the file is too short, since the lines below index chunks 0 and 1 and
    // call back().
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    ASSERT_EQ(chunks[1].type, "acTL");
    // The first number in acTL is the count of frames: 13 + 11 = 24.
    EXPECT_EQ(be32(chunks[1].data, 0), 24u);
    uint32_t sequence = 0, controls = 0;
    for (const auto& c : chunks)
        if (c.type == "fcTL" || c.type == "fdAT") {
            // fcTL and fdAT both begin with a sequence number and share one counter, so a gap, a
            // repeat or a swapped pair shows up here. IDAT, which holds the first frame's pixels,
            // has no such number and is left out of the count.
            EXPECT_EQ(be32(c.data, 0), sequence++);
            controls += c.type == "fcTL";
        }
    EXPECT_EQ(controls, 24u);
    EXPECT_EQ(chunks.back().type, "IEND");
    // The frame read back from the animation must be the sweep's first one, at -3000.
    expect_same_pixels(host::read_picture(dir + "/climbtape_sweep_animated.png"),
                       host::read_picture(dir + "/climbtape_-3000.png"));
}

TEST(Preview, AGaugeThatDrawsNothingShowsItsClickAreaOverACheckerboard) {
    std::string dir = test::temp_dir("preview-viewtoggle");
    auto run = panelhost({"preview", GAUGE_VIEWTOGGLE, "--out", dir, "--scale", "4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_written(run.out),
              (std::vector<std::string>{"viewtoggle_click_area.png", "viewtoggle_sheet.png"}));
    // The 32 x 28 bitmap and the 30 x 30 area at 0,0, with a 1-pixel border.
    Frame view = host::read_picture(dir + "/viewtoggle_click_area.png");
    // The view is as large as the larger of bitmap and area in each direction: 32 columns from the
    // bitmap and 30 rows from the area. At scale 4 with the border on both sides that is 130 x
    // 122.
    ASSERT_EQ(view.width, 32 * 4 + 2);
    ASSERT_EQ(view.height, 30 * 4 + 2);
    // Red outlines the click area and blue the bitmap.
    const Rgb red{220, 30, 30}, blue{40, 90, 220};
    // Both outlines pass through this corner, so it also fixes which one lies on top: red.
    EXPECT_EQ(view.at(0, 0), red);
    // Column 0 is the border, so the area's 30 * 4 = 120 columns are 1 to 120 and its right edge
    // is column 121. By the same count the bitmap's right edge is column 129 and its bottom edge
    // is row 113.
    EXPECT_EQ(view.at(30 * 4 + 1, 10), red);  // the area's right edge
    EXPECT_EQ(view.at(10, 30 * 4 + 1), red);  // its bottom edge, below the bitmap
    EXPECT_EQ(view.at(32 * 4 + 1, 10), blue); // the bitmap's right edge
    EXPECT_EQ(view.at(40, 28 * 4 + 1), blue); // its bottom edge
    std::set<std::tuple<int, int, int>> inside;
    // Pixels 4 to 99 lie inside both the area and the bitmap, clear of every outline. A set is
    // enough here, because the check is that the two checkerboard shades are found and no third
    // colour is.
    for (int y = 4; y < 100; ++y)
        for (int x = 4; x < 100; ++x)
            inside.insert({view.at(x, y).r, view.at(x, y).g, view.at(x, y).b});
    EXPECT_EQ(inside, (std::set<std::tuple<int, int, int>>{{255, 255, 255}, {204, 204, 204}}));
}

// An icon driven by a named variable of the gauge's own shows each of its
// images, the ones its variable does not pick drawn as if it did; --named
// picks the first look's.
TEST(Preview, EveryImageOfAnIconIsDrawnWhateverDrivesIt) {
    // Each run is the --named argument, empty for none, and the file stems expected from it. The
    // image that the variable picks is the default look and does not come again under its number:
    // with FLAPS_INDEX=2 the default is image 2, so only icon_0 and icon_1 follow.
    const std::pair<const char*, std::vector<std::string>> runs[] = {
        {"", {"default", "icon_1", "icon_2"}}, {"FLAPS_INDEX=2", {"default", "icon_0", "icon_1"}}};
    for (const auto& [named, stems] : runs) {
        SCOPED_TRACE(named);
        std::string dir = test::temp_dir("preview-icon");
        std::vector<std::string> args = {"preview", FIXTURE_ICON_BY_NAME, "--out", dir, "--scale",
                                         "1"};
        // An empty string stands for leaving the option out; it must not reach the command as an
        // empty argument.
        if (*named)
            args.insert(args.end(), {"--named", named});
        auto run = panelhost(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> expected;
        for (const std::string& stem : stems)
            expected.push_back("broken_icon_by_name_" + stem + ".png");
        expected.push_back("broken_icon_by_name_sheet.png");
        EXPECT_EQ(files_written(run.out), expected);
        for (const std::string& stem : stems) {
            // The value that should give the same picture: for the default look, 2 when --named
            // was passed and 0 when not; otherwise the digit at the end of the stem, so icon_1
            // gives 1. Taking only the last character works while image numbers have one digit.
            uint32_t index = stem == "default" ? (*named ? 2 : 0) : uint32_t(stem.back() - '0');
            expect_same_pixels(host::read_picture(dir + "/broken_icon_by_name_" + stem + ".png"),
                               test::drawn(FIXTURE_ICON_BY_NAME, {{"FLAPS_INDEX", index}}));
        }
    }
    // A --named without a value is a usage error, so the exit code is 2. Comparing the whole of
    // stderr also shows that nothing else is printed there.
    auto run = panelhost({"preview", FIXTURE_ICON_BY_NAME, "--named", "FLAPS", "--out", "x"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "panelhost: --named: 'FLAPS' is not NAME=VALUE\n");
}

TEST(Preview, AnyOtherGaugeIsDrawnAsItIsAndEachGaugeOfAModuleByName) {
    std::string dir = test::temp_dir("preview-third-party");
    auto run = panelhost({"preview", FIXTURE_THIRD_PARTY, "--out", dir, "--scale", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(files_written(run.out), (std::vector<std::string>{"broken_third_party_default.png",
                                                                "broken_third_party_sheet.png"}));
    {
        PanelHost h;
        h.load(FIXTURE_THIRD_PARTY);
        // The reference is drawn by the host inside the test, with no variable set, and compared
        // without scaling because the command ran at scale 1.
        h.run_frames(3);
        expect_same_pixels(host::read_picture(dir + "/broken_third_party_default.png"),
                           h.picture());
    }

    // The two failures differ in their exit code: a gauge that misbehaves gives 1, while a gauge
    // name that the module does not have gives 2 and a message listing the names it does have.
    run = panelhost({"preview", FIXTURE_THIRD_PARTY, "--gauge", "second", "--out", dir});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("calling-convention fault: gauge_generate"), std::string::npos)
        << run.err;
    run = panelhost({"preview", FIXTURE_THIRD_PARTY, "--gauge", "third", "--out", dir});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("no gauge named \"third\"; it holds \"broken\", \"second\""),
              std::string::npos)
        << run.err;
}

// A background with a different colour in every pixel, as a PNG file.
std::string gradient_background(const std::string& name, int width, int height) {
    Frame bg(width, height, Rgb{0, 0, 0});
    // Red depends on the column alone and green on the row alone, so a background shifted by one
    // pixel is noticed. The casts wrap at 256, as column 86 gives 258 and so 2, but 3 and 5 are
    // odd, so no value repeats within 256 columns or rows. The widest picture made here has 200.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bg.set(x, y, Rgb{uint8_t(x * 3), uint8_t(y * 5), 200});
    std::string path = test::temp_path(name);
    host::write_png(bg, path);
    return path;
}

TEST(Render, AGaugeOverAPanelBackgroundShowsThePanelWhereItDrawsNothing) {
    std::string bg_path = gradient_background("background.png", 80, 40);
    std::string out = test::temp_path("placed.png");
    auto run = panelhost({"render", GAUGE_HOLDLAMP, "--named", "TARVELLO_FLY_HOLDING=3", "--frames",
                          "2", "--background", bg_path, "--at", "30,10", "--out", out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Frame placed = host::read_picture(out);
    Frame bg = host::read_picture(bg_path);
    // The same gauge in the same state without a background. Its coverage mask tells which pixels
    // of the placed picture must come from the panel.
    Frame gauge = test::drawn(GAUGE_HOLDLAMP, {{host::holding_status_name, 3}}, 0, 2);
    ASSERT_EQ(placed.width, 80);
    ASSERT_EQ(placed.height, 40);
    int see_through = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) {
            // A panel pixel belongs to the gauge from 30,10 on, so 30,10 is the gauge's own 0,0.
            // The mask is asked only when on_gauge holds, which keeps the coordinates passed to
            // drawn_at inside the gauge.
            bool on_gauge = x >= 30 && y >= 10 && x < 30 + gauge.width && y < 10 + gauge.height;
            bool painted = on_gauge && gauge.drawn_at(x - 30, y - 10);
            see_through += on_gauge && !painted;
            // An ASSERT, so that a misplaced gauge stops at its first wrong pixel instead of
            // reporting up to 3200 of them.
            ASSERT_EQ(placed.at(x, y), painted ? gauge.at(x - 30, y - 10) : bg.at(x, y))
                << x << "," << y;
        }
    // Without this the test would still pass for a gauge that paints its whole rectangle, and
    // would say nothing about the panel showing through.
    EXPECT_GT(see_through, 0); // the button's see-through margin
}

TEST(Render, BackgroundProblemsAreBadInput) {
    std::string bg = gradient_background("small.png", 20, 20);
    std::string out = test::temp_path("unused.png");
    const std::string tape = GAUGE_CLIMBTAPE;
    // Each case adds its options to the same render command and names a part of the error
    // expected. The limits are tried closely: on a background 20 wide the columns are 0 to 19, so
    // 20,0 is the first point outside. In the last case scale 64 makes 200 x 100 into 12800 x
    // 6400, and the width alone is over 8192.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--background", test::write_file("bg.bmp", "not a picture")}, "cannot read the picture"},
        {{"--background", test::temp_path("absent.png")}, "absent.png: cannot open the file"},
        {{"--at", "1,2"}, "--at needs --background"},
        {{"--background", bg, "--at", "20,0"}, "outside the background (20 x 20)"},
        {{"--background", bg, "--at", "0,-60"}, "outside the background"},
        {{"--background", bg, "--at", "1;2"}, "'1;2' is not a point"},
        {{"--scale", "64", "--background", gradient_background("wide.png", 200, 100)},
         "12800 x 6400 pixels is larger than the 8192 a side"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", tape, "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = panelhost(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one line: neither a usage text nor a second message may follow the error.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// With no frame after the last --named, render runs enough frames for the
// variable to show; a gauge cut by the background's edge is warned of.
TEST(Render, WhatTheOptionsSayIsWhatIsDrawnAndWhatWasWrittenIsSaid) {
    std::string out = test::temp_path("active.png");
    auto run =
        panelhost({"render", GAUGE_HOLDLAMP, "--named", "TARVELLO_FLY_HOLDING=3", "--out", out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The whole output is compared, so a change in the wording of the report on named variables
    // has to be made here as well.
    EXPECT_EQ(run.out, "wrote " + out +
                           "\nnamed variables:\n  TARVELLO_FLY_HOLDING: looked up 1 time, found, "
                           "not written, now 3\n");
    Frame active = test::drawn(GAUGE_HOLDLAMP, {{host::holding_status_name, 3}});
    // The picture with no variable set. That the file differs from it proves that the value from
    // --named reached the drawing.
    Frame absent = test::drawn(GAUGE_HOLDLAMP, {});
    Frame file = host::read_picture(out);
    file.drawn = active.drawn;
    EXPECT_TRUE(test::same_picture(file, active));
    EXPECT_FALSE(test::same_picture(file, absent));

    std::string bg = gradient_background("edge.png", 40, 40);
    // At 20,30 the 37 x 23 gauge would reach 57,53 on a 40 x 40 background. A gauge cut like this
    // gives a warning and exit code 0, while one wholly outside is an error.
    run = panelhost({"render", GAUGE_HOLDLAMP, "--background", bg, "--at", "20,30", "--out", out});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "panelhost: warning: --at 20,30: the 37 x 23 gauge reaches past the edges "
                       "of the 40 x 40 background, which cut it\n");
    // A picture is always PNG: a file named otherwise is refused, not misnamed.
    run = panelhost({"render", GAUGE_HOLDLAMP, "--out", test::temp_path("button.bmp")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "panelhost: --out " + test::temp_path("button.bmp") +
                           ": panelhost writes PNG pictures; name the file .png\n");
    // The refusal must come before anything is written.
    EXPECT_FALSE(std::filesystem::exists(test::temp_path("button.bmp")));
}

// --expect: the picture written must equal the expected one pixel for
// pixel; where it does not, a difference picture and exit 1. --expect-named:
// a named variable's value after the script.
TEST(Render, ExpectComparesPixelForPixel) {
    std::string expected = test::temp_path("expected.png"), out = test::temp_path("now.png");
    // The difference picture lies beside the output and takes its name: now.png gives
    // now.difference.png.
    std::string difference = test::temp_path("now.difference.png");
    // The expected picture is the button with no variable set, so the rows that pass --named draw
    // something else on purpose.
    ASSERT_EQ(panelhost({"render", GAUGE_HOLDLAMP, "--out", expected}).exit_code, 0);
    // The rows depend on their order, because they share the output and the difference file. The
    // first row leaves a difference, the second removes it, and the third leaves a new one. The
    // rows after that do not get as far as a matching comparison, so it stays, which is why
    // difference_left is true even in a row that exits with 0.
    struct Row {
        const char* what;
        std::vector<std::string> options;
        int exit_code;
        std::string said; // a part of the one line on stderr
        bool difference_left;
    } rows[] = {
        {"another look",
         {"--named", "TARVELLO_FLY_HOLDING=3", "--expect", expected},
         1,
         "panelhost: not as expected: " + out + " differs from " + expected + " in ",
         true},
        {"the same look", {"--expect", expected}, 0, "", false},
        {"another size",
         {"--scale", "2", "--expect", expected},
         1,
         out + " is 74 x 46, " + expected + " 37 x 23",
         true},
        {"a value as expected",
         {"--named", "TARVELLO_FLY_HOLDING=3", "--expect-named", "TARVELLO_FLY_HOLDING=3"},
         0,
         "",
         true},
        {"a value not",
         {"--expect-named", "TARVELLO_FLY_HOLDING=3", "--expect-named", "OTHER=0"},
         1,
         "TARVELLO_FLY_HOLDING is not published, not 3; OTHER is not published, not 0",
         true},
        {"no expected picture", {"--expect", test::temp_path("none.png")}, 2, "cannot open", true},
        {"the expected picture as the output", {"--expect", out}, 2, "is an input", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"render", GAUGE_HOLDLAMP, "--out", out};
        args.insert(args.end(), row.options.begin(), row.options.end());
        auto run = panelhost(args);
        EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
        // An empty text is found in any string, so rows with nothing to say pass this check
        // whatever stderr holds.
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        // At most one line rather than exactly one, since a row that succeeds may print nothing.
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // An earlier difference goes once the pictures match again.
        EXPECT_EQ(std::filesystem::exists(difference), row.difference_left);
    }
}

TEST(Sounds, EachWaveResourceIsWrittenAsAFileThatPlays) {
    std::string dir = test::temp_dir("sounds");
    // The click directory is not made by the test, so the command has to create it.
    auto run = panelhost({"sounds", GAUGE_VIEWTOGGLE, "--out", dir + "/click"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The time follows from the rest: 314 frames at 22050 Hz are 14.2 ms.
    EXPECT_EQ(run.out, "wrote " + dir +
                           "/click/viewtoggle_3001.wav (PCM, 2 channels, 22050 Hz, "
                           "8 bits, 314 frames (14.2 ms))\n");
    std::string wav = test::read_file(dir + "/click/viewtoggle_3001.wav");
    // The RIFF header, a plain PCM format chunk and the head of the data chunk take 12 + 24 + 8 =
    // 44 bytes, so a larger file has room for samples.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    uint32_t riff_size;
    // Copied with memcpy because the bytes of a string need not be aligned for a uint32_t. The
    // field is little-endian, like the machines that Windows runs on. It does not count the 8
    // bytes of the tag and itself, hence the + 8 below.
    std::memcpy(&riff_size, wav.data() + 4, 4);
    EXPECT_EQ(riff_size + 8, wav.size());

    // A module without sounds is no error: the command says so and exits with 0.
    run = panelhost({"sounds", GAUGE_HOLDLAMP, "--out", dir});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("holds no WAVE resource"), std::string::npos) << run.out;
    // A plain file stands where the output directory should go. The command must refuse it with
    // one line and leave its content as it was.
    std::string file = test::write_file("in_the_way", "x");
    run = panelhost({"sounds", GAUGE_VIEWTOGGLE, "--out", file});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(test::read_file(file), "x");
}

TEST(Check, ReportsTheRecordsOfEachGaugeAndNoFault) {
    auto run = panelhost({"check", GAUGE_HOLDLAMP});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Each string is looked for on its own, so neither the order of the report nor the text
    // between the parts is fixed.
    for (const char* part :
         {"ImportTable, ordinal 1, data", "Linkage, ordinal 2, data", "imports: none", "gauges: 1",
          "gauge \"Tarvo Fly Holding\"", "picture 37 x 23", "static image at", "icon at",
          "2 images", "failure list: key 1 action 3", "mouse areas (list at",
          "1,1 35 x 21, cursor 5 (hand)", "lookup_named_variable x1",
          "bitmap 8195, language 0x0409", "version 1, language 0x0409", "no fault found"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    // Here the click area is 30 rows high over a picture of 28. Those 2 rows earn a note and the
    // exit code stays 0, while the much larger overhang of a fixture in the next test counts as a
    // fault. The click at 14,14 is the middle of the area: (30 - 1) / 2, rounded down.
    run = panelhost({"check", GAUGE_VIEWTOGGLE});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    for (const char* part :
         {"DSOUND.dll: #1 (DirectSoundCreate)",
          "events 0x20000000 (left click), callback viewtoggle::window_switch_click (+0x1010)",
          "note: the area 0,0 30 x 30 reaches 2 rows below the bottom of the 32 x 28 picture",
          "clicks, each in the middle of an area from a fresh start, silenced:\n"
          "      at 14,14: callback viewtoggle::window_switch_click (+0x1010) returned 0\n",
          "WAVE 3001, language 0x0809, 686 bytes: PCM, 2 channels, 22050 Hz, 8 bits"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    EXPECT_EQ(panelhost({"check", GAUGE_CLIMBTAPE}).exit_code, 0);
}

TEST(Check, AFaultOfAnyModuleIsReportedWithExit1) {
    // Each module is paired with a part of the report that names its fault. Texts that would go on
    // with an address stop at "+0x", so a rebuilt module does not break them. For the wide click
    // area the numbers are the area less the picture: 50 - 5 = 45 columns and 600 - 60 = 540 rows.
    const std::pair<const char*, const char*> cases[] = {
        {FIXTURE_WRONG_LINKAGE_CODE, "FAULT: " FIXTURE_WRONG_LINKAGE_CODE ": wrong linkage code"},
        {FIXTURE_MALFORMED_TREE, "malformed element tree"},
        {FIXTURE_SHARED_TREE, "field child_list: the element is reached twice: the tree shares "
                              "it or loops"},
        {FIXTURE_UNUSED_SLOT, "FAULT: gauge \"broken\": the module called unused service slot 30"},
        {FIXTURE_SLOT_OUTSIDE, "FAULT: gauge \"broken\": the module called service slot 100, "
                               "outside the panel services table"},
        {FIXTURE_THIRD_PARTY,
         "FAULT: gauge \"second\": calling-convention fault: gauge_generate left 4 bytes"},
        {FIXTURE_CRASH, "FAULT: gauge \"broken\": gauge_update crashed: access violation "
                        "writing 0x00000000 at +0x"},
        // Address 0 lies in no library, though Wine names the program for it.
        {FIXTURE_CALL_NULL, "FAULT: gauge \"broken\": gauge_update crashed: access violation "
                            "executing 0x00000000 at 0x00000000, outside the module"},
        // What only a click, an icon's place or a value shows.
        {FIXTURE_CLICK_FAULT,
         "FAULT: gauge \"broken\": a click at 2,29: the mouse callback of the area 0,0 5 x 60 "
         "crashed: "
         "access violation writing 0x00000000 at +0x"},
        {FIXTURE_WIDE_CLICK_AREA,
         "FAULT: gauge \"broken\": the area 0,0 50 x 600 reaches 45 columns right of the right "
         "edge and 540 rows below the bottom of the 5 x 60 picture, where it takes clicks meant "
         "for the gauges beside it on a panel"},
        {FIXTURE_OFF_PICTURE, "FAULT: gauge \"broken\": icon at +0x"},
        {FIXTURE_NAN_VALUE, "FAULT: gauge \"broken\": the value callback of the icon at +0x"},
        // Names past the lengths panelhost takes, said rather than cut.
        {FIXTURE_LONG_GAUGE_NAME, "a gauge name longer than 255 characters (\"broken_10_"},
        {FIXTURE_LONG_VARIABLE_NAME, "FAULT: gauge \"broken\": lookup_named_variable got a name "
                                     "longer than 255 characters (\"LONG_NAME_"},
    };
    for (auto [module, fault] : cases) {
        SCOPED_TRACE(module);
        auto run = panelhost({"check", module});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.out.find(fault), std::string::npos) << run.out;
        // Each module must give one fault and no others that follow from it.
        EXPECT_NE(run.out.find("1 fault(s) found"), std::string::npos) << run.out;
        // Faults are the result that check was asked for, so they go to stdout with the report.
        // Only input that it cannot work with is reported on stderr.
        EXPECT_EQ(run.err, "");
    }
    // The 5 x 60 bitmap placed at 3,40 has columns 3 and 4 and rows 40 to 59 on the picture, so 2
    // * 20 = 40 of its 300 pixels.
    auto run = panelhost({"check", FIXTURE_OFF_PICTURE});
    EXPECT_NE(run.out.find(": bitmap 4096 (5 x 60) at 3,40 lies mostly outside the 5 x 60 "
                           "picture (40 of its 300 pixels on it)"),
              std::string::npos)
        << run.out;
    run = panelhost({"check", FIXTURE_NAN_VALUE});
    EXPECT_NE(run.out.find(" returned nan, not a number the picture can use"), std::string::npos)
        << run.out;
    // The module of two gauges reports both.
    run = panelhost({"check", FIXTURE_THIRD_PARTY});
    EXPECT_NE(run.out.find("gauges: 2\n  gauge \"broken\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("gauge \"second\": header at"), std::string::npos) << run.out;
}

TEST(Check, ABitmapWithAShortPaletteIsReadAsWindowsReadsIt) {
    PanelHost h;
    // This is the gauge whose gauge_generate fails in the tests above. The test only loads the
    // module and reads a bitmap from it and runs no frames, so that fault does not come up.
    h.load(FIXTURE_THIRD_PARTY, "second");
    const host::Bitmap& b = h.bitmap(0x2000);
    ASSERT_EQ(b.width, 4);
    ASSERT_EQ(b.height, 2);
    EXPECT_EQ(b.at(0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(b.at(3, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(b.at(1, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(b.at(3, 1), (Rgb{0, 0, 0}));
}

TEST(Check, AFileThatIsNotAGaugeModuleIsBadInput) {
    // The text file has a gauge's extension, so it is the content that must be refused. The second
    // name is turned into a std::string so that both pairs have the same type, which the braced
    // list needs.
    for (auto [file, message] :
         {std::pair{test::write_file("notes.gau", "text"), "not a Windows PE file"},
          std::pair{std::string(FIXTURE_NO_EXPORTS), "no export named ImportTable"}}) {
        auto run = panelhost({"check", file});
        // Exit code 2 and a message on stderr, unlike a module that loads and then misbehaves,
        // which gives 1 and a report on stdout.
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(Help, EveryCommandHasItsOptionsAndAnExample) {
    auto run = panelhost({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    // The two spaces before and the one after make this match an entry in the command list and not
    // the verb inside some other word. The same list is walked again below for each command's own
    // help.
    for (const char* verb : {"render", "trace", "preview", "panel", "check", "sounds", "run"})
        EXPECT_NE(run.out.find(std::string("  ") + verb + " "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Exit codes: 0 fine; 1 the gauge did something wrong; 2 bad usage"),
              std::string::npos);
    for (const char* verb : {"render", "trace", "preview", "panel", "check", "sounds", "run"}) {
        SCOPED_TRACE(verb);
        run = panelhost({verb, "--help"});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.out.find(std::string("Example:\n  panelhost ") + verb), std::string::npos)
            << run.out;
        // One line per option: each has its description beside it.
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  --", 0) == 0 || line.rfind("  -h", 0) == 0) {
                // The search for two spaces starts at 2, past the indent, and so finds the gap
                // after the option. Something other than a space must follow it. A line with no
                // gap gives npos for the inner search, and the outer one then gives npos too, so
                // it fails as it should.
                EXPECT_NE(line.find_first_not_of(' ', line.find("  ", 2)), std::string::npos)
                    << line;
            }
    }
}

// Only run's window needs USER32 and GDI32, and it loads them itself: a
// command that imports them starts Wine's desktop and its fonts for nothing.
TEST(PanelhostExe, ImportsNoWindowLibraries) {
    LOADED_IMAGE image{};
    std::string path = PANELHOST_EXE;
    // Maps the program as a file, read-only, without running it. An import table lists only what
    // is loaded at the start, so libraries that the program loads by itself later do not appear in
    // it.
    ASSERT_TRUE(MapAndLoad(path.data(), nullptr, &image, FALSE, TRUE));
    ULONG size = 0;
    auto* descriptor = static_cast<IMAGE_IMPORT_DESCRIPTOR*>(
        ImageDirectoryEntryToData(image.MappedAddress, FALSE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
    std::vector<std::string> dlls;
    // The table ends with an entry whose Name is 0. If the program has no import table the pointer
    // is null, the list stays empty and the comparison below fails.
    for (; descriptor && descriptor->Name; ++descriptor)
        dlls.push_back(static_cast<const char*>(
            ImageRvaToVa(image.FileHeader, image.MappedAddress, descriptor->Name, nullptr)));
    // The names point into the mapping, so they must have been copied into strings before it is
    // released.
    UnMapAndLoad(&image);
    // The order of the import table is up to the linker, so the names are sorted before the
    // comparison. The whole list is compared: any further library fails the test, not only the two
    // for windows.
    std::sort(dlls.begin(), dlls.end());
    EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
}

} // namespace
