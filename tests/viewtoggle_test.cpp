// The window switch through the panel host, its DirectSound being the
// project's double (selected with WINEDLLOVERRIDES): records, resources, the
// click, and every failure path of the sound player in the built module.
#include <cstring>
#include <functional>

#include "gauge_test_support.h"
#include "module/pe_file.h"
#include "pe_patcher.h"

using host::GaugeCallbackId;
using host::PanelHost;
using test::address;
using test::services_during;
using test::words;

namespace {

using Configure = int (*)(const char*);
using ReadBuffer = int (*)(int, uint8_t*, int);

// Every test on this fixture starts with a freshly loaded module and a configured sound double.
// Tests that need another fault or another module destroy h, build a new PanelHost in the same
// place and call load again, because the module's device and buffer outlive a single click.
class ViewToggle : public ::testing::Test {
  protected:
    void SetUp() override { load(""); }
    // The message reads front() only when the expectation fails, that is when the list has an
    // entry, so an empty list is not touched. It looks at the host that h holds at the end of the
    // test.
    void TearDown() override { EXPECT_TRUE(h.faults().empty()) << h.faults().front(); }

    // The module has to be loaded first: GetModuleHandleA finds a DLL only when it is already in
    // the process, and loads nothing itself. The faults take effect for the clicks that follow.
    void load(const char* faults, const std::string& module = GAUGE_VIEWTOGGLE) {
        h.load(module);
        HMODULE dsound = GetModuleHandleA("dsound.dll");
        ASSERT_NE(dsound, nullptr);
        // The step through void* keeps the compiler from warning about a cast between unrelated
        // function types.
        auto configure = reinterpret_cast<Configure>(
            reinterpret_cast<void*>(GetProcAddress(dsound, "dsound_double_configure")));
        read_buffer = reinterpret_cast<ReadBuffer>(
            reinterpret_cast<void*>(GetProcAddress(dsound, "dsound_double_buffer")));
        // A dsound.dll without these two exports gives null pointers here, so a wrong DLL override
        // stops the test before any click reaches it.
        ASSERT_TRUE(configure && read_buffer) << "dsound.dll is not the test double";
        ASSERT_EQ(configure(faults), 1) << faults;
    }

    // The pointer leads into the loaded module's own image, so nothing is freed, and it is good
    // only while h keeps that module loaded. Tests compare addresses against it as well as bytes.
    const uint8_t* resource(const char* type, uint32_t id, uint32_t* size) {
        HRSRC found = FindResourceA(h.module(), MAKEINTRESOURCEA(id), type);
        *size = SizeofResource(h.module(), found);
        return static_cast<const uint8_t*>(LockResource(LoadResource(h.module(), found)));
    }

    // Names of the DirectSound and panel-service calls during `action`.
    template <class F> std::vector<std::string> calls_during(F&& action) {
        // Remembering the log's length first leaves out what earlier clicks or the start recorded,
        // so a test can measure several clicks on one host.
        size_t from = h.log().size();
        action();
        std::vector<std::string> names;
        for (size_t i = from; i < h.log().records().size(); ++i) {
            const auto& r = h.log().records()[i];
            // Records of other kinds are skipped, so the expected lists hold just the sound calls
            // and the services, in the order they were made.
            if (r.kind == host::CallRecord::Kind::platform ||
                r.kind == host::CallRecord::Kind::service)
                names.push_back(r.name);
        }
        return names;
    }

