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

// What one call of walk_wave_chunks gave back. The pointers lead into the image that was walked,
// so that vector must outlive this value.
struct Walk {
    bool ok;
    const void* format;
    const uint8_t* samples;
    uint32_t length;
};

// An address that is neither null nor inside an image, and is only compared. It tells a place left
// untouched from one that was set to null.
const uint8_t* garbage = reinterpret_cast<const uint8_t*>(uintptr_t(0x1234));

// Requests are "fsl": format, samples, length; results start as garbage.
Walk walk(const std::vector<uint8_t>& image, const std::string& requests = "fsl") {
    Walk w{false, garbage, garbage, 0xBADu};
    bool f = requests.find('f') != std::string::npos;
    bool s = requests.find('s') != std::string::npos;
    bool l = requests.find('l') != std::string::npos;
    // A place not asked for is passed as null, so its field keeps the garbage value and says
    // nothing about the walk.
    w.ok = walk_wave_chunks(image.data(), uint32_t(image.size()), f ? &w.format : nullptr,
                            s ? &w.samples : nullptr, l ? &w.length : nullptr);
    return w;
}

TEST(WaveChunks, FindsTheFormatAndTheSamples) {
    RiffImage r;
    // With 12 bytes of RIFF header and 8 for each chunk header, the three bodies begin at 20, 44
    // and 56. The fact chunk between them has to be stepped over.
    r.chunk("fmt ", 16).chunk("fact", 4).chunk("data", 10);
    auto image = r.image();
    Walk w = walk(image);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.format, image.data() + r.body_offset(0));
    EXPECT_EQ(w.samples, image.data() + r.body_offset(2));
    EXPECT_EQ(w.length, 10u);
}

