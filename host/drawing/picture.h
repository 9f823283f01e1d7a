// Pictures the host draws and reads: the gauge's frame, panel backgrounds,
// previews. Files go through stb_image and stb_image_write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/bitmap.h"

namespace host {

// The largest picture read, scaled or drawn, in pixels a side.
inline constexpr int max_picture_side = 8192;
// The largest picture file read.
inline constexpr uint64_t largest_picture_file = uint64_t(256) << 20;

// An RGB picture with a coverage mask: `drawn` is 1 where something was
// painted and 0 where whatever lies beneath should show.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    std::vector<uint8_t> drawn;

    Frame() = default;
    // Throws bad_input for a size beyond max_picture_side (or below 0).
    Frame(int w, int h, Rgb fill, bool opaque = true);
    Rgb at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    bool drawn_at(int x, int y) const { return drawn[size_t(y) * width + x]; }
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        pixels[size_t(y) * width + x] = c;
        drawn[size_t(y) * width + x] = 1;
    }
    bool draws_nothing() const;
};

// A BMP or PNG file; throws bad_input when it cannot be read.
Frame read_picture(const std::string& path);
// A BMP or PNG file's bytes, as read_picture reads them; `path` names it in
// the errors.
Frame decode_picture(const std::vector<uint8_t>& bytes, const std::string& path);
// A PNG file's bytes; throws HostError for a picture of no pixels.
std::vector<uint8_t> encode_png(const Frame& frame);
// Throws HostError when the file cannot be written.
void write_png(const Frame& frame, const std::string& path);
void write_png(const std::vector<uint8_t>& png, const std::string& path);
// Encoded pictures of one size as an animated PNG, each shown `delay_ms`,
// looping; a picture may come more than once.
void write_animated_png(const std::vector<const std::vector<uint8_t>*>& frames, int delay_ms,
                        const std::string& path);

// Nearest-neighbour scaling to `width` x `height`; the mask goes along.
// Throws bad_input past max_picture_side.
Frame scaled(const Frame& frame, int width, int height);
inline Frame scaled(const Frame& frame, int factor) {
    return scaled(frame, frame.width * factor, frame.height * factor);
}
// Paints the drawn pixels of `over` onto `under` with its top-left at x, y.
void paint(Frame& under, const Frame& over, int x, int y);
Frame checkerboard(int width, int height, int cell);
void outline(Frame& frame, int x, int y, int width, int height, Rgb colour);

// Text in a small built-in font, `size` pixels per font pixel.
int text_width(const std::string& text, int size);
int text_height(int size);
void draw_text(Frame& frame, int x, int y, const std::string& text, Rgb colour, int size);

} // namespace host