    PanelHost h;
    // Set by load. It takes a buffer index, a destination and the destination's size, and gives
    // back a byte count.
    ReadBuffer read_buffer = nullptr;
};

// What a click costs while the module has neither device nor buffer: both are created, the samples
// are copied in between Lock and Unlock, then the sound is rewound and played.
const std::vector<std::string> first_play = {"DirectSoundCreate",
                                             "IDirectSound::SetCooperativeLevel",
                                             "IDirectSound::CreateSoundBuffer",
                                             "IDirectSoundBuffer::Lock",
                                             "IDirectSoundBuffer::Unlock",
                                             "IDirectSoundBuffer::SetCurrentPosition",
                                             "IDirectSoundBuffer::Play"};
// Once the buffer is kept, a click only rewinds and plays it. The Play needs the rewind before it
// to start from the first sample.
const std::vector<std::string> later_play = {"IDirectSoundBuffer::SetCurrentPosition",
                                             "IDirectSoundBuffer::Play"};

// Lets the expected lists be put together from shared parts, so a change in the play sequence is
// made in one place.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(ViewToggle, RecordsHoldTheGaugesValues) {
    const GaugeHeader& g = h.header();
    EXPECT_EQ(g.header_version, 610u);
    EXPECT_STREQ(g.gauge_name, "QX-Window-Switch-41-v1s");
    EXPECT_EQ(g.host_parameter, 40u);
    EXPECT_EQ(g.root_cell[1], nullptr);
    // One function serves as both init and deinit in the linkage.
    EXPECT_EQ(h.linkage().module_init, h.linkage().module_deinit);
    const ElementHeader& r = *h.root();
    EXPECT_EQ(r.element_type, element_static_image);
    EXPECT_EQ(r.resource_id, 1000u);
    EXPECT_EQ(r.image_flags, 0x1u);
    EXPECT_EQ(r.child_list, nullptr);
    EXPECT_EQ(r.failure_list, nullptr);

    // The rectangles are registered during the start, so they can be read and compared only after
    // this line.
    auto install = services_during(h, [&] { h.start(); });
    ASSERT_EQ(install.size(), 5u); // query, then the three of install, then initialize
    EXPECT_EQ(install[2].name, "install_mouse_rects");
    // The third argument has to point four bytes past the address of the root's image reference.
    EXPECT_EQ(install[2].args[2],
              address(reinterpret_cast<StaticImageElement&>(*h.root()).image_reference) + 4);
    const MouseRect* m = h.registered_mouse_rects();
    uint32_t click = address(reinterpret_cast<void*>(m[1].callback));
    // The 44 words are four records of 11. The second is the clickable one: its area runs from 0,
    // 0 with size 30 by 30, and its callback is word 9 of the record, word 20 of the whole. The
    // callback's address depends on where the module was loaded, so it is read from the record and
    // not written as a constant.
    EXPECT_EQ(words(m, 44),
              (std::vector<uint32_t>{1, 0, 0, 0,  0,  0xFFFFFFFF, 0, 0,          0, 0,     0, //
                                     2, 0, 0, 30, 30, 5,          0, 0x20000000, 0, click, 0, //
                                     3, 0, 0, 0,  0,  0xFFFFFFFF, 0, 0,          0, 0,     0, //
                                     0, 0, 0, 0,  0,  0xFFFFFFFF, 0, 0,          0, 0,     0}));
    auto kill = services_during(h, [&] { h.stop(); });
    EXPECT_EQ(test::names_of(kill),
              (std::vector<std::string>{"unregister_mouse_rects", "kill_element_list"}));
}

TEST_F(ViewToggle, EachClickPlaysTheSoundThenTogglesWindow41) {
    h.start();
    // The sound calls come before the toggle, and the click returns 0. The inner expectation runs
    // inside the measured action, so both are checked on one click.
    EXPECT_EQ(calls_during([&] { EXPECT_EQ(h.click(5, 5), 0); }),
              join({first_play, {"toggle_panel_window"}}));
    EXPECT_TRUE(h.world().windows.open(41));
    // The point 29, 27 is the last one that lies in both the 30 by 30 area and the 32 by 28
    // picture. The shorter call list shows that the buffer of the first click is used again.
    EXPECT_EQ(calls_during([&] { EXPECT_EQ(h.click(29, 27), 0); }),
              join({later_play, {"toggle_panel_window"}}));
    EXPECT_FALSE(h.world().windows.open(41));
    EXPECT_EQ(h.world().windows.toggles(41), 2);

    // The buffer: the 20-byte description, the click's own format and samples.
    uint32_t size = 0;
    const uint8_t* wave = resource("WAVE", 3001, &size);
    const host::CallRecord* create = nullptr;
    // With no break the loop keeps the last match. The pointer leads into the log's records, so no
    // further call should be logged while it is in use.
    for (const auto& r : h.log().records())
        if (r.name == "IDirectSound::CreateSoundBuffer")
            create = &r;
    ASSERT_NE(create, nullptr);
    // The format address must be the one inside the resource, 20 bytes in: 12 bytes of RIFF header
    // and 8 of chunk header. A copied format would show a different place.
    EXPECT_NE(create->result.find("(description 0x00000014, 0x000100e2, 628 bytes, 0x00000000, "
                                  "format " +
                                  h.image().where(wave + 20) + ")"),
              std::string::npos)
        << create->result;
    // The read asks for 64 bytes more than the sound has and expects that full count back; only
    // the first 628 are compared.
    std::vector<uint8_t> memory(628 + 64);
    ASSERT_EQ(read_buffer(0, memory.data(), int(memory.size())), 628 + 64);
    // The samples start at 58: the 12-byte header, 8 + 18 for the format chunk, 8 + 4 for the fact
    // chunk and 8 for the data chunk's own header.
    EXPECT_EQ(std::memcmp(memory.data(), wave + 58, 628), 0);
}