TEST(WaveChunks, EdgeCases) {
    // Results are stated for failing rows too, because a walk may fail after it has set some of
    // them: with data first and a 13-byte fmt, samples and length stay set.
    struct Case {
        const char* what;
        RiffImage riff;
        std::string requests;
        // The size to write into the RIFF header, with -1 for the builder's own. It is 64 bits
        // wide so that a forged 0xFFFFFFFF stays distinct from -1.
        int64_t riff_size;
        bool ok;
        int format_chunk; // index of the chunk whose body is the format, -1 none
        int data_chunk;
        uint32_t length;
    };
    // Gives each row a builder of its own, so chunks of one row cannot end up in another.
    auto r = [] { return RiffImage(); };
    // The size 4 + 24 covers the WAVE tag and the whole fmt chunk, so the walk ends at 8 + 28 =
    // 36, just where the data chunk begins. For the forged sizes, 0xFFFFFFF7 + 8 is 0xFFFFFFFF,
    // which still fits and is cut to the image's end, while 0xFFFFFFF8 + 8 wraps to 0 and leaves
    // no room for a chunk.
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
        // Kept in a variable because the results and the expected addresses both point into it.
        auto image = c.riff.image(c.riff_size);
        Walk w = walk(image, c.requests);
        EXPECT_EQ(w.ok, c.ok);
        // Only requested places are compared; the others still hold garbage.
        bool f = c.requests.find('f') != std::string::npos;
        bool s = c.requests.find('s') != std::string::npos;
        bool l = c.requests.find('l') != std::string::npos;
        // Turns a chunk index into the address of its body, and -1 into null, which is what the
        // walk leaves in a requested place it found nothing for.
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

// A "fmt " chunk: the fields given, then for a block over 16 bytes cbSize
// (what follows it) and, for WAVE_FORMAT_EXTENSIBLE, valid bits, channel
// mask and the sub-format GUID whose tag is `sub_tag`.
struct Format {
    // The defaults describe the module's own click. The fields are independent, so a row can make
    // them contradict one another.
    uint16_t tag = 1, channels = 2;
    uint32_t rate = 22050, bytes_per_second = 44100;
    uint16_t align = 2, bits = 8;
    // Written to the chunk header as it stands, and also decides how much of the body is kept.
    uint32_t size = 18;       // the chunk's size
    uint16_t extra = 0;       // cbSize
    uint16_t sub_tag = 1;     // the extensible sub-format
    bool guid_tail_ok = true; // the KSDATAFORMAT_SUBTYPE tail

    // Writes the longest form, a 40-byte body, whatever the tag, and then cuts or extends it to
    // the stated size. This way the extensible fields exist only where the size leaves room for
    // them.
    std::vector<uint8_t> chunk() const {
        std::vector<uint8_t> c = {'f', 'm', 't', ' '};
        // Appends the low n bytes of v, lowest first, as RIFF stores its numbers.
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                c.push_back(uint8_t(v >> (8 * i)));
        };
        put(size, 4);
        put(tag, 2), put(channels, 2), put(rate, 4), put(bytes_per_second, 4), put(align, 2),
            put(bits, 2), put(extra, 2);
        // The valid bits simply repeat the bits per sample, and the channel mask is 3 for any
        // channel count. The tag takes the first two bytes of the GUID; the 14 below complete it.
        put(bits, 2), put(3, 4), put(sub_tag, 2);
        // For the wrong GUID each byte is inverted, so the sub-format tag stays right and only the
        // tail differs.
        for (uint8_t b :
             {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
            c.push_back(guid_tail_ok ? b : uint8_t(~b));
        // At least 16 body bytes remain even when the stated size is 15. The shortness then shows
        // only in the size field, and the basic fields can still be read.
        c.resize(8 + std::max<uint32_t>(size, 16));
        return c;
    }
};

// Builds a consistent format, so a row that expects a refusal can spoil one thing. For 12 bits the
// row starts from 16 and changes the bits afterwards, which keeps the block align at 2.
Format pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    Format f;
    f.channels = channels, f.rate = rate, f.bits = bits;
    f.align = uint16_t(channels * bits / 8);
    // Unsigned arithmetic: for the rate 0xFFFFFFFF with an align of 2 the product wraps to
    // 0xFFFFFFFE without harm, and the byte rate is not judged.
    f.bytes_per_second = rate * f.align;
    return f;
}

// Changes the tag alone; the size stays 18 and cbSize 0, which is enough for float.
Format with_tag(Format f, uint16_t tag) {
    f.tag = tag;
    return f;
}

Format extensible(Format f, uint16_t sub_tag) {
    // The 22 extra bytes are valid bits (2), channel mask (4) and GUID (16); with the 18 before
    // them they fill the 40-byte body.
    f.tag = 0xFFFE, f.sub_tag = sub_tag, f.size = 40, f.extra = 22;
    return f;
}

// Works on its own copy, so a row can bend one or two fields inside the table's initializer.
template <class Change> Format changed(Format f, Change change) {
    change(f);
    return f;
}

TEST(WaveFormat, WhatIsUnsafeForDirectSoundOrCannotBeDescribedIsRefused) {
    using enum viewtoggle::WaveFormatVerdict;
    // Limits are tested on both sides: 32 channels pass and 33 do not, rates pass from 100 to
    // 200000 inclusive. PCM is accepted at 8, 16, 24 and 32 bits, float at 32 only, and the
    // extensible form follows the rules of its sub-format. Cutting its size to 39 while cbSize
    // stays 22 fails, since 18 + 22 is 40.
    const struct {
        const char* what;
        Format format;
        viewtoggle::WaveFormatVerdict verdict;
    } cases[] = {
        {"the click's own: PCM stereo 8-bit 22050", pcm(2, 22050, 8), playable},
        {"mono 16-bit 44100 in 16 bytes",
         changed(pcm(1, 44100, 16), [](Format& f) { f.size = 16; }), playable},
        {"a block of 15 bytes", changed(pcm(1, 22050, 8), [](Format& f) { f.size = 15; }),
         block_too_short},
        {"no channel", pcm(0, 22050, 8), channel_count},
        {"32 channels", pcm(32, 22050, 8), playable},
        {"33 channels", pcm(33, 22050, 8), channel_count},
        {"255 channels", pcm(255, 22050, 8), channel_count},
        {"a rate of 99", pcm(1, 99, 8), sample_rate},
        {"the lowest rate, 100", pcm(1, 100, 8), playable},
        {"192 kHz", pcm(2, 192000, 16), playable},
        {"the highest rate, 200000", pcm(2, 200000, 16), playable},
        {"a rate of 200001", pcm(2, 200001, 16), sample_rate},
        {"a rate of 0x7FFFFFFF", pcm(2, 0x7FFFFFFF, 8), sample_rate},
        {"a rate of 0xFFFFFFFF", pcm(2, 0xFFFFFFFF, 8), sample_rate},
        {"PCM 24-bit", pcm(2, 48000, 24), playable},
        {"PCM 32-bit", pcm(2, 48000, 32), playable},
        {"PCM 12-bit", changed(pcm(1, 22050, 16), [](Format& f) { f.bits = 12; }), bits_per_sample},
        {"PCM 48-bit", pcm(2, 48000, 48), bits_per_sample},
        {"PCM 64-bit", pcm(1, 48000, 64), bits_per_sample},
        {"a block align that does not follow",
         changed(pcm(2, 22050, 8), [](Format& f) { f.align = 1; }), block_align},
        {"a byte rate off by one: not checked",
         changed(pcm(2, 22050, 8), [](Format& f) { ++f.bytes_per_second; }), playable},
        {"IEEE float 32-bit", with_tag(pcm(2, 44100, 32), 3), playable},
        {"IEEE float 64-bit", with_tag(pcm(2, 44100, 64), 3), bits_per_sample},
        {"IEEE float 16-bit", with_tag(pcm(2, 44100, 16), 3), bits_per_sample},
        {"IEEE float in 16 bytes, no cbSize",
         changed(with_tag(pcm(1, 44100, 32), 3), [](Format& f) { f.size = 16; }), block_too_short},
        {"IEEE float whose cbSize reaches past its chunk",
         changed(with_tag(pcm(1, 44100, 32), 3), [](Format& f) { f.extra = 1; }), block_too_short},
        {"ADPCM, tag 2", with_tag(pcm(1, 22050, 8), 2), format_tag},
        {"extensible PCM 16-bit", extensible(pcm(2, 44100, 16), 1), playable},
        {"extensible PCM, 24 bits in 32", extensible(pcm(2, 48000, 32), 1), playable},
        {"extensible float", extensible(pcm(6, 48000, 32), 3), playable},
        {"extensible with cbSize 21",
         changed(extensible(pcm(2, 44100, 16), 1), [](Format& f) { f.extra = 21, f.size = 39; }),
         block_too_short},
        {"extensible in a chunk shorter than its cbSize says",
         changed(extensible(pcm(2, 44100, 16), 1), [](Format& f) { f.size = 39; }),
         block_too_short},
        {"extensible ADPCM", extensible(pcm(1, 22050, 8), 2), format_tag},
        {"extensible with another GUID",
         changed(extensible(pcm(2, 44100, 16), 1), [](Format& f) { f.guid_tail_ok = false; }),
         sub_format},
        {"extensible float 16-bit", extensible(pcm(2, 44100, 16), 3), bits_per_sample},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(test::row(i, cases[i].what));
        std::vector<uint8_t> chunk = cases[i].format.chunk();
        // The judge is given the body alone, 8 bytes in, so the chunk's size has to be read from
        // the 4 bytes before that pointer. A body copied out without its header would not do.
        EXPECT_EQ(viewtoggle::judge_wave_format(chunk.data() + 8), cases[i].verdict);
        // The yes-or-no form must agree with the verdict on every row, true for playable and false
        // for each kind of refusal.
        EXPECT_EQ(viewtoggle::playable_wave_format(chunk.data() + 8), cases[i].verdict == playable);
    }
}

TEST(WaveChunks, NotARiffWaveImageFailsWithEveryResultZero) {
    auto good = RiffImage().chunk("fmt ", 16).chunk("data", 4).image();
    auto not_riff = good, not_wave = good;
    not_riff[0] = 'X';
    // Byte 11 is the last letter of the WAVE tag, so a comparison of fewer than four letters would
    // miss the change.
    not_wave[11] = 'X';
    // One byte short of the 12-byte header, so the form tag cannot be read in full.
    std::vector<uint8_t> short_image(good.begin(), good.begin() + 11);
    for (const auto* image : {&not_riff, &not_wave, &short_image}) {
        Walk w = walk(*image);
        EXPECT_FALSE(w.ok);
        // The places held garbage before the call, so null and 0 here were written by the walk
        // itself, before it refused the image.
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

// A null module name gives the handle of the running program. The pointer needs no release and
// stays good until the program ends.
ClickResource click_resource() {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(3001), "WAVE");
    return {static_cast<const uint8_t*>(LockResource(LoadResource(self, found))),
            SizeofResource(self, found)};
}

TEST(WaveResource, TheSwitchClickWalksAsLaidOut) {
    ClickResource click = click_resource();
    // Stops the test if this program was linked without the resource, before any address is
    // derived from it.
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
    // Cleared so that the second call has to set them again and cannot pass on the values of the
    // first.
    samples = nullptr, length = 0;
    // With no place for the format, the walk must still step over that chunk and reach the same
    // samples.
    ASSERT_TRUE(find_wave_resource(self, 3001, nullptr, &samples, &length));
    EXPECT_EQ(samples, click.image + 58);
    EXPECT_EQ(length, 628u);
}

TEST(WaveResource, AMissingResourceLeavesThePlacesUntouched) {
    Walk w{false, garbage, garbage, 0xBADu};
    // The lookup fails before any walk starts, so the places keep what they held. That differs
    // from a resource that is found but is no RIFF WAVE image, where they are set to zero.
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
        // Binary mode matters on Windows, where text mode would change line endings and stop at a
        // byte 0x1A.
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        // The three low bits choose format, samples and length, so 0 asks for nothing and 7 for
        // everything.
        for (int requests = 0; requests < 8; ++requests) {
            const void* format = nullptr;
            const uint8_t* samples = nullptr;
            uint32_t length = 0;
            bool ok = walk_wave_chunks(
                bytes.data(), uint32_t(bytes.size()), requests & 1 ? &format : nullptr,
                requests & 2 ? &samples : nullptr, requests & 4 ? &length : nullptr);
            const uint8_t* end = bytes.data() + bytes.size();
            // The length stays 0 unless it was asked for, so the end of the samples is checked
            // only in the combinations that request both.
            if (ok && samples && length) {
                EXPECT_LE(samples + length, end) << entry.path();
            }
            // Checked even when the walk failed, since a format found before the failure stays
            // set. 14 is the shortest fmt body the walk accepts.
            if (format) {
                EXPECT_LE(static_cast<const uint8_t*>(format) + 14, end) << entry.path();
            }
        }
        ++inputs;
    }
    // An empty or wrong directory would let the loop pass without testing anything, so at least
    // six inputs are required.
    EXPECT_GT(inputs, 5u);
}

} // namespace
