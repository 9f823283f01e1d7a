// Colours, and an 8-bit bitmap: its information header, palette and pixels,
// as a module's bitmap resource holds them.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace host {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
    bool pure_black() const { return r == 0 && g == 0 && b == 0; }
};

inline std::ostream& operator<<(std::ostream& out, Rgb c) {
    return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

struct Bitmap {
    int width = 0;
    int height = 0;
    BITMAPINFOHEADER info{};
    std::array<Rgb, 256> palette{};
    std::vector<uint8_t> indices; // top row first, `width` a row
    uint32_t resource_size = 0;

    uint8_t index_at(int x, int y) const { return indices[y * width + x]; }
    Rgb at(int x, int y) const { return palette[index_at(x, y)]; }
};

} // namespace host