// check silences a host before it loads the module: that must hold too, or
// check opens the machine's sound device.
TEST(ViewToggleSilenced, BeforeTheModuleLoadsTheClickAsksNoDevice) {
    // This is a plain TEST because the fixture's SetUp would load the module before the host could
    // be silenced.
    PanelHost h;
    h.silence_direct_sound(true);
    h.load(GAUGE_VIEWTOGGLE);
    h.start();
    EXPECT_EQ(h.click(5, 5), 0);
    const host::CallRecord* create = nullptr;
    for (const auto& r : h.log().records())
        if (r.name == "DirectSoundCreate")
            create = &r;
    ASSERT_NE(create, nullptr);
    // The refused call is still logged, with its reason in the result text, and the window must
    // toggle all the same.
    EXPECT_NE(create->result.find("silenced by the host"), std::string::npos) << create->result;
    EXPECT_TRUE(h.world().windows.open(41));
}

TEST_F(ViewToggle, SoundFailuresNeverStopTheToggle) {
    const struct {
        const char* faults;
        // The exact sound calls expected before the toggle. Each failure cuts the sequence at its
        // own step; a failed Lock also gives the new buffer back with Release. A lost buffer is
        // restored and refilled, then played once more, and a second loss is not followed by a
        // third try.
        std::vector<std::string> calls;
    } cases[] = {
        {"create_fails", {"DirectSoundCreate"}},
        {"cooperative_fails", {"DirectSoundCreate", "IDirectSound::SetCooperativeLevel"}},
        {"buffer_fails",
         {"DirectSoundCreate", "IDirectSound::SetCooperativeLevel",
          "IDirectSound::CreateSoundBuffer"}},
        {"lock_fails",
         {"DirectSoundCreate", "IDirectSound::SetCooperativeLevel",
          "IDirectSound::CreateSoundBuffer", "IDirectSoundBuffer::Lock",
          "IDirectSoundBuffer::Release"}},
        {"lock_two_regions", first_play},
        {"play_always_lost", join({first_play,
                                   {"IDirectSoundBuffer::Restore", "IDirectSoundBuffer::Restore",
                                    "IDirectSoundBuffer::Lock", "IDirectSoundBuffer::Unlock"},
                                   later_play})},
        {"play_always_lost,restore_fails", join({first_play, {"IDirectSoundBuffer::Restore"}})},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.faults));
        // Each row needs a new host, since a device or buffer left from the row before would
        // shorten the call list. The object is replaced in place because h is a member; the
        // fixture's destructor later destroys whichever host is there, so one must be alive when
        // the test ends.
        h.~PanelHost();
        new (&h) PanelHost();
        load(c.faults);
        h.start();
        EXPECT_EQ(calls_during([&] { EXPECT_EQ(h.click(5, 5), 0); }),
                  join({c.calls, {"toggle_panel_window"}}));
        EXPECT_TRUE(h.world().windows.open(41));
    }
}

// A copy of the module whose click sound is changed by `change`, given the
// file offset of the WAVE image.
std::string with_changed_sound(const std::string& name,
                               const std::function<void(test::PePatcher&, size_t)>& change) {
    // The change is made on bytes in memory and written to a file of its own, so the built module
    // stays as it was for the other tests.
    test::PePatcher m(test::read_file(GAUGE_VIEWTOGGLE));
    size_t wave = m.resource("WAVE", 3001);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a string.
    EXPECT_NE(wave, std::string::npos);
    change(m, wave);
    return test::write_file(name + ".gau", m.bytes());
}

