// The click sound player against the fake DirectSound linked in: every
// result of its failure table, the calls it makes, the bytes it copies.
#include <gtest/gtest.h>

#include <cstring>

#include "dsound_double/fake_direct_sound.h"
#include "sound_formats.h"
#include "sound_player.h"
#include "table_row.h"

// This program carries sound 3001, as a module carries its own.
const HINSTANCE this_module = GetModuleHandleA(nullptr);

using fake_dsound::world;
using Calls = std::vector<std::string>;

namespace {

constexpr int32_t click = 3001;
constexpr HRESULT lost = DSERR_BUFFERLOST;

// A fresh module: device not tried, nothing cached.
void fresh_player(const std::string& faults = "") {
    // The player keeps its state in globals, so without these three resets a test would start with
    // the device and cache of the one before. Only the count is cleared; what the entries held
    // stays in sound_cache.
    viewtoggle::first_play = true;
    viewtoggle::sound_device = nullptr;
    viewtoggle::sound_cache_count = 0;
    fake_dsound::Faults parsed;
    // ASSERT_TRUE returns from this function alone: on a fault string that does not parse, reset
    // is skipped and the calling test still goes on.
    ASSERT_TRUE(fake_dsound::parse_faults(faults, parsed)) << faults;
    fake_dsound::reset(parsed);
}

// Notes the log's length, runs the action and copies what was appended, so earlier calls stay out
// of the result. The action must not reset the fake world: a log shorter than `from` would leave
// the range invalid.
Calls calls_of(const std::function<void()>& action) {
    size_t from = world().calls.size();
    action();
    return Calls(world().calls.begin() + from, world().calls.end());
}

// Points into this module's own resource, which stays mapped while the program runs, so the caller
// frees nothing.
const uint8_t* click_samples() {
    HMODULE self = GetModuleHandleA(nullptr);
    auto* image = static_cast<const uint8_t*>(
        LockResource(LoadResource(self, FindResourceA(self, MAKEINTRESOURCEA(3001), "WAVE"))));
    return image + 58;
}

std::string hwnd_text() {
    char text[16];
    // At most "0x", eight digits and the terminator, 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%x", unsigned(uintptr_t(GetForegroundWindow())));
    return text;
}

const Calls device_calls = {"DirectSoundCreate(default, no outer)"};
// A function, unlike the constants around it, because the window handle has to be read when the
// expectation is built, not at program start.
Calls cooperative_calls() {
    return {"SetCooperativeLevel(" + hwnd_text() + ", 1)"};
}
// Two entries in call order; the buffer_fails row takes the first alone, since no Lock follows a
// failed creation.
const Calls make_calls = {"CreateSoundBuffer(20, 0x100e2, 628, 0, no outer)", "Lock(0, 628, 0x0)"};
const Calls play_calls = {"SetCurrentPosition(0)", "Play(0, 0, 0x0)"};

Calls join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Unlock's arguments hold addresses; compare up to them.
Calls without_unlock_addresses(Calls calls) {
    // `calls` is a copy, so the fake's log keeps its full text. Searching from position 0 can
    // match only at the start, which makes this a prefix test.
    for (auto& c : calls)
        if (c.rfind("Unlock(", 0) == 0)
            c = "Unlock";
    return calls;
}

TEST(SoundPlayer, TheFirstPlayCreatesLoadsCachesAndPlays) {
    fresh_player();
    Calls calls = without_unlock_addresses(
        calls_of([] { EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), 0); }));
    EXPECT_EQ(calls, join({device_calls, cooperative_calls(), make_calls, {"Unlock"}, play_calls}));
    // Fatal, because the next line reads entry 0.
    ASSERT_EQ(viewtoggle::sound_cache_count, 1u);
    EXPECT_EQ(viewtoggle::sound_cache[0].sound_id, click);
    ASSERT_EQ(world().buffers.size(), 1u);
    const auto& buffer = world().buffers[0];
    EXPECT_EQ(buffer.flags, 0x100E2u);
    // Compares addresses, not contents: a copied format would fail here. 20 is the 12-byte RIFF
    // header plus the 8-byte chunk header.
    EXPECT_EQ(buffer.format, click_samples() - 58 + 20); // the "fmt " body, where it lies
    EXPECT_EQ(std::memcmp(buffer.memory.data(), click_samples(), 628), 0);
}

