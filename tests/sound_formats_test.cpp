// The formats on each side of the sound player's limits, carried by this
// program as resources, through Wine's own DirectSound: every one the player
// lets through is created and filled, and what it keeps out never reaches
// CreateSoundBuffer. (sound_player_test runs the same table through the
// DirectSound double.)
#include <gtest/gtest.h>

#include "sound_formats.h"
#include "sound_player.h"
#include "table_row.h"

const HINSTANCE this_module = GetModuleHandleA(nullptr);

namespace {

TEST(SoundFormats, WineCreatesEveryBufferThePlayerLetsThrough) {
    IDirectSound* device = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &device, nullptr), DS_OK)
        << "no DirectSound device: run the tests with make test, which starts a sound server";
    ASSERT_EQ(device->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL), DS_OK);
    for (size_t i = 0; i < std::size(sound_formats); ++i) {
        const SoundFormat& f = sound_formats[i];
        SCOPED_TRACE(test::row(i, f.what));
        IDirectSoundBuffer* buffer =
            viewtoggle::make_sound_buffer(device, this_module, uint16_t(f.id));
        EXPECT_EQ(buffer != nullptr, f.playable);
        if (buffer)
            buffer->Release();
    }
    device->Release();
}

} // namespace