TEST_F(ViewToggle, ASoundDirectSoundCannotPlayOrABufferItDoesNotGiveIsNoBuffer) {
    const std::vector<std::string> no_buffer = {"DirectSoundCreate",
                                                "IDirectSound::SetCooperativeLevel"};
    // The offsets in the rows count from the start of the WAVE image: 4 is the RIFF size, 20 the
    // format tag, 24 the rate and 36 cbSize. A RIFF size of 0xFFFFFFF8 plus the 8 bytes before it
    // is 0 in 32 bits.
    const struct {
        const char* what;
        // The changed copies are written while this table is being built, before the first row
        // runs.
        std::string module;
        const char* faults;
        std::vector<std::string> calls;
    } cases[] = {
        {"a RIFF size that wraps the end offset",
         with_changed_sound("riff-wraps", [](auto& m, size_t w) { m.set_word(w + 4, 0xFFFFFFF8); }),
         "", no_buffer},
        {"a sample rate of 0xFFFFFFFF",
         with_changed_sound("rate", [](auto& m, size_t w) { m.set_word(w + 24, 0xFFFFFFFF); }), "",
         no_buffer},
        {"format tag 3 with cbSize 0xFFFF",
         with_changed_sound("tag-3",
                            [](auto& m, size_t w) {
                                m.set_half(w + 20, 3);
                                m.set_half(w + 36, 0xFFFF);
                            }),
         "", no_buffer},
        {"a success without a buffer", GAUGE_VIEWTOGGLE, "buffer_null",
         join({no_buffer, {"IDirectSound::CreateSoundBuffer"}})},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.what));
        h.~PanelHost();
        new (&h) PanelHost();
        load(c.faults, c.module);
        h.start();
        // The second click skips the first two calls, which made the device, so each row must list
        // at least those two. For the three changed sounds nothing is left; for the null buffer
        // CreateSoundBuffer is tried again.
        std::vector<std::string> later(c.calls.begin() + 2, c.calls.end());
        EXPECT_EQ(calls_during([&] { EXPECT_EQ(h.click(5, 5), 0); }),
                  join({c.calls, {"toggle_panel_window"}}));
        // And again: nothing was cached, the device is there.
        EXPECT_EQ(calls_during([&] { EXPECT_EQ(h.click(5, 5), 0); }),
                  join({later, {"toggle_panel_window"}}));
        EXPECT_EQ(h.world().windows.toggles(41), 2);
    }
}

TEST_F(ViewToggle, TwoRegionsTakeTheSamplesInOrder) {
    // SetUp has already loaded a host; it is replaced so that this fault setting meets a module
    // without a buffer.
    h.~PanelHost();
    new (&h) PanelHost();
    load("lock_two_regions");
    h.click(5, 5);
    uint32_t size = 0;
    const uint8_t* wave = resource("WAVE", 3001, &size);
    std::vector<uint8_t> memory(628 + 64);
    read_buffer(0, memory.data(), int(memory.size()));
    // The double splits the buffer after 100 bytes. If the second region were filled from the
    // start of the sound and not from byte 100, this comparison would show it.
    EXPECT_EQ(std::memcmp(memory.data(), wave + 58, 628), 0);
    // Without this check the test could pass on a single region and prove nothing about the split.
    bool logged = false;
    for (const auto& r : h.log().records())
        logged |= r.result.find("(regions of 100 and 528 bytes)") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ViewToggle, TheClickAreaIsTheBoxNotThePicture) {
    EXPECT_EQ(h.gauge_width(), 32);
    EXPECT_EQ(h.gauge_height(), 28);
    EXPECT_EQ(h.click(29, 27), 0);
    // x = 30 is on the picture but one past the area, so no callback answers and the click has no
    // value. That differs from the 0 a callback returns and from the exception for a point outside
    // both.
    EXPECT_EQ(h.click(30, 0), std::nullopt);
    EXPECT_EQ(h.click(31, 27), std::nullopt);
    EXPECT_EQ(h.world().windows.toggles(41), 1);
    EXPECT_EQ(h.click(5, 29), 0); // below the picture, in the area all the same
    EXPECT_EQ(h.world().windows.toggles(41), 2);
    EXPECT_THROW(h.click(5, 30), host::HostError); // below both
}

