/*
 * Reads and writes picture files and paints on frames in memory. Reading tries stb_image first and
 * turns to the Windows codecs for BMP files it cannot handle. Writing keeps only the RGB values
 * and drops the coverage mask; an animation is put together by cutting already encoded PNGs into
 * chunks and wrapping their image data anew. The painting helpers go through Frame::set, which
 * ignores points outside the frame, so shapes may hang over its edges.
 */
#include "drawing/picture.h"

#include <cstdlib>

#include <stb_easy_font.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <array>
#include <climits>
#include <cstring>
#include <fstream>

#include "common/host_error.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "drawing/windows_codecs.h"

namespace host {

namespace {

// Packs the pixels as three bytes each, row after row without padding, the layout the encoder is
// told of by its stride of width * 3. Pixels not marked as drawn are written with whatever colour
// they hold.
std::vector<uint8_t> rgb_bytes(const Frame& frame) {
    std::vector<uint8_t> rgb(frame.pixels.size() * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        rgb[i * 3] = frame.pixels[i].r;
        rgb[i * 3 + 1] = frame.pixels[i].g;
        rgb[i * 3 + 2] = frame.pixels[i].b;
    }
    return rgb;
}

} // namespace

std::vector<uint8_t> encode_png(const Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0)
        throw host_trouble("no picture to write: it is " + std::to_string(frame.width) + " x " +
                           std::to_string(frame.height) + " pixels");
    std::vector<uint8_t> png;
    // stb_image_write hands over the file through this callback; it appends, so the result is
    // whole however many pieces it comes in.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    auto rgb = rgb_bytes(frame);
    // One filter for every row, in place of trying all five on each: the
    // cost is then in proportion to the pixels. Paeth suits pictures of
    // enlarged pixels, whose rows and columns repeat.
    stbi_write_force_png_filter = 4;
    if (!stbi_write_png_to_func(append, &png, frame.width, frame.height, 3, rgb.data(),
                                frame.width * 3))
        throw host_trouble("cannot encode a " + std::to_string(frame.width) + " x " +
                           std::to_string(frame.height) + " picture");
    return png;
}

namespace {

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_output_file(path, bytes.data(), bytes.size(), "the picture");
}

// The chunks of a PNG file, in order.
struct PngChunk {
    std::array<char, 4> type;
    std::vector<uint8_t> data;
};

// PNG stores its numbers high byte first. The casts come before the shifts because a byte of 0x80
// or more shifted by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<PngChunk> png_chunks(const std::vector<uint8_t>& png) {
    std::vector<PngChunk> chunks;
    // Starts past the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, so one with 13 bytes of data takes 25. The CRC is not kept, as put_chunk works
    // out a new one.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(&png[at]);
        PngChunk chunk;
        std::memcpy(chunk.type.data(), &png[at + 4], 4);
        chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

// The CRC that PNG prescribes, taken a byte at a time through a table built on the first call.
// Because the value is inverted on the way in and again on the way out, an earlier result can be
// passed as `crc` to carry on over more data.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so its start is marked after the
    // length is written. An empty chunk such as IEND still has its four type bytes to sum.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(&out[start], out.size() - start));
}

} // namespace

Frame::Frame(int w, int h, Rgb fill, bool opaque) {
    // Checked before anything is allocated, which bounds a frame at 8192 x 8192 = 67,108,864
    // pixels. A side of 0 is allowed and gives a frame with no pixels.
    if (w < 0 || h < 0 || w > max_picture_side || h > max_picture_side)
        throw bad_input("a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels is larger than the " + std::to_string(max_picture_side) +
                        " a side panelhost draws");
    width = w;
    height = h;
    pixels.assign(size_t(w) * size_t(h), fill);
    drawn.assign(size_t(w) * size_t(h), opaque);
}

// Also true for a frame without pixels.
bool Frame::draws_nothing() const {
    for (uint8_t d : drawn)
        if (d)
            return false;
    return true;
}

Frame read_picture(const std::string& path) {
    return decode_picture(read_input_file(path, largest_picture_file, "a picture"), path);
}

