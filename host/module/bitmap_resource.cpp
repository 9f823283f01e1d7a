/*
 * Turns a module's bitmap resource into a Bitmap with an RGB palette and its rows from the top
 * down. The header is checked first, then the resource's size against what the header promises,
 * and only then are palette and pixels read. Each refusal puts its reason in error and returns
 * nothing.
 */
#include "module/bitmap_resource.h"
#include "common/names.h"

#include <cstring>

namespace host {

std::optional<Bitmap> load_bitmap_resource(HMODULE module, uint32_t id, std::string& error) {
    std::string name = "bitmap resource " + hex(id);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    if (!bytes) {
        error = name + " not found";
        return std::nullopt;
    }
    Bitmap bmp;
    bmp.resource_size = SizeofResource(module, found);
    if (bmp.resource_size < sizeof(BITMAPINFOHEADER)) {
        error = name + " is too short for a bitmap header";
        return std::nullopt;
    }
    std::memcpy(&bmp.info, bytes, sizeof bmp.info);
    const auto& h = bmp.info;
    // A positive height means the rows run bottom-up. The limit of 4096 a side also keeps the size
    // sum below within 32 bits.
    if (h.biSize != 40 || h.biPlanes != 1 || h.biBitCount != 8 || h.biCompression != BI_RGB ||
        h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > 4096 || h.biHeight > 4096 ||
        h.biClrUsed > 256) {
        error = name + " is not an uncompressed bottom-up 8-bit bitmap";
        return std::nullopt;
    }
    bmp.width = h.biWidth;
    bmp.height = h.biHeight;
    // The palette holds biClrUsed entries, or all 256 when that is 0.
    uint32_t colours = h.biClrUsed ? h.biClrUsed : 256;
    // Rows are padded to a multiple of 4 bytes: a width of 13 gives 16 / 4 * 4 = 16.
    uint32_t stride = (bmp.width + 3) / 4 * 4;
    if (bmp.resource_size < 40 + 4 * colours + stride * bmp.height) {
        error = name + " is shorter than its palette and pixels";
        return std::nullopt;
    }
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* q = bytes + 40 + 4 * i;
        // The file's order is blue, green, red and a spare byte.
        bmp.palette[i] = Rgb{q[2], q[1], q[0]};
    }
    const uint8_t* pixels = bytes + 40 + 4 * colours;
    bmp.indices.resize(bmp.width * bmp.height);
    // Flips the rows and drops their padding: row 0 comes from the last stored row.
    for (int y = 0; y < bmp.height; ++y)
        std::memcpy(&bmp.indices[y * bmp.width], pixels + (bmp.height - 1 - y) * stride, bmp.width);
    return bmp;
}

} // namespace host
