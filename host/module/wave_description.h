// What a WAVE resource holds, in words, read with the very chunk walk and
// format rule the window switch plays its click with.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// "PCM, 2 channels, 22050 Hz, 8 bits, 314 frames (14.2 ms)", and whether
// DirectSound would be given it; or why it is no sound.
std::string describe_wave(const uint8_t* image, uint32_t size);

} // namespace host
