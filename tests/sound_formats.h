// The formats on each side of the sound player's limits, as WAVE resources
// 4000 on of the program that links sound_formats.rc (written by
// fixtures/sound_formats.py), and whether the player lets each through.
#pragma once

#include <cstdint>

struct SoundFormat {
    int32_t id;
    const char* what;
    bool playable;
};

inline constexpr SoundFormat sound_formats[] = {
#include "sound_formats.inc"
};