TEST_F(ViewToggle, TheGaugeShowsNoPixels) {
    h.run_frames(2);
    h.click(5, 5);
    h.run_frames(1);
    // The picture's indices are all 0 and its palette entry 0 is pure black, as the resource test
    // checks, yet the panel's colour must remain before and after a click. ASSERT stops at the
    // first wrong pixel instead of reporting each one.
    for (const host::Rgb& c : h.picture().pixels)
        ASSERT_EQ(c, host::panel_colour);
}

TEST_F(ViewToggle, TheCallbackReturnsZeroForANullPosition) {
    h.start();
    // The callback is called directly, past the host's hit test. Three toggles for three flag
    // values show that neither the flags nor the missing position holds back the switch.
    for (uint32_t flags : {0u, 0x20000000u, 0xFFFFFFFFu})
        EXPECT_EQ(h.call_mouse_callback(h.registered_mouse_rects()[1].callback, nullptr, flags), 0);
    EXPECT_EQ(h.world().windows.toggles(41), 3);
}

TEST_F(ViewToggle, TheDllEntryStoresTheInstanceOnEveryCall) {
    host::PeFile pe = host::read_pe_file(GAUGE_VIEWTOGGLE);
    // The entry point is given relative to the image base, and a module handle is that base
    // address.
    const void* entry = reinterpret_cast<const uint8_t*>(h.module()) + pe.entry_point_rva;
    uint32_t self = address(GetModuleHandleA(nullptr)); // has no sound 3001
    // The test program's handle is passed as the instance with a thread reason. The next click
    // then looks for its sound there, finds none and stops after making the device; a module that
    // stored the instance only on process attach would still play.
    EXPECT_EQ(h.call_stdcall("DllMain", entry, {self, DLL_THREAD_ATTACH, 0}), 1u);
    h.start();
    EXPECT_EQ(calls_during([&] { h.click(5, 5); }),
              (std::vector<std::string>{"DirectSoundCreate", "IDirectSound::SetCooperativeLevel",
                                        "toggle_panel_window"}));
    // Handing the real instance back with another thread reason makes the sound available again.
    // The device already exists, so the next click begins at CreateSoundBuffer.
    EXPECT_EQ(h.call_stdcall("DllMain", entry, {address(h.module()), DLL_THREAD_DETACH, 0}), 1u);
    EXPECT_EQ(calls_during([&] { h.click(5, 5); }),
              join({{"IDirectSound::CreateSoundBuffer", "IDirectSoundBuffer::Lock",
                     "IDirectSoundBuffer::Unlock"},
                    later_play,
                    {"toggle_panel_window"}}));
}

TEST_F(ViewToggle, ResourcesAreBritishEnglish) {
    // The whole set is compared, so an extra resource fails as surely as a missing one. Type #2 is
    // a bitmap and #16 the version resource; 2057 is the language id 0x0809.
    std::set<test::ResourceKey> expected = {
        {"#2", 1000, 2057}, {"#2", 1003, 2057}, {"WAVE", 3001, 2057}, {"#16", 1, 2057}};
    EXPECT_EQ(test::list_resources(h.module()), expected);

    std::string error;
    auto spare = host::load_bitmap_resource(h.module(), 1003, error);
    // This must stop the test, because the table below dereferences spare.
    ASSERT_TRUE(spare) << error;
    const struct {
        const host::Bitmap* bmp;
        int width, height;
        // Compared with biClrUsed, where 0 in an 8-bit bitmap stands for the full 256 colours.
        uint32_t colour_counts;
    } bitmaps[] = {{&h.bitmap(1000), 32, 28, 256}, {&*spare, 18, 20, 0}};
    for (const auto& b : bitmaps) {
        EXPECT_EQ(b.bmp->width, b.width);
        EXPECT_EQ(b.bmp->height, b.height);
        EXPECT_EQ(b.bmp->info.biClrUsed, b.colour_counts);
        // Bitmap rows are padded to a multiple of 4 bytes: a width of 18 takes 20, so 20 rows make
        // 400 bytes, while 32 needs no padding and 28 rows make 896.
        EXPECT_EQ(b.bmp->info.biSizeImage, uint32_t((b.width + 3) / 4 * 4 * b.height));
        EXPECT_TRUE(b.bmp->palette[0].pure_black());
        for (uint8_t index : b.bmp->indices)
            ASSERT_EQ(index, 0);
    }

    test::expect_version_resource(GAUGE_VIEWTOGGLE, 0x00010000, "040904b0",
                                  {{"ProductName", "RU98/2000 Radudu Devuva zover"},
                                   {"FileVersion", "1.0.0"},
                                   {"ProductVersion", "1.0.0"}});
}

