// panelhost panel: a window of a panel.cfg drawn with its gauges, the lint
// of its gauge lines, and clicks in the window.
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "drawing/overlays.h"
#include "gauge_test_support.h"
#include "module/module_image.h"

using host::Frame;
using host::Rgb;
using test::panelhost;

namespace {

// The single colour of bg.png. The tests read a pixel of it as one that no gauge drew on, so a
// gauge that draws this colour at a probed point would be mistaken for a missing one.
constexpr Rgb background{10, 20, 30};

// A BMP file of the picture `index_at` draws from `palette`, as the
// designers' programs save them: `bits` a pixel, `compression` 0 (none),
// 1 (RLE8), 2 (RLE4) or 3 (bit fields: 16-bit 5-6-5), a `header` of 12 (OS/2),
// 40 or 124 bytes, rows bottom-up or top-down.
struct BmpForm {
    int bits;
    int compression;
    int header;
    // Recorded in the 40 and 124 byte headers as a negative height. The 12-byte header written
    // here has no way to say it, so a form with that header keeps this false.
    bool top_down;
};

// Builds the pixel rows first, because the header needs their total size, then writes the file
// header, picture header, colour table and pixels in that order. `index_at` must stay below both
// the size of `palette` and 1 << bits for an indexed form, as neither is checked.
std::string bmp_file(const BmpForm& f, int width, int height, const std::vector<Rgb>& palette,
                     int (*index_at)(int, int)) {
    std::string out;
    // Appends the low `size` bytes of the value, lowest first, whatever the machine's own byte
    // order: put(0x07E0, 4) gives E0 07 00 00. A negative height arrives as its two's complement,
    // so -5 is written as FB FF FF FF.
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            out += char(value >> (8 * i));
    };
    bool indexed = f.bits <= 8;
    // An indexed form gets a full table, 256 entries for 8 bits and 16 for 4, even when the
    // palette is shorter. Forms of 16 bits and up have no table.
    int colours = indexed ? 1 << f.bits : 0;
    int entry = f.header == 12 ? 3 : 4;
    // Behind a 40-byte header the three colour masks are 12 extra bytes that push the pixels back.
    // A 124-byte header has room for them inside itself, so there they add nothing to the offset.
    int masks = f.compression == 3 && f.header == 40 ? 12 : 0;
    // Where the pixels start, counted from the first byte of the file. For 8 bits with a 40-byte
    // header it is 14 + 40 + 0 + 256 * 4 = 1078. The bytes appended below must add up to exactly
    // this.
    uint32_t offset = 14 + f.header + masks + colours * entry;
    std::string pixels;
    auto colour = [&](int x, int y) { return palette[index_at(x, y)]; };
    for (int row = 0; row < height; ++row) {
        // `row` counts rows in the file and `y` rows in the picture. With five rows stored
        // bottom-up, the first one written is y = 4.
        int y = f.top_down ? row : height - 1 - row;
        std::string line;
        if (f.compression == 1 || f.compression == 2) { // a run a pixel, as simple coders do
            for (int x = 0; x < width; ++x) {
                int i = index_at(x, y);
                line += char(1);
                // RLE4 keeps two indices in the value byte and alternates between them along a
                // run, so the index is put in both halves: 3 becomes 0x33.
                line += char(f.compression == 1 ? i : i << 4 | i);
            }
            // The length is given because a string made from the bare literal would end at its
            // first zero and be empty. Run-length rows end in this mark and are not padded to four
            // bytes, hence the `continue`.
            line += std::string("\0\0", 2); // end of line
            pixels += line;
            continue;
        }
        uint32_t bits = 0;
        int held = 0;
        for (int x = 0; x < width; ++x) {
            Rgb c = colour(x, y);
            if (indexed) {
                // Earlier pixels move up as new ones come in, so the leftmost pixel ends in the
                // highest bits: at 4 bits a pixel, indices 1 and 2 make the byte 0x12.
                bits = bits << f.bits | uint32_t(index_at(x, y));
                // The count meets 8 exactly because an indexed depth here is 1, 4 or 8, each a
                // divisor of 8. Another depth could step over 8 and the byte would not be written
                // in time.
                if ((held += f.bits) == 8)
                    line += char(bits), bits = 0, held = 0;
            } else if (f.bits == 16) {
                // Keeps the top 5, 6 and 5 bits of red, green and blue. Pure red, 255, becomes 31
                // << 11 = 0xF800. Components of 0 or 255 fill their field with all zeros or all
                // ones, so they lose nothing that a reader could not restore.
                uint16_t v = uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
                line += char(v), line += char(v >> 8);
            } else {
                // The format stores blue first, in pixels as well as in the colour table below.
                line += char(c.b), line += char(c.g), line += char(c.r);
                if (f.bits == 32)
                    line += char(0);
            }
        }
        // Writes a last byte that is only partly filled, with its pixels moved to the high end.
        // Nine pixels at 1 bit leave one held bit, which is shifted up by 7.
        if (held)
            line += char(bits << (8 - held));
        // Each uncompressed row takes a multiple of four bytes: nine 24-bit pixels are 27 bytes,
        // padded to 28. Without this every row after the first would be read shifted.
        line.resize((line.size() + 3) / 4 * 4, '\0');
        pixels += line;
    }
    if (f.compression == 1 || f.compression == 2)
        pixels += std::string("\0\1", 2); // end of the bitmap
    out += "BM";
    put(offset + uint32_t(pixels.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(f.header, 4);
    if (f.header == 12) {
        // In this header width and height are 16-bit fields and there is no count of table
        // colours, so a reader takes the table to have all 1 << bits entries.
        put(width, 2), put(height, 2), put(1, 2), put(f.bits, 2);
    } else {
        put(width, 4), put(f.top_down ? -height : height, 4), put(1, 2), put(f.bits, 2);
        put(f.compression, 4), put(uint32_t(pixels.size()), 4), put(2835, 4), put(2835, 4);
        put(colours, 4), put(0, 4);
        // These 12 bytes follow the first 40 bytes of the picture header in both cases. For the
        // 40-byte header they are the `masks` bytes counted in the offset, for the 124-byte one
        // they are fields of the header.
        if (f.compression == 3)
            put(0xF800, 4), put(0x07E0, 4), put(0x001F, 4); // as a 40-byte header's masks, or V5's
        if (f.header == 124) {
            put(0, 4); // no alpha mask
            // Fills the remaining fields with zeros up to 138 bytes, which is what the offset
            // counted on. With bit fields 70 bytes are written by now, without them 58.
            out.resize(14 + 124, '\0');
        }
    }
    for (int i = 0; i < colours; ++i) {
        // Entries past the end of the palette are black. Four colours in an 8-bit file leave 252
        // such entries, while a 1-bit file takes only the first two colours of the palette.
        Rgb c = i < int(palette.size()) ? palette[i] : Rgb{0, 0, 0};
        out += char(c.b), out += char(c.g), out += char(c.r);
        if (entry == 4)
            out += char(0);
    }
    return out + pixels;
}

class Panel : public ::testing::Test {
  protected:
    // Runs before each test and must finish before `draw` is called, since `draw_file` builds its
    // paths from `dir` and `gauges`. Modules put into `gauges` later by a single test are found
    // there too.
    void SetUp() override {
        dir = test::panel_folder(
            "panel", {GAUGE_HOLDLAMP, GAUGE_CLIMBTAPE, GAUGE_VIEWTOGGLE, FIXTURE_THIRD_PARTY});
        gauges = dir + "/Gauges";
        // 400 pixels over 200 units: each unit is two pixels.
        Frame bg(400, 200, background);
        host::write_png(bg, dir + "/bg.png");
    }
    // Window00 of a panel.cfg whose first five lines are a comment, the
    // titles and the section header: `window_lines` start at line 6.
    test::PanelhostRun draw(const std::string& window_lines,
                            std::vector<std::string> options = {}) {
        // Options given by the caller replace the default and are not added to it, so a caller
        // that passes any must also name the window.
        return draw_file("// test panel\r\n[Window Titles]\r\nWindow00=Test\r\n\r\n[Window00]\r\n" +
                             window_lines,
                         options.empty() ? std::vector<std::string>{"--window", "0"} : options);
    }
    test::PanelhostRun draw_file(const std::string& bytes, std::vector<std::string> options) {
        // Binary mode keeps the line ends exactly as the test wrote them. The stream is a
        // temporary that closes at the end of this statement, so the whole file is on disk before
        // panelhost opens it.
        std::ofstream(dir + "/panel.cfg", std::ios::binary) << bytes;
        std::vector<std::string> args = {"panel", dir + "/panel.cfg", "--gauges", gauges,
                                         "--out", dir + "/panel.png"};
        args.insert(args.end(), options.begin(), options.end());
        return panelhost(args);
    }
    // The warnings, each with the test's folder taken from its file name.
    std::vector<std::string> warnings(const std::string& err) const {
        std::vector<std::string> found;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("panelhost: warning: ", 0) == 0) {
                // 20 is the length of "panelhost: warning: ". The folder is cut off after it, so
                // expected texts can begin with "panel.cfg:" wherever the tests run.
                line = line.substr(20);
                if (line.rfind(dir + "/", 0) == 0)
                    line = line.substr(dir.size() + 1);
                found.push_back(line);
            }
        return found;
    }
    // Whether each warning starts as expected.
    ::testing::AssertionResult warned(const test::PanelhostRun& run,
                                      const std::vector<std::string>& expected) const {
        std::vector<std::string> got = warnings(run.err);
        // The number and the order of the warnings must match, and each text only up to the length
        // of the expected one. An empty list therefore demands that there are no warnings. Once
        // the sizes differ, the loop does not run, which keeps expected[i] in range.
        bool same = got.size() == expected.size();
        for (size_t i = 0; same && i < got.size(); ++i)
            same = got[i].rfind(expected[i], 0) == 0;
        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "warnings:\n" << run.err;
    }
    // `dir` is the folder of the panel files and of the picture, without a slash at its end.
    // `gauges` is the subfolder handed to --gauges.
    std::string dir, gauges;
};

TEST_F(Panel, GaugesAreScaledIntoPlaceAndEveryFailureIsListedWithItsLine) {
    // One panel mixes good, missing and failing gauges, to show that a bad line stops neither the
    // lines after it nor the picture. At two pixels a unit, the tape at 100,10 with width 10
    // starts at 200,20 and is 20 pixels wide.
    auto run = draw("file=bg.png\r\nsize_mm=200,100\r\n"                            // lines 6, 7
                    "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n"                // 8
                    "gauge01=climbtape!climbtape, 100, 10, 10\r\n"                  // 9
                    "gauge02=absent!Nothing, 0, 0\r\n"                              // 10
                    "gauge03=holdlamp!No Such Gauge, 0, 0\r\n"                      // 11
                    "gauge04=broken_third_party!second, 150, 50\r\n"                // 12
                    "gauge05=broken_third_party!broken, 150, 0, 5, 20 // right\r\n" // 13
    );
    // The exit code reports the bad lines although panel.png is still written and is read further
    // down.
    EXPECT_EQ(run.exit_code, 2) << run.err; // a module that is not there is bad input
    std::vector<std::string> errors, warnings;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        (line.rfind("panelhost: warning: ", 0) == 0 ? warnings : errors).push_back(line);
    // Every line on the error stream that is not a warning counts as an error, so stray output
    // fails here too. This is an ASSERT because the elements are indexed below.
    ASSERT_EQ(errors.size(), 3u) << run.err;
    // The tape, 10 units wide, keeps its proportions: 240 pixels high on a
    // 200-pixel window. The third party's first gauge is drawn at 5 x 20
    // units, less than its own 5 x 60 pixels.
    ASSERT_EQ(warnings.size(), 2u) << run.err;
    // The tape starts at row 20 and is 240 pixels high, so it ends at 260, which is 60 past the
    // 200 rows of the background.
    EXPECT_NE(warnings[0].find("panel.cfg:9: climbtape!climbtape at 200,20, 20 x 240 pixels, "
                               "reaches 60 pixels past its bottom of the 400 x 200 background"),
              std::string::npos)
        << warnings[0];
    // 5 x 20 units make 10 x 40 pixels. That is wider than the gauge's own 5 pixels but lower than
    // its 60, and being smaller in one direction is enough for the warning.
    EXPECT_NE(warnings[1].find("panel.cfg:13: broken_third_party!broken at 300,0, 10 x 40 pixels, "
                               "smaller than its own 5 x 60 pixels"),
              std::string::npos)
        << warnings[1];
    EXPECT_NE(errors[0].find("panel.cfg:10: absent!Nothing: no absent.gau in"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("panel.cfg:11: holdlamp!No Such Gauge: "), std::string::npos);
    EXPECT_NE(errors[1].find("no gauge named \"No Such Gauge\"; it holds \"Tarvo Fly Holding\""),
              std::string::npos)
        << errors[1];
    EXPECT_NE(errors[2].find("panel.cfg:12: broken_third_party!second: calling-convention fault"),
              std::string::npos)
        << errors[2];

    Frame panel = host::read_picture(dir + "/panel.png");
    ASSERT_EQ(panel.width, 400);
    // The button is drawn on its own and enlarged by the same factor of 2, then compared pixel by
    // pixel at 20,20. Pixels the gauge leaves undrawn must show the background through.
    Frame button = host::scaled(test::drawn(GAUGE_HOLDLAMP, {}), 2);
    for (int y = 0; y < button.height; ++y)
        for (int x = 0; x < button.width; ++x)
            ASSERT_EQ(panel.at(20 + x, 20 + y),
                      (button.drawn_at(x, y) ? button.at(x, y) : background))
                << x << "," << y;
    // 10 units wide is 20 pixels; the height keeps the tape's 5 : 60.
    Frame tape = host::scaled(test::drawn(GAUGE_CLIMBTAPE, {}), 20, 240);
    EXPECT_EQ(panel.at(200 + 10, 20 + 100), tape.at(10, 100));
    // Row 199 is the last of the window and holds row 179 of the tape. Column 219 is the tape's
    // last, so the next check, at column 220, must find background.
    EXPECT_EQ(panel.at(200 + 19, 20 + 179), tape.at(19, 179));
    EXPECT_EQ(panel.at(220, 20), (background));
    // The third party's first gauge, 5 x 20 units: 10 x 40 pixels at 300,0.
    EXPECT_NE(panel.at(305, 39), (background));
    // The box covers rows 0 to 39, so row 40 is the first one below it. The pair of checks fails
    // if the height is off by one.
    EXPECT_EQ(panel.at(305, 40), (background));
}

TEST_F(Panel, AMalformedLineIsAnErrorWithItsLineNumber) {
    // Each line is wrong in one way, and the second value is a part of the message that must name
    // it. 99999999999 is too large for a 32-bit number and gets the same answer as a letter. A
    // module name with a path in it is refused, as is an empty one.
    const std::pair<const char*, const char*> cases[] = {
        {"gauge00=holdlamp", "no '!' between module and gauge name"},
        {"gauge00=holdlamp!Tarvo Fly Holding, 1", "1 numbers"},
        {"gauge00=holdlamp!Tarvo Fly Holding, a, 2", "x and y must be whole numbers"},
        {"gauge00=holdlamp!Tarvo Fly Holding, 1, 2, 0", "the width must be"},
        {"gauge00=holdlamp!Tarvo Fly Holding, 1, 99999999999", "x and y must be whole numbers"},
        {"gauge00=..\\\\holdlamp!Tarvo Fly Holding, 1, 2", "is not a module file name"},
        {"gauge00=!Tarvo Fly Holding, 1, 2", "is not a module file name"},
        {"gauge00=holdlamp!, 1, 2", "no gauge name"},
        {"size_mm=wide", "is not a width"},
        {"[Window01", "is not a section header"},
        {"just words", "is not key=value"},
    };
    for (auto [line, message] : cases) {
        SCOPED_TRACE(line);
        auto run = draw(std::string("file=bg.png\r\n") + line + "\r\n");
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("panel.cfg:7: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // One line end means one message: the bad line must not set off further errors, and no
        // warnings may come with it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    auto run = draw("file=missing.bmp\r\n");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("panel.cfg:6: "), std::string::npos) << run.err;
    // Uses the panel.cfg left by the draw just above, which has only Window00. The answer is about
    // the missing window and not about that file's missing picture, and it lists the windows that
    // can be asked for.
    run = panelhost({"panel", dir + "/panel.cfg", "--window", "3", "--gauges", gauges, "--out",
                     dir + "/x.png"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("no window section for window 3 (it has Window00 (no ident))"),
              std::string::npos)
        << run.err;
}

// The gauges are numbered from 0 without gaps. With 1001 lines the file is one over the limit that
// the message names.
std::string many_gauge_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "gauge" + std::to_string(i) + "=holdlamp!Tarvo Fly Holding, 1, 2\r\n";
    return lines;
}

// Files that would take panelhost's memory, time or devices: each refused in
// one line before anything large is made.
TEST_F(Panel, InputThatWouldExhaustMemoryOrHangIsRefused) {
    std::string wide = dir + "/wide.png";
    std::vector<uint8_t> row(9000 * 3, 128);
    // The picture is too wide, by 9000 against 8192, but only one row high, so the file itself
    // stays small and the refusal rests on its width alone.
    ASSERT_TRUE(stbi_write_png(wide.c_str(), 9000, 1, 3, row.data(), 9000 * 3));
    std::string zero_wide = dir + "/zero.bmp";
    {
        // A BMP header claiming a picture 0 pixels wide.
        uint8_t bmp[58] = {'B', 'M'};
        // Copies the value in the machine's own byte order, which has to be little-endian to fit
        // the format. `bmp_file` shifts its bytes out and does not depend on this.
        auto put = [&](int at, uint32_t v) { std::memcpy(bmp + at, &v, 4); };
        // 54 bytes of headers and 4 bytes of pixels make the 58. The width at byte 18 is 0 and the
        // height at byte 22 is 1, so a size computed by dividing by the width would divide by
        // zero.
        put(2, sizeof bmp), put(10, 54), put(14, 40), put(18, 0), put(22, 1);
        bmp[26] = 1, bmp[28] = 24;
        std::ofstream(zero_wide, std::ios::binary).write(reinterpret_cast<char*>(bmp), sizeof bmp);
    }
    // The numbers are picked to trip careless arithmetic. 65536 x 65536 is 2 to the 32nd, which is
    // 0 in 32 bits, so a check of the product alone could pass it. With size_mm=1 the 400-pixel
    // background gives 400 pixels a unit, so 100000 units are 40000000 pixels. AUX and COM1 are
    // device names in Windows, with an extension too.
    const std::pair<std::string, const char*> cases[] = {
        {"size_mm=30000,30000\r\n", "would make a picture larger than the 8192 pixels a side"},
        {"size_mm=65536,65536\r\ngauge00=holdlamp!Tarvo Fly Holding, 0, 0\r\n",
         "would make a picture larger than the 8192 pixels a side"},
        {"file=wide.png\r\n", "wide.png: a picture of 9000 x 1 pixels"},
        {"file=zero.bmp\r\n", "zero.bmp: "},
        {"file=bg.png\r\nsize_mm=1\r\ngauge00=holdlamp!Tarvo Fly Holding, 100000, 0\r\n",
         "100000 units are 40000000 pixels, beyond any picture"},
        {"gauge00=AUX!Tarvo Fly Holding, 1, 2\r\n", "'AUX' is not a module file name"},
        {"gauge00=com1.gau!Tarvo Fly Holding, 1, 2\r\n", "'com1.gau' is not a module file name"},
        {"file=bg.png\r\nx=" + std::string(5000, 'y') + "\r\n", "a line longer than 4096"},
        {"file=bg.png\r\n" + many_gauge_lines(1001),
         "more than 1000 gauge lines in [Window00], more than panelhost places in one window"},
    };
    for (const auto& [lines, message] : cases) {
        // Cut to 60 characters, as two of the cases are thousands of characters long and would
        // flood the log.
        SCOPED_TRACE(lines.substr(0, 60));
        auto run = draw(lines);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // /dev/zero never ends, so reading it to its end would never finish. It has to be turned away
    // by its kind, before the first read.
    auto run = panelhost(
        {"panel", "/dev/zero", "--window", "0", "--gauges", gauges, "--out", dir + "/x.png"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

TEST_F(Panel, AFailedLineIsAPlaceholderBoxAndTheCountSaysSo) {
    auto run = draw("file=bg.png\r\nsize_mm=200,100\r\n"
                    "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n"
                    "gauge01=absent!Nothing, 50, 20\r\n"
                    "gauge02=holdlamp!No Such Gauge, 50, 60, 30, 10\r\n");
    // Two failed lines give the exit code, yet the picture is made and the output counts what was
    // drawn in it.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.out.find("panel.png: 1 of 3 gauge lines of [Window00] drawn"), std::string::npos)
        << run.out;
    Frame panel = host::read_picture(dir + "/panel.png");
    // A 48 x 16 box where the size is not known, the line's own size otherwise.
    EXPECT_EQ(panel.at(100, 40), (Rgb{230, 0, 230}));
    // The box starts at 100,40 and its 48 x 16 are pixels, not units, so its last pixel is 147,55
    // and 148,56 lies outside.
    EXPECT_EQ(panel.at(147, 55), (Rgb{230, 0, 230}));
    EXPECT_EQ(panel.at(148, 56), background);
    // This line gives 30 x 10 units, so its box is 60 x 20 pixels from 100,120 and ends at
    // 159,139.
    EXPECT_EQ(panel.at(100 + 59, 120 + 19), (Rgb{230, 0, 230}));
    EXPECT_EQ(panel.at(100 + 60, 120 + 20), background);
}

// Every BMP form the designers' programs save is a background, read by
// stb or by Windows' own reader; a form neither reads is named.
TEST_F(Panel, EveryBmpADesignerSavesIsABackground) {
    // Each component is 0 or 255, so the 5-6-5 forms lose nothing and all forms can be compared
    // for exact equality.
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    auto two_colours = [](int x, int y) { return (x / 2 + y) % 2; };
    // The index grows by one with each row and with every second column. Rows 1 and 3 of the five
    // differ by 2, so a picture read upside down does not match.
    auto four_colours = [](int x, int y) { return (x / 2 + y) % 4; };
    const std::pair<BmpForm, const char*> forms[] = {
        {{8, 0, 40, false}, "8-bit"},
        {{8, 1, 40, false}, "8-bit RLE8"},
        {{4, 0, 40, false}, "4-bit"},
        {{4, 2, 40, false}, "4-bit RLE4"},
        {{1, 0, 40, false}, "1-bit"},
        {{16, 3, 40, false}, "16-bit 5-6-5"},
        {{24, 0, 40, true}, "24-bit top-down"},
        {{32, 0, 40, false}, "32-bit"},
        {{8, 0, 12, false}, "8-bit OS/2"},
        {{24, 0, 124, false}, "24-bit V5"},
        {{16, 3, 124, true}, "16-bit V5 top-down"},
    };
    for (const auto& [form, name] : forms) {
        SCOPED_TRACE(name);
        // A 1-bit form can hold only indices 0 and 1. The unary plus turns each lambda into a
        // plain function pointer, which gives both branches one type and fits the parameter of
        // `bmp_file`.
        auto index_at = form.bits == 1 ? +two_colours : +four_colours;
        // Nine pixels across is a multiple of neither 4 nor 8, so the rows need padding and the
        // 1-bit and 4-bit ones end in a partly filled byte.
        std::ofstream(dir + "/form.bmp", std::ios::binary)
            << bmp_file(form, 9, 5, palette, index_at);
        auto run = draw("file=form.bmp\r\n");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        Frame panel = host::read_picture(dir + "/panel.png");
        // With no size_mm and no gauges the picture is as large as the background, so every pixel
        // of the file can be checked at its own place.
        ASSERT_EQ(panel.width, 9);
        ASSERT_EQ(panel.height, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(panel.at(x, y), palette[index_at(x, y)]) << x << "," << y;
    }
    // ImageMagick's default, RLE8, draws as its uncompressed twin does.
    Frame twins[2];
    for (int i = 0; i < 2; ++i) {
        // Overwriting must be allowed, because form.bmp is still there from the loop above, and
        // copy_file fails on an existing target by default.
        std::filesystem::copy_file(i ? IMAGEMAGICK_RLE8 : IMAGEMAGICK_PLAIN, dir + "/form.bmp",
                                   std::filesystem::copy_options::overwrite_existing);
        auto run = draw("file=form.bmp\r\n");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        twins[i] = host::read_picture(dir + "/panel.png");
    }
    // Two pictures could also be equal by both being empty, so the width is fixed first.
    ASSERT_EQ(twins[0].width, 64);
    EXPECT_EQ(twins[0].pixels, twins[1].pixels);
    // A JPEG inside a BMP, and a file cut inside its header: refused, named.
    std::string jpeg = bmp_file({24, 0, 40, false}, 4, 4, palette, four_colours);
    // Byte 30 is the low byte of the compression field: 14 bytes of file header and 16 into the
    // picture header. The value 4 marks JPEG data. The rest of the file stays that of a plain
    // 24-bit picture.
    jpeg[30] = 4;
    // The two headers take 54 bytes, so 40 bytes end inside the second one. The depth at byte 28
    // and the compression at byte 30 are still there, which lets the message name the form.
    std::string cut = bmp_file({8, 1, 40, false}, 4, 4, palette, four_colours).substr(0, 40);
    for (const auto& [bytes, said] : {std::pair{jpeg, "a 24-bit BMP, holding a JPEG"},
                                      std::pair{cut, "an 8-bit BMP, RLE8-compressed"}}) {
        std::ofstream(dir + "/form.bmp", std::ios::binary) << bytes;
        auto run = draw("file=form.bmp\r\n");
        EXPECT_EQ(run.exit_code, 2) << said;
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST_F(Panel, CommentsAByteOrderMarkAndEveryLineEndAreRead) {
    const std::string lines[] = {"[Window Titles]", "Window00=Test",
                                 "[Window00]",      "file=bg.png",
                                 "size_mm=200,100", "gauge00=holdlamp!Tarvo Fly Holding, 10, 10"};
    // Adds the comment to every line, section headers and titles included. A reader that strips
    // comments only from gauge lines would fail on the first line.
    auto file = [&](const std::string& start, const std::string& end, const std::string& comment) {
        std::string text = start;
        for (const std::string& line : lines)
            text += line + comment + end;
        return text;
    };
    const std::tuple<const char*, std::string> cases[] = {
        {"CRLF", file("", "\r\n", "")},
        {"; comments", file("", "\r\n", "  ; the simulator's own")},
        {"// comments", file("", "\r\n", "\t// a designer's")},
        {"byte-order mark", file("\xEF\xBB\xBF", "\r\n", "")},
        {"LF", file("", "\n", "")},
        {"CR", file("", "\r", "")},
    };
    // Holds the picture of the first case, CRLF without comments, which the later cases must
    // equal.
    std::optional<Frame> first;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto run = draw_file(bytes, {"--window", "0"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // No warnings either: a comment or the byte-order mark must not become part of a title, a
        // file name or a number.
        EXPECT_EQ(run.err, "");
        // The line number shows that a lone CR or LF counts as one line end, and CRLF as one and
        // not two.
        EXPECT_NE(run.out.find("panel.cfg:6: holdlamp!Tarvo Fly Holding: drawn at 20,20"),
                  std::string::npos)
            << run.out;
        Frame panel = host::read_picture(dir + "/panel.png");
        if (!first)
            first = panel;
        EXPECT_TRUE(test::same_picture(panel, *first));
    }
}

TEST_F(Panel, AWindowIsFoundByItsSectionNumberOrByItsIdent) {
    const std::string cfg = "[Window Titles]\nWindow00=Main\nWindow01=Switched\n"
                            "[Window00]\nsize_mm=100\nident=MAIN_PANEL\n"
                            "[Window01]\nsize_mm=50,20\nident=41\n";
    auto run = draw_file(cfg, {"--ident", "41"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("0 of 0 gauge lines of [Window01] drawn"), std::string::npos) << run.out;
    // Window01 has no background file, so its size_mm of 50,20 is drawn at one pixel a unit.
    // Window00 would have been 100 wide, so the width tells which one was drawn.
    EXPECT_EQ(host::read_picture(dir + "/panel.png").width, 50);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--ident", "40"}, {"--window", "2"}}) {
        run = draw_file(cfg, options);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("(it has Window00 (ident MAIN_PANEL), Window01 (ident 41))"),
                  std::string::npos)
            << run.err;
    }
    // Both options name the same existing window, and giving the two together is still an error.
    EXPECT_EQ(draw_file(cfg, {"--ident", "41", "--window", "1"}).exit_code, 2);
}

TEST_F(Panel, TheLintWarnsOfEachLineTheSimulatorWouldNotShowAsMeant) {
    const std::string button = "holdlamp!Tarvo Fly Holding";
    const std::tuple<std::string, std::vector<std::string>> cases[] = {
        {"gauge00=" + button + ", 10, 10\r\ngauge01=" + button + ", 60, 10\r\n", {}},
        {"gauge01=" + button + ", 10, 10\r\n",
         {"panel.cfg:8: gauge01 after no gauge00: the numbers have a gap"}},
        {"gauge00=" + button + ", 10, 10\r\ngauge02=" + button + ", 60, 10\r\n",
         {"panel.cfg:9: gauge02 after gauge00: the numbers have a gap"}},
        {"gauge00=" + button + ", 10, 10\r\ngauge00=" + button + ", 60, 10\r\n",
         {"panel.cfg:9: gauge00 again (first at line 8): the simulator keeps only one of them"}},
        {"gauge00=" + button + ", 190, 95\r\n",
         {"panel.cfg:8: holdlamp!Tarvo Fly Holding at 380,190, 74 x 46 pixels, reaches 54 pixels "
          "past its right edge and 36 pixels past its bottom of the 400 x 200 background"}},
        {"gauge00=" + button + ", -40, 10\r\n",
         {"panel.cfg:8: holdlamp!Tarvo Fly Holding at -80,20, 74 x 46 pixels, lies wholly off "
          "the 400 x 200 background"}},
        {"gauge00=viewtoggle!QX-Window-Switch-41-v1s, 10, 10\r\n",
         {"panel.cfg:8: viewtoggle!QX-Window-Switch-41-v1s: a click toggles window 41, and no "
          "window section has ident=41"}},
        {"gauge00=" + button + ", 10, 10\r\ngauge01=" + button + ", 40, 20\r\n",
         {"panel.cfg:9: holdlamp!Tarvo Fly Holding overlaps holdlamp!Tarvo Fly Holding of line 8 "
          "by 14 x 26 pixels"}},
        {"gauge00=" + button + ", 10, 10, 10\r\n",
         {"panel.cfg:8: holdlamp!Tarvo Fly Holding at 20,20, 20 x 12 pixels, smaller than its "
          "own 37 x 23 pixels"}},
    };
    for (const auto& [gauge_lines, expected] : cases) {
        SCOPED_TRACE(gauge_lines);
        auto run = draw("file=bg.png\r\nsize_mm=200,100\r\n" + gauge_lines);
        // Warnings alone leave the exit code at 0 when drawing, unlike the lint command, which
        // answers 1 for findings.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(warned(run, expected));
    }
    // The file's titles and idents, and a window with no background.
    auto run = draw_file("[Window Titles]\r\nWindow00=Main\r\nWindow02=main\r\n[Window01]\r\n"
                         "size_mm=100\r\nident=41\r\n[Window02]\r\nfile=bg.png\r\nident=41\r\n",
                         {"--window", "1"});
    // Compared in full and in order: first the findings on the file's titles and idents, then
    // those on the window drawn. Main and main count as one name, so case is ignored. Window02 has
    // a title and a background, so only its shared ident is told.
    EXPECT_EQ(warnings(run.err),
              (std::vector<std::string>{
                  "panel.cfg:2: Window00=Main titles a window the file has no section for",
                  "panel.cfg:3: Window02=main: the title of another window too (line 2); the "
                  "simulator's menu shows two of one name",
                  "panel.cfg:9: [Window02] has ident=41, as [Window01] has (line 6): what toggles "
                  "that ident reaches only one of them",
                  "panel.cfg:4: [Window01] has no title under [Window Titles]",
                  "panel.cfg:4: [Window01] has no file=: no background bitmap to show (panelhost "
                  "draws its size_mm grey)"}));
    // No [Window Titles] at all names no window: no finding.
    run = draw_file("[Window00]\r\nfile=bg.png\r\n", {"--window", "0"});
    EXPECT_EQ(warnings(run.err), std::vector<std::string>{});
}

// lint checks every window of the file at once; a malformed line in one
// window is a finding there and stops no other window from being drawn.
TEST_F(Panel, TheLintChecksEveryWindowOfTheFile) {
    const std::string cfg = "[Window Titles]\r\nWindow00=Main\r\nWindow01=Radio\r\n"
                            "[Window00]\r\nfile=bg.png\r\nsize_mm=200,100\r\n"
                            "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n" // line 7
                            "[Window01]\r\nfile=bg.png\r\nsize_mm=200,100\r\n"
                            "gauge00=climbtape!climbtape, 10, 10\r\n" // line 11
                            "gauge01=climbtape!climbtape, 12, 10\r\n" // line 12
                            "gauge02=absent!Nothing, 100, 10\r\n"     // line 13
                            "gauge03=climbtape!climbtape, 1\r\n";     // line 14
    std::ofstream(dir + "/panel.cfg", std::ios::binary) << cfg;
    // The lint command prints its findings on standard output, each starting with the path of the
    // file. The closing count starts otherwise and is left out, so it is checked on its own.
    auto findings = [&](const test::PanelhostRun& run) {
        std::vector<std::string> found;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(dir + "/", 0) == 0)
                found.push_back(line.substr(dir.size() + 1));
        return found;
    };
    auto run = panelhost({"lint", dir + "/panel.cfg"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(findings(run),
              std::vector<std::string>{"panel.cfg:14: 'gauge03=climbtape!climbtape, 1': 1 numbers; "
                                       "expected gaugeNN=module!gauge name, x, y[, width[, "
                                       "height]]"});
    EXPECT_NE(run.out.find("1 finding in 2 windows of"), std::string::npos) << run.out;

    run = panelhost({"lint", dir + "/panel.cfg", "--gauges", gauges});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    auto found = findings(run);
    ASSERT_EQ(found.size(), 3u) << run.out;
    EXPECT_EQ(found[0].rfind("panel.cfg:13: absent!Nothing: no absent.gau in", 0), 0u) << found[0];
    EXPECT_EQ(found[1].rfind("panel.cfg:14: 'gauge03=climbtape!climbtape, 1'", 0), 0u) << found[1];
    // The overlap comes last although its line is the earliest, because lines that fail are listed
    // before the placement findings. A tape is 10 x 120 pixels here, at 20,20 and 24,20, so the
    // two share 6 columns over the full height.
    EXPECT_EQ(found[2].rfind("panel.cfg:12: climbtape!climbtape overlaps climbtape!climbtape of "
                             "line 11 by 6 x 120 pixels",
                             0),
              0u)
        << found[2];

    // The other window is drawn; the broken one is not.
    EXPECT_EQ(draw_file(cfg, {"--window", "0"}).exit_code, 0);
    EXPECT_EQ(draw_file(cfg, {"--window", "1"}).exit_code, 2);

    std::ofstream(dir + "/clean.cfg", std::ios::binary)
        << "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nfile=bg.png\r\n";
    run = panelhost({"lint", dir + "/clean.cfg", "--gauges", gauges});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("no findings in 1 window of"), std::string::npos) << run.out;
    // Two modules built for one image base: one of them is moved as it loads,
    // a note and no finding (a simmer cannot change another maker's).
    std::filesystem::copy_file(gauges + "/holdlamp.gau", gauges + "/holdtwin.gau");
    std::ofstream(dir + "/twins.cfg", std::ios::binary)
        << "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nfile=bg.png\r\nsize_mm=200,100\r\n"
           "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n"
           "gauge01=holdtwin!Tarvo Fly Holding, 100, 10\r\n";
    run = panelhost({"lint", dir + "/twins.cfg", "--gauges", gauges});
    std::filesystem::remove(gauges + "/holdtwin.gau");
    // The shared image base is printed as a note, so the exit code stays that of a file with no
    // findings.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("holdtwin.gau share the image base 0x4c100000: Windows loads one of "
                           "them elsewhere"),
              std::string::npos)
        << run.out;
    // One path does not exist and the other is a folder. Code 2 sets an unreadable file apart from
    // 1, findings, and 0, none.
    for (const char* unreadable : {"absent.cfg", "Gauges"}) {
        run = panelhost({"lint", dir + "/" + unreadable});
        EXPECT_EQ(run.exit_code, 2) << unreadable;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A file of ten thousand windows, each of one button: read once, its module
// loaded once, every window linted (each lacks its background bitmap).
TEST_F(Panel, TheLintOfTenThousandWindowsIsOneReadAndOneLoad) {
    // Each window gets a title of its own and no ident, so neither missing nor repeated titles add
    // findings. That leaves one finding a window, the missing background, and a total of exactly
    // 10000.
    std::string cfg = "[Window Titles]\r\n";
    for (int i = 0; i < 10000; ++i)
        cfg += "Window" + std::to_string(i) + "=W" + std::to_string(i) + "\r\n";
    for (int i = 0; i < 10000; ++i)
        cfg += "[Window" + std::to_string(i) +
               "]\r\nsize_mm=100\r\n"
               "gauge00=holdlamp!Tarvo Fly Holding, 1, 1\r\n";
    std::ofstream(dir + "/many.cfg", std::ios::binary) << cfg;
    auto run = panelhost({"lint", dir + "/many.cfg", "--gauges", gauges});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // On failure only the last 300 characters are shown, since the output has thousands of lines.
    // The smaller of the two lengths is taken so that a short output does not make the start wrap
    // below zero.
    EXPECT_NE(run.out.find("10000 findings in 10000 windows of"), std::string::npos)
        << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 300));
    // A failed gauge line is reported as module!gauge followed by a colon, so this text would show
    // that the button could not be used in some window.
    EXPECT_EQ(run.out.find("holdlamp!Tarvo Fly Holding:"), std::string::npos)
        << "no gauge line failed";
}

// Clicks land on the topmost gauge whose area holds the point, anywhere in
// the area, and what they change in the world is told.
TEST_F(Panel, AClickIsDrivenOnTheGaugeUnderItAndItsEffectIsPrinted) {
    const std::string cfg = "[Window Titles]\nWindow00=Main\nWindow01=Switched\n"
                            "[Window00]\nfile=bg.png\nsize_mm=200,100\n"
                            "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\n"          // line 7
                            "gauge01=viewtoggle!QX-Window-Switch-41-v1s, 100, 10\n" // line 8
                            "gauge02=viewtoggle!QX-Window-Switch-41-v1s, 110, 10\n" // line 9
                            "[Window01]\nsize_mm=50\nident=41\n";
    const std::string status = std::string("--named=") + host::holding_status_name + "=0";
    const std::string possible = std::string("--named=") + host::holding_possible_name + "=1";
    const std::string toggle = std::string("--named=") + host::holding_toggle_name + "=0";
    // The point divided back by two gives the place in the gauge's own picture. The second switch
    // starts at 220,20, so 279,79 is (59 / 2, 59 / 2) = 29,29 in it, and 22,22 is 1,1 in the
    // button at 20,20. The --named options give the variables their values before the click, which
    // is why the change is told as 0 -> 1.
    const std::tuple<std::vector<std::string>, std::vector<std::string>> cases[] = {
        // The switch's 30 x 30 area, 60 x 60 pixels here, from its top-left to
        // its bottom-right pixel; the second switch lies over the first.
        {{"--click", "200,20"},
         {"click at 200,20 hits viewtoggle!QX-Window-Switch-41-v1s (",
          "panel.cfg:8) at 0,0 of its picture; the callback answers 0",
          "  window 41 toggled, now open: [Window01] of this panel.cfg"}},
        {{"--click", "279,79"},
         {"click at 279,79 hits viewtoggle!QX-Window-Switch-41-v1s (", "panel.cfg:9) at 29,29",
          "  window 41 toggled, now open"}},
        {{"--click", "22,22", status, possible, toggle},
         {"hits holdlamp!Tarvo Fly Holding (", "panel.cfg:7) at 1,1 of its picture",
          "  named variable TARVELLO_FLY_HOLDING_TOGGLE: 0 -> 1"}},
        // With no add-on there is nothing to write to.
        {{"--click", "50,40"},
         {"hits holdlamp!Tarvo Fly Holding", "  no window toggled, no named variable written"}},
        {{"--click", "5,5"}, {"click at 5,5 hits no click area"}},
    };
    for (const auto& [options, lines] : cases) {
        SCOPED_TRACE(options[1]);
        std::vector<std::string> args = {"--window", "0"};
        args.insert(args.end(), options.begin(), options.end());
        auto run = draw_file(cfg, args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Parts of the output are looked for, not whole lines, because the path of the test's
        // folder stands between the bracket and "panel.cfg".
        for (const std::string& line : lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // The picture has columns 0 to 399 and rows 0 to 199, so 400 and 200 are the first values
    // outside. The last two are not a pair of whole numbers.
    for (const char* outside : {"400,0", "0,-1", "0,200", "a,b", "1"}) {
        auto run = draw_file(cfg, {"--window", "0", "--click", outside});
        EXPECT_EQ(run.exit_code, 2) << outside;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// The window is one session: each module loaded once, and the picture
// drawn after a click shows what the click changed in a gauge's own data.
TEST_F(Panel, AClickKeepsWhatItChangedAndEachModuleIsLoadedOnce) {
    std::filesystem::copy_file(FIXTURE_CLICK_STATE, gauges + "/broken_click_state.gau");
    const std::string lines = "file=bg.png\nsize_mm=200,100\n"
                              "gauge00=holdlamp!Tarvo Fly Holding, 10, 10\n"
                              "gauge01=climbtape!climbtape, 100, 10\n"
                              "gauge02=viewtoggle!QX-Window-Switch-41-v1s, 140, 36\n"
                              "gauge03=broken_click_state!broken, 50, 50\n" // 10 x 120 pixels
                              "gauge04=broken_click_state!broken, 70, 50\n";
    // No click, a click on the first of the two state gauges, and a click on the switch at 280,72,
    // which must leave the state gauges as they are.
    for (const char* click : {"", "105,110", "300,90"}) {
        SCOPED_TRACE(click);
        // The counter runs on through the whole process, so only the difference belongs to this
        // run. Five gauge lines name four modules, as the last two share one, and the click and
        // the redraw must not load any again.
        int loads_before = host::ModuleImage::loads();
        auto run = *click ? draw(lines, {"--window", "0", "--click", click}) : draw(lines);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(host::ModuleImage::loads() - loads_before, 4) << run.out;
        Frame panel = host::read_picture(dir + "/panel.png");
        // Hidden by the click on it, on both its lines, and drawn otherwise.
        bool hidden = std::string(click) == "105,110";
        // Column 105 lies in the gauge at 100,100 and 145 in the one at 140,100. Only the first is
        // clicked, but both lines use the data of one loaded module, so both vanish together.
        for (int x : {105, 145})
            EXPECT_EQ(panel.at(x, 110) == background, hidden) << x;
    }
}

TEST_F(Panel, ClickAreasAreOutlinedOverTheGaugesInPlace) {
    auto run = draw("file=bg.png\r\nsize_mm=200,100\r\n"
                    "gauge00=viewtoggle!QX-Window-Switch-41-v1s, 10, 10\r\n",
                    {"--window", "0", "--show-click-areas"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Frame panel = host::read_picture(dir + "/panel.png");
    // 30 x 30 units at 10,10: 60 x 60 pixels from 20,20, a frame of lines.
    for (auto [x, y] : {std::pair{20, 20}, {79, 20}, {20, 79}, {79, 79}, {50, 20}})
        EXPECT_EQ(panel.at(x, y), host::click_area_colour) << x << "," << y;
    EXPECT_NE(panel.at(50, 50), host::click_area_colour);
    EXPECT_EQ(panel.at(80, 80), background);
}

} // namespace