Frame decode_picture(const std::vector<uint8_t>& bytes, const std::string& path) {
    // stb_image takes the length as an int. read_picture's own limit is far lower, so this matters
    // for bytes handed in directly.
    if (bytes.size() > size_t(INT_MAX))
        throw bad_input(path + ": too large a picture file");
    int w = 0, h = 0, channels = 0;
    int size = static_cast<int>(bytes.size());
    // The size first, from the header alone: a small file may inflate to
    // a picture of any size.
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) {
        // A BMP of a kind stb_image does not know gets a second chance with the Windows codecs;
        // anything else is refused with stb_image's reason.
        if (!bmp_kind(bytes).empty())
            return read_with_windows_codecs(bytes, path);
        throw bad_input(path + ": cannot read the picture (" + stbi_failure_reason() +
                        "); give a BMP or PNG file");
    }
    h = std::abs(h); // stb tells a top-down BMP's rows as a negative height
    if (w <= 0 || h <= 0 || w > max_picture_side || h > max_picture_side)
        throw bad_input(path + ": a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels; panelhost reads pictures of 1 to " +
                        std::to_string(max_picture_side) + " pixels a side");
    // Asks for 3 channels whatever the file holds, so the copy below can count on three bytes a
    // pixel; `channels` still reports the file's own number.
    uint8_t* data = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 3);
    // The header may be readable while the pixels are not, so the fallback is needed here as well.
    if (!data && !bmp_kind(bytes).empty())
        return read_with_windows_codecs(bytes, path);
    if (!data)
        throw bad_input(path + ": cannot read the picture (" + stbi_failure_reason() +
                        "); give a BMP or PNG file");
    Frame frame(w, h, Rgb{0, 0, 0});
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = {data[i * 3], data[i * 3 + 1], data[i * 3 + 2]};
    stbi_image_free(data);
    return frame;
}

void write_png(const Frame& frame, const std::string& path) {
    write_file(path, encode_png(frame));
}

void write_png(const std::vector<uint8_t>& png, const std::string& path) {
    write_file(path, png);
}

// Each frame's image data, as stb_image_write encoded it, goes into the
// animation as the first frame's IDAT or a later frame's fdAT chunks.
void write_animated_png(const std::vector<const std::vector<uint8_t>*>& frames, int delay_ms,
                        const std::string& path) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // fcTL and fdAT chunks share one run of numbers without gaps. With one IDAT a picture, the
    // first frame uses 0 for its fcTL, the second 1 and 2 for fcTL and fdAT, the third 3 and 4.
    uint32_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const PngChunk& chunk : png_chunks(*frames[i])) {
            std::string type(chunk.type.data(), 4);
            // Only the first picture's header is written and it stands for the whole animation, so
            // the others must agree with it in size and pixel format.
            if (type == "IHDR" && i == 0) {
                put_chunk(out, "IHDR", chunk.data);
                std::vector<uint8_t> animation;
                put_be32(animation, uint32_t(frames.size()));
                put_be32(animation, 0); // loop for ever
                put_chunk(out, "acTL", animation);
            } else if (type == "IDAT") {
                if (i == 0) {
                    // The first frame stays a plain IDAT without a sequence number, so a viewer
                    // that knows nothing of animation shows it as a still picture.
                    put_chunk(out, "IDAT", chunk.data);
                } else {
                    std::vector<uint8_t> data;
                    put_be32(data, sequence++);
                    data.insert(data.end(), chunk.data.begin(), chunk.data.end());
                    put_chunk(out, "fdAT", data);
                }
            }
            // A separate test, not an else: the first IHDR must also give an fcTL, after acTL and
            // ahead of the IDAT. Later pictures come here for their fcTL alone.
            if (type == "IHDR") {
                std::vector<uint8_t> control;
                put_be32(control, sequence++);
                // IHDR begins with width and height, four bytes each, which is just what fcTL
                // wants after its sequence number.
                control.insert(control.end(), chunk.data.begin(), chunk.data.begin() + 8); // size
                put_be32(control, 0); // x offset
                put_be32(control, 0); // y offset
                // The delay is a 16-bit numerator, high byte first: 500 ms is 0x01F4, written as
                // 0x01 and 0xF4. It holds at most 65535 ms.
                control.push_back(uint8_t(delay_ms >> 8));
                control.push_back(uint8_t(delay_ms));
                // 0x03E8 is 1000, which makes the numerator count milliseconds.
                control.push_back(0x03); // delay denominator 1000
                control.push_back(0xE8);
                control.push_back(0); // dispose: none
                control.push_back(0); // blend: source
                put_chunk(out, "fcTL", control);
            }
        }
    }
    put_chunk(out, "IEND", {});
    write_file(path, out);
}