// Reads little-endian bytes at any alignment: 22 56 00 00 in hex gives 0x5622, or 22050. The top
// byte is made unsigned before the shift, as a value of 0x80 or more would otherwise reach the
// sign bit of an int.
uint32_t u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

TEST_F(ViewToggle, TheSwitchClickIsLaidOutByteForByte) {
    uint32_t size = 0;
    const uint8_t* w = resource("WAVE", 3001, &size);
    ASSERT_EQ(size, 686u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w), 4), "RIFF");
    // The RIFF size leaves out the tag and itself: 686 - 8.
    EXPECT_EQ(u32(w + 4), 678u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w + 8), 8), "WAVEfmt ");
    EXPECT_EQ(u32(w + 16), 18u);
    EXPECT_EQ(u16(w + 20), 1); // PCM
    EXPECT_EQ(u16(w + 22), 2); // stereo
    EXPECT_EQ(u32(w + 24), 22050u);
    EXPECT_EQ(u32(w + 28), 44100u);
    EXPECT_EQ(u16(w + 32), 2); // block align
    EXPECT_EQ(u16(w + 34), 8); // bits
    EXPECT_EQ(u16(w + 36), 0); // extra format bytes
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w + 38), 4), "fact");
    EXPECT_EQ(u32(w + 42), 4u);
    // The fact chunk counts frames, not bytes: 628 bytes at 2 bytes a frame.
    EXPECT_EQ(u32(w + 46), 314u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w + 50), 4), "data");
    EXPECT_EQ(u32(w + 54), 628u);

    const uint8_t* s = w + 58;
    // The extremes start at the wrong ends of the byte range, so the first sample replaces them.
    int high = 0, low = 255, early_high = 0, early_low = 255;
    for (int frame = 0; frame < 314; ++frame) {
        uint8_t left = s[2 * frame], right = s[2 * frame + 1];
        ASSERT_EQ(left, right) << "frame " << frame;
        // An odd frame repeats the even one before it: frame 3, at bytes 6 and 7, is compared with
        // byte 4. The test on the remainder also keeps frame 0 from reading before the samples.
        if (frame % 2) {
            ASSERT_EQ(left, s[2 * frame - 2]) << "frame " << frame; // frames come in pairs
        }
        high = std::max<int>(high, left), low = std::min<int>(low, left);
        if (frame < 66) // the first 3 ms
            early_high = std::max<int>(early_high, left),
            early_low = std::min<int>(early_low, left);
    }
    EXPECT_EQ(high, 201);
    EXPECT_EQ(low, 78);
    // The early extremes equal those of the whole sound, so both peaks fall within the first 66
    // frames.
    EXPECT_EQ(early_high, 201);
    EXPECT_EQ(early_low, 78);
    // 128 is silence in unsigned 8-bit samples; the last 34 frames must stay between 126 and 130.
    for (int frame = 280; frame < 314; ++frame)
        EXPECT_LE(std::abs(int(s[2 * frame]) - 128), 2) << "frame " << frame;
}

TEST(ViewToggleTrace, ShowsThePlayAndTheToggle) {
    std::ostringstream out, err;
    ASSERT_EQ(host::run_panelhost({"trace", GAUGE_VIEWTOGGLE, "--click", "5,5"}, out, err), 0)
        << err.str();
    // Each text is searched for on its own, so their order in the trace is not checked here. 0x29
    // is window 41, and the last text ties the click's flag to the callback's return of 0.
    for (const char* line :
         {"IDirectSoundBuffer::Play(0x00000000, 0x00000000, 0x00000000): "
          "0x00000000 DS_OK (playing)",
          "toggle_panel_window(0x00000029): window 41 toggled (now open)", ", 0x20000000) -> 0"})
        EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
}

} // namespace