TEST(SoundPlayer, ALaterPlayOnlyRewindsAndPlays) {
    fresh_player();
    // Played outside calls_of, so the creation and loading are not in the lists compared below.
    viewtoggle::play_sound_resource(this_module, click);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            calls_of([] { EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), 0); }),
            play_calls);
    EXPECT_EQ(world().buffers.size(), 1u);
}

// The rows fill these fields by position, so their order matters. No reset comes between the two
// plays: the second meets the device, the cache and the faults as the first left them.
struct FailureCase {
    const char* faults;
    HRESULT first;  // result of the first play
    Calls calls;    // its DirectSound calls (Unlock's arguments left out)
    HRESULT second; // result of the play after it
};

TEST(SoundPlayer, EachFailureGivesItsResult) {
    const Calls lost_play = {"SetCurrentPosition(0)", "Play(0, 0, 0x0)"};
    // The first Restore belongs to the retry, the second to the refill. With restore_fails the
    // list ends after one; with refill_restore_fails it ends after two, with no further Play, and
    // the row expects 0.
    const Calls refill = {"Restore", "Restore", "Lock(0, 628, 0x0)", "Unlock"};
    // create_fails changes from the driver's error to -4, as no device is there to use.
    // cooperative_fails recovers on the second play. play_always_lost shows that a play retries
    // once and then gives up.
    const FailureCase cases[] = {
        {"create_fails", DSERR_NODRIVER, device_calls, -4},
        {"cooperative_fails", DSERR_INVALIDPARAM, join({device_calls, cooperative_calls()}), 0},
        {"buffer_fails", -5, join({device_calls, cooperative_calls(), {make_calls[0]}}), -5},
        {"lock_fails", -5, join({device_calls, cooperative_calls(), make_calls, {"Release"}}), -5},
        {"play_fails", DSERR_PRIOLEVELNEEDED,
         join({device_calls, cooperative_calls(), make_calls, {"Unlock"}, play_calls}),
         DSERR_PRIOLEVELNEEDED},
        {"play_lost_once", 0,
         join({device_calls,
               cooperative_calls(),
               make_calls,
               {"Unlock"},
               lost_play,
               refill,
               play_calls}),
         0},
        {"play_always_lost", lost,
         join({device_calls,
               cooperative_calls(),
               make_calls,
               {"Unlock"},
               lost_play,
               refill,
               play_calls}),
         lost},
        {"play_always_lost,restore_fails", lost,
         join({device_calls, cooperative_calls(), make_calls, {"Unlock"}, lost_play, {"Restore"}}),
         lost},
        {"play_always_lost,refill_restore_fails", 0,
         join({device_calls,
               cooperative_calls(),
               make_calls,
               {"Unlock"},
               lost_play,
               {"Restore", "Restore"}}),
         lost},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(test::row(i, c.faults));
        fresh_player(c.faults);
        Calls calls = without_unlock_addresses(calls_of(
            [&] { EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), c.first); }));
        EXPECT_EQ(calls, c.calls);
        // Only the result is checked here, not the calls.
        EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), c.second);
    }
}

TEST(SoundPlayer, NoDeviceMeansNoFurtherTry) {
    fresh_player("create_fails");
    viewtoggle::play_sound_resource(this_module, click);
    // The empty list shows that not even DirectSoundCreate is called again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            calls_of([] { EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), -4); }),
            Calls{});
}

TEST(SoundPlayer, ASoundWithoutResourceFailsEveryTimeAndCachesNothing) {
    fresh_player();
    // Repeated because a failure wrongly kept in the cache would show only from the second play
    // on.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(viewtoggle::play_sound_resource(this_module, 3002), -5);
        EXPECT_EQ(viewtoggle::sound_cache_count, 0u);
    }
    EXPECT_TRUE(world().buffers.empty());
}

