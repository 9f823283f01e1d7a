// What a WAVE resource holds, in words, read with the very chunk walk and
// format rule the window switch plays its click with.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// "PCM, 2 channels, 22050 Hz, 8 bits, 314 frames (14.2 ms)"; or why it is
// no sound at all.
std::string describe_wave(const uint8_t* image, uint32_t size);

// Whether the window switch's sound player would hand the sound to
// DirectSound, in words: "the sound player plays it", or "the sound player
// refuses it: " and the rule it breaks. Empty words for an image that is no
// sound at all.
struct SoundPlayerVerdict {
    bool plays = false;
    std::string words;
};
SoundPlayerVerdict sound_player_verdict(const uint8_t* image, uint32_t size);

} // namespace host
