// The wave resource reader: the chunk walk on small RIFF images, its bounds,
// the module's own click resource, and the fuzzer's corpus replayed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "riff_builder.h"
#include "table_row.h"
#include "wave_resource.h"

using test::RiffImage;
using viewtoggle::find_wave_resource;
using viewtoggle::walk_wave_chunks;

namespace {

struct Walk {
    bool ok;
    const void* format;
    const uint8_t* samples;
    uint32_t length;
};

const uint8_t* garbage = reinterpret_cast<const uint8_t*>(uintptr_t(0x1234));

// Requests are "fsl": format, samples, length; results start as garbage.
Walk walk(const std::vector<uint8_t>& image, const std::string& requests = "fsl") {
    Walk w{false, garbage, garbage, 0xBADu};
    bool f = requests.find('f') != std::string::npos;
    bool s = requests.find('s') != std::string::npos;
    bool l = requests.find('l') != std::string::npos;
    w.ok = walk_wave_chunks(image.data(), uint32_t(image.size()), f ? &w.format : nullptr,
                            s ? &w.samples : nullptr, l ? &w.length : nullptr);
    return w;
}

TEST(WaveChunks, FindsTheFormatAndTheSamples) {
    RiffImage r;
    r.chunk("fmt ", 16).chunk("fact", 4).chunk("data", 10);
    auto image = r.image();
    Walk w = walk(image);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.format, image.data() + r.body_offset(0));
    EXPECT_EQ(w.samples, image.data() + r.body_offset(2));
    EXPECT_EQ(w.length, 10u);
}

TEST(WaveChunks, EdgeCases) {
    struct Case {
        const char* what;
        RiffImage riff;
        std::string requests;
        int64_t riff_size;
        bool ok;
        int format_chunk; // index of the chunk whose body is the format, -1 none
        int data_chunk;
        uint32_t length;
    };
    auto r = [] { return RiffImage(); };
    Case cases[] = {
        {"fmt of 13 fails even after data was taken", r().chunk("data", 6).chunk("fmt ", 13), "fsl",
         -1, false, -1, 0, 6},
        {"fmt of 13 is skipped when no format is asked for", r().chunk("fmt ", 13).chunk("data", 6),
         "sl", -1, true, -1, 1, 6},
        {"fmt of exactly 14 is a format", r().chunk("fmt ", 14).chunk("data", 6), "fsl", -1, true,
         0, 1, 6},
        {"only the first fmt counts", r().chunk("fmt ", 16).chunk("fmt ", 18).chunk("data", 2),
         "fsl", -1, true, 0, 2, 2},
        {"data before fmt is taken", r().chunk("data", 8).chunk("LIST", 4).chunk("fmt ", 16), "fsl",
         -1, true, 2, 0, 8},
        {"an empty data is replaced by a later one",
         r().chunk("data", 0).chunk("data", 5).chunk("fmt ", 16), "fsl", -1, true, 2, 1, 5},
        {"an empty data after the format ends the walk", r().chunk("fmt ", 16).chunk("data", 0),
         "fsl", -1, true, 0, 1, 0},
        {"odd sizes are padded", r().chunk("junk", 3).chunk("fmt ", 17).chunk("data", 1), "fsl", -1,
         true, 1, 2, 1},
        {"samples only skip the format", r().chunk("fmt ", 16).chunk("data", 4), "sl", -1, true, -1,
         1, 4},
        {"format only", r().chunk("fmt ", 16).chunk("data", 4), "f", -1, true, 0, -1, 0},
        {"length only", r().chunk("fmt ", 16).chunk("data", 4), "l", -1, true, -1, -1, 4},
        {"nothing asked for fails", r().chunk("fmt ", 16).chunk("data", 4), "", -1, false, -1, -1,
         0},
        {"no data fails, the format stays set", r().chunk("fmt ", 16).chunk("fact", 4), "fsl", -1,
         false, 0, -1, 0},
        {"a RIFF size of 4 reads no chunk", r().chunk("fmt ", 16).chunk("data", 4), "fsl", 4, false,
         -1, -1, 0},
        {"the RIFF size ends the walk", r().chunk("fmt ", 16).chunk("data", 4), "fsl", 4 + 24,
         false, 0, -1, 0},
        // Forged sizes: the walk stays inside the image and stops.
        {"a chunk size that would wrap the offset", r().header_only("junk", 0xFFFFFFF8), "fsl", -1,
         false, -1, -1, 0},
        {"a RIFF size beyond the image ends at the image", r().chunk("fmt ", 16).chunk("data", 4),
         "fsl", 0xFFFFFFF7, true, 0, 1, 4},
        // 8 plus these sizes wraps below the first chunk, as the format's
        // 32-bit end offset does.
        {"a RIFF size of 0xFFFFFFF8 reads no chunk", r().chunk("fmt ", 16).chunk("data", 4), "fsl",
         0xFFFFFFF8, false, -1, -1, 0},
        {"a RIFF size of 0xFFFFFFFF reads no chunk", r().chunk("fmt ", 16).chunk("data", 4), "fsl",
         0xFFFFFFFF, false, -1, -1, 0},
        {"data reaching past the end", r().chunk("fmt ", 16).header_only("data", 100), "fsl", -1,
         false, 0, -1, 0},
        {"fmt reaching past the end", r().header_only("fmt ", 16), "fsl", -1, false, -1, -1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.what));
        auto image = c.riff.image(c.riff_size);
        Walk w = walk(image, c.requests);
        EXPECT_EQ(w.ok, c.ok);
        bool f = c.requests.find('f') != std::string::npos;
        bool s = c.requests.find('s') != std::string::npos;
        bool l = c.requests.find('l') != std::string::npos;
        auto body = [&](int chunk) -> const uint8_t* {
            return chunk < 0 ? nullptr : image.data() + c.riff.body_offset(chunk);
        };
        if (f) {
            EXPECT_EQ(w.format, body(c.format_chunk));
        }
        if (s) {
            EXPECT_EQ(w.samples, body(c.data_chunk));
        }
        if (l) {
            EXPECT_EQ(w.length, c.length);
        }
    }
}