Frame scaled(const Frame& frame, int width, int height) {
    // Made first so that a size out of range throws before the loops. It begins as not drawn, and
    // each pixel then takes the mask of its source.
    Frame out(width, height, Rgb{0, 0, 0}, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each target pixel takes the source pixel at its proportional place, rounded down:
            // widening 2 pixels to 4 reads columns 0, 0, 1, 1, and narrowing 4 to 2 reads 0 and 2.
            // The products are formed in 64 bits and the result stays below the source's size.
            size_t from = size_t(int64_t(y) * frame.height / height) * frame.width +
                          size_t(int64_t(x) * frame.width / width);
            out.pixels[size_t(y) * width + x] = frame.pixels[from];
            out.drawn[size_t(y) * width + x] = frame.drawn[from];
        }
    return out;
}

// Pixels of `over` that are not drawn leave `under` as it was, and those falling outside `under`
// are dropped, so x and y may be negative.
void paint(Frame& under, const Frame& over, int x, int y) {
    for (int oy = 0; oy < over.height; ++oy)
        for (int ox = 0; ox < over.width; ++ox)
            if (over.drawn_at(ox, oy))
                under.set(x + ox, y + oy, over.at(ox, oy));
}

// Cells alternate by the parity of column plus row: with a cell of 8, point 9,0 lies in cell 1,0
// and is grey, while 9,9 lies in cell 1,1 and is white. `cell` must not be 0.
Frame checkerboard(int width, int height, int cell) {
    Frame out(width, height, Rgb{0, 0, 0});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.set(x, y, (x / cell + y / cell) % 2 ? Rgb{204, 204, 204} : Rgb{255, 255, 255});
    return out;
}

// The box is one pixel thick and lies inside the given size: 10 wide at x = 5 has its sides at 5
// and 14. The corners are set twice, to the same colour.
void outline(Frame& frame, int x, int y, int width, int height, Rgb colour) {
    for (int i = 0; i < width; ++i) {
        frame.set(x + i, y, colour);
        frame.set(x + i, y + height - 1, colour);
    }
    for (int i = 0; i < height; ++i) {
        frame.set(x, y + i, colour);
        frame.set(x + width - 1, y + i, colour);
    }
}

int text_width(const std::string& text, int size) {
    // stb_easy_font takes a char* that is not const, so it is given a copy.
    std::string copy = text;
    return stb_easy_font_width(copy.data()) * size;
}

// A line of the font counts as 7 font pixels high, so 14 at size 2.
int text_height(int size) {
    return 7 * size;
}

// stb_easy_font builds letters of axis-aligned quads: four vertices of
// 16 bytes each (x, y, z as floats, then a colour).
void draw_text(Frame& frame, int x, int y, const std::string& text, Rgb colour, int size) {
    std::string copy = text;
    // The extra letter's worth of room keeps the buffer from being empty when the text is. The 64
    // is the bytes of one quad, four vertices of 16.
    std::vector<char> vertices((copy.size() + 1) * 64 * 32); // 32 quads a letter is plenty
    int quads =
        stb_easy_font_print(0, 0, copy.data(), nullptr, vertices.data(), int(vertices.size()));
    for (int q = 0; q < quads; ++q) {
        float corner[2][2];
        // Vertices 0 and 2 are opposite corners, top-left and bottom-right, which is enough for an
        // upright box; 8 bytes take x and y and leave out z and the colour.
        std::memcpy(corner[0], &vertices[size_t(q) * 64], 8);
        std::memcpy(corner[1], &vertices[size_t(q) * 64 + 32], 8);
        // The right and bottom edges are left out, so neighbouring quads do not overlap. A quad
        // from 1,0 to 2,7 at size 2 fills columns 2 to 3 and rows 0 to 13, counted from x, y.
        for (int py = int(corner[0][1] * size); py < int(corner[1][1] * size); ++py)
            for (int px = int(corner[0][0] * size); px < int(corner[1][0] * size); ++px)
                frame.set(x + px, y + py, colour);
    }
}

} // namespace host
