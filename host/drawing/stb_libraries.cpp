// The one translation unit that holds the stb image libraries' code.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 65536 // larger files are refused before their pixels are read
#include <cstdlib>
#include <stb_image.h>

#include <zlib.h>

// zlib's deflate for the PNG writer, in place of stb's own: a picture then
// costs in proportion to its pixels. Run lengths alone: after the Paeth
// filter the enlarged pixels of panelhost's pictures are runs of zeros,
// which they pack as well as a full search at half its cost, and into
// files still a third smaller than stb's.
static unsigned char* deflate_with_zlib(unsigned char* data, int size, int* out_size, int) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        return nullptr;
    uLong bound = deflateBound(&stream, uLong(size));
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    stream.next_in = data;
    stream.avail_in = uInt(size);
    stream.next_out = out;
    stream.avail_out = uInt(bound);
    bool done = out && deflate(&stream, Z_FINISH) == Z_STREAM_END;
    *out_size = int(stream.total_out);
    deflateEnd(&stream);
    if (done)
        return out;
    std::free(out);
    return nullptr;
}

#define STBIW_ZLIB_COMPRESS deflate_with_zlib
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