// A "fmt " chunk of `size` bytes whose first 16 are the fields given.
std::vector<uint8_t> format_chunk(uint16_t tag, uint16_t channels, uint32_t rate,
                                  uint32_t bytes_per_second, uint16_t align, uint16_t bits,
                                  uint32_t size = 18) {
    std::vector<uint8_t> c = {'f', 'm', 't', ' '};
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            c.push_back(uint8_t(v >> (8 * i)));
    };
    put(size, 4);
    put(tag, 2), put(channels, 2), put(rate, 4), put(bytes_per_second, 4), put(align, 2),
        put(bits, 2);
    c.resize(8 + std::max<uint32_t>(size, 16));
    return c;
}

TEST(WaveFormat, OnlyWhatTheSoundPlayerCanHonestlyPlayIsPlayable) {
    const struct {
        const char* what;
        std::vector<uint8_t> chunk;
        bool playable;
    } cases[] = {
        {"the click's own: PCM stereo 8-bit 22050", format_chunk(1, 2, 22050, 44100, 2, 8), true},
        {"mono 16-bit 44100 in 16 bytes", format_chunk(1, 1, 44100, 88200, 2, 16, 16), true},
        {"the lowest rate", format_chunk(1, 1, 100, 100, 1, 8), true},
        {"the highest rate", format_chunk(1, 2, 100000, 400000, 4, 16), true},
        {"a rate of 0xFFFFFFFF", format_chunk(1, 2, 0xFFFFFFFF, 0xFFFFFFFE, 2, 8), false},
        {"a rate of 99", format_chunk(1, 1, 99, 99, 1, 8), false},
        {"a rate of 0", format_chunk(1, 1, 0, 0, 1, 8), false},
        {"format tag 3, floating point", format_chunk(3, 2, 22050, 176400, 8, 32), false},
        {"three channels", format_chunk(1, 3, 22050, 66150, 3, 8), false},
        {"12 bits", format_chunk(1, 1, 22050, 44100, 2, 12), false},
        {"a block align that does not follow", format_chunk(1, 2, 22050, 44100, 1, 8), false},
        {"a byte rate that does not follow", format_chunk(1, 2, 22050, 22050, 2, 8), false},
        {"a chunk of 14 bytes: DirectSound would read past it",
         format_chunk(1, 1, 22050, 22050, 1, 8, 14), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(test::row(i, cases[i].what));
        EXPECT_EQ(viewtoggle::playable_wave_format(cases[i].chunk.data() + 8), cases[i].playable);
    }
}

TEST(WaveChunks, NotARiffWaveImageFailsWithEveryResultZero) {
    auto good = RiffImage().chunk("fmt ", 16).chunk("data", 4).image();
    auto not_riff = good, not_wave = good;
    not_riff[0] = 'X';
    not_wave[11] = 'X';
    std::vector<uint8_t> short_image(good.begin(), good.begin() + 11);
    for (const auto* image : {&not_riff, &not_wave, &short_image}) {
        Walk w = walk(*image);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.format, nullptr);
        EXPECT_EQ(w.samples, nullptr);
        EXPECT_EQ(w.length, 0u);
    }
}

