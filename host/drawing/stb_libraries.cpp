// The one translation unit that holds the stb image libraries' code.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 65536 // larger files are refused before their pixels are read
#include <cstdlib>
#include <stb_image.h>

#include <zlib.h>

// zlib's deflate for the PNG writer: some three times as fast as stb's own
// and smaller files, so a picture costs in proportion to its pixels.
static unsigned char* deflate_with_zlib(unsigned char* data, int size, int* out_size, int) {
    uLongf length = compressBound(uLong(size));
    auto* out = static_cast<unsigned char*>(std::malloc(length));
    if (out && compress2(out, &length, data, uLong(size), Z_DEFAULT_COMPRESSION) == Z_OK) {
        *out_size = int(length);
        return out;
    }
    std::free(out);
    return nullptr;
}

#define STBIW_ZLIB_COMPRESS deflate_with_zlib
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