TEST(SoundPlayer, IdsDifferingAboveBit16LoadOneResourceIntoTwoEntries) {
    fresh_player();
    EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), 0);
    // 3001 + 0x10000 is 68537, whose low 16 bits are 3001 again. A resource id has only those 16
    // bits, while the cache compares the whole number.
    EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click + 0x10000), 0);
    // Finds the first entry again, so the count below stays at two.
    EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), 0);
    ASSERT_EQ(viewtoggle::sound_cache_count, 2u);
    EXPECT_EQ(viewtoggle::sound_cache[1].sound_id, click + 0x10000);
    ASSERT_EQ(world().buffers.size(), 2u);
    EXPECT_EQ(std::memcmp(world().buffers[1].memory.data(), click_samples(), 628), 0);
}

TEST(SoundPlayer, AFullCacheCreatesNothingMore) {
    fresh_player();
    // Shifting i above bit 16 gives ids 3001, 68537 and so on: different cache entries, one
    // resource.
    for (uint32_t i = 0; i < viewtoggle::sound_cache_capacity; ++i)
        EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click + int32_t(i << 16)), 0);
    EXPECT_EQ(calls_of([] {
                  // 9 << 16 must be an id the loop has not loaded, which holds while the capacity
                  // is at most 9.
                  EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click + (9 << 16)), -5);
              }),
              Calls{});
    EXPECT_EQ(world().buffers.size(), viewtoggle::sound_cache_capacity);
    EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), 0); // cached sounds still play
}

TEST(SoundPlayer, WriteCopiesTheSamplesIntoEveryRegionAndNoFurther) {
    for (const char* faults : {"", "lock_two_regions", "lock_oversize"}) {
        SCOPED_TRACE(faults);
        fresh_player(faults);
        EXPECT_EQ(viewtoggle::play_sound_resource(this_module, click), 0);
        // at() throws when no buffer was made, so the test fails there instead of reading past the
        // vector.
        const auto& memory = world().buffers.at(0).memory;
        EXPECT_EQ(std::memcmp(memory.data(), click_samples(), 628), 0);
        // Runs only when the fake's memory is longer than the 628 sample bytes. ASSERT stops at
        // the first overwritten byte, sparing a message for each one after it.
        for (size_t i = 628; i < memory.size(); ++i)
            ASSERT_EQ(memory[i], fake_dsound::untouched) << "byte " << i;
    }
}

TEST(SoundPlayer, WriteRefusesNothingToWrite) {
    fresh_player();
    uint8_t samples[4] = {};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_FALSE(viewtoggle::write_sound_buffer(nullptr, samples, 4));
    EXPECT_FALSE(viewtoggle::write_sound_buffer(buffer, samples, 4));
    viewtoggle::play_sound_resource(this_module, click);
    // A real buffer from here on, so the two refusals below can come only from the null samples
    // and the zero length.
    buffer = viewtoggle::sound_cache[0].buffer;
    EXPECT_FALSE(viewtoggle::write_sound_buffer(buffer, nullptr, 4));
    EXPECT_FALSE(viewtoggle::write_sound_buffer(buffer, samples, 0));
}

TEST(SoundPlayer, AFormatReachesDirectSoundOnlyWhenItIsSafeThere) {
    for (size_t i = 0; i < std::size(sound_formats); ++i) {
        const SoundFormat& f = sound_formats[i];
        SCOPED_TRACE(test::row(i, f.what));
        fresh_player();
        int32_t result = viewtoggle::play_sound_resource(this_module, f.id);
        bool created = false;
        // Scans the whole log, so it relies on fresh_player having emptied it; a creation left
        // from an earlier row would count for this one. Only the call's name is matched, as the
        // arguments differ by format.
        for (const auto& call : world().calls)
            created |= call.rfind("CreateSoundBuffer(", 0) == 0;
        EXPECT_EQ(created, f.playable);
        EXPECT_EQ(result, f.playable ? 0 : viewtoggle::play_no_buffer);
        EXPECT_EQ(viewtoggle::sound_cache_count, f.playable ? 1u : 0u);
    }
}

} // namespace