// The module's switch click, carried by this test program too.
struct ClickResource {
    const uint8_t* image;
    uint32_t size;
};

ClickResource click_resource() {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(3001), "WAVE");
    return {static_cast<const uint8_t*>(LockResource(LoadResource(self, found))),
            SizeofResource(self, found)};
}

TEST(WaveResource, TheSwitchClickWalksAsLaidOut) {
    ClickResource click = click_resource();
    ASSERT_NE(click.image, nullptr);
    EXPECT_EQ(click.size, 686u);
    const void* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_TRUE(find_wave_resource(self, 3001, &format, &samples, &length));
    EXPECT_EQ(format, click.image + 20);
    EXPECT_EQ(samples, click.image + 58);
    EXPECT_EQ(length, 628u);
    samples = nullptr, length = 0;
    ASSERT_TRUE(find_wave_resource(self, 3001, nullptr, &samples, &length));
    EXPECT_EQ(samples, click.image + 58);
    EXPECT_EQ(length, 628u);
}

TEST(WaveResource, AMissingResourceLeavesThePlacesUntouched) {
    Walk w{false, garbage, garbage, 0xBADu};
    EXPECT_FALSE(
        find_wave_resource(GetModuleHandleA(nullptr), 3002, &w.format, &w.samples, &w.length));
    EXPECT_EQ(w.format, garbage);
    EXPECT_EQ(w.samples, garbage);
    EXPECT_EQ(w.length, 0xBADu);
}

TEST(WaveChunks, TheFuzzCorpusWalksSafely) {
    // Each input is walked with every combination of requests; whatever the
    // walk hands out lies inside the input.
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WAVE_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        for (int requests = 0; requests < 8; ++requests) {
            const void* format = nullptr;
            const uint8_t* samples = nullptr;
            uint32_t length = 0;
            bool ok = walk_wave_chunks(
                bytes.data(), uint32_t(bytes.size()), requests & 1 ? &format : nullptr,
                requests & 2 ? &samples : nullptr, requests & 4 ? &length : nullptr);
            const uint8_t* end = bytes.data() + bytes.size();
            if (ok && samples && length) {
                EXPECT_LE(samples + length, end) << entry.path();
            }
            if (format) {
                EXPECT_LE(static_cast<const uint8_t*>(format) + 14, end) << entry.path();
            }
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 5u);
}

} // namespace
