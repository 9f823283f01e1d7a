/*
 * Decodes the bytes of a BMP file into a Frame through the Windows Imaging Component. The header
 * is first put into words for the messages; then a factory from libraries loaded at run time opens
 * a decoder on the bytes, whose frame 0 is converted to 24-bit pixels and copied out. One HRESULT
 * runs through the chain: each COM step is taken only while the last one succeeded, and the next
 * check turns a failure into a thrown message. The COM objects sit in scope-bound holders, so a
 * throw at any step releases what was obtained so far.
 */
#include "drawing/windows_codecs.h"

#include <wincodec.h>
#include <windows.h>

#include "common/host_error.h"
#include "common/names.h"

namespace host {

namespace {

// Bytes past the end count as 0, so a header cut short still gives a number. The highest byte goes
// in first: 28 00 00 00 (hex) at offset 14 gives 40.
uint32_t little_endian(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | (at + i < bytes.size() ? bytes[at + i] : 0);
    return value;
}

// Null for a number not listed, so that bmp_kind() prints the number itself.
const char* compression_name(uint32_t compression) {
    switch (compression) {
    case 0:
        return "uncompressed";
    case 1:
        return "RLE8-compressed";
    case 2:
        return "RLE4-compressed";
    case 3:
        return "with bit fields";
    case 4:
        return "holding a JPEG";
    case 5:
        return "holding a PNG";
    case 6:
        return "with alpha bit fields";
    default:
        return nullptr;
    }
}

// An interface that is released when it goes.
template <class Interface> class Held {
  public:
    Held() = default;
    // A copy would release the same reference twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p_)
            p_->Release();
    }
    // For calls that store a new reference here. Whatever was held is overwritten without a
    // release, so use it only on an empty holder.
    Interface** out() { return &p_; }
    Interface* operator->() const { return p_; }
    Interface* get() const { return p_; }

  private:
    Interface* p_ = nullptr;
};

// The caller owns the reference returned. Null stands for every failure: a library or function not
// found, or no factory created.
IWICImagingFactory* imaging_factory() {
    // COM for this thread, as the imaging component asks; S_FALSE and
    // RPC_E_CHANGED_MODE both mean it is there already.
    using Initialize = HRESULT(WINAPI*)(void*, DWORD);
    using CreateFactory = HRESULT(WINAPI*)(UINT, IWICImagingFactory**);
    // Static, so the libraries are looked for once in the process and stay loaded; a failed load
    // is remembered as null too.
    static HMODULE ole32 = LoadLibraryA("ole32.dll");
    static HMODULE codecs = LoadLibraryA("windowscodecs.dll");
    auto initialize = ole32 ? reinterpret_cast<Initialize>(
                                  reinterpret_cast<void*>(GetProcAddress(ole32, "CoInitializeEx")))
                            : nullptr;
    auto create = codecs ? reinterpret_cast<CreateFactory>(reinterpret_cast<void*>(
                               GetProcAddress(codecs, "WICCreateImagingFactory_Proxy")))
                         : nullptr;
    if (!initialize || !create)
        return nullptr;
    initialize(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    return SUCCEEDED(create(WINCODEC_SDK_VERSION, &factory)) ? factory : nullptr;
}

// 24-bit blue, green, red, as GUID_WICPixelFormat24bppBGR names it.
constexpr GUID format_24_bit_bgr = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};

} // namespace

std::string bmp_kind(const std::vector<uint8_t>& bytes) {
    // 18 bytes are the 14-byte file header and the 4-byte size that opens the next one; later
    // fields may be missing and then read as 0.
    if (bytes.size() < 18 || bytes[0] != 'B' || bytes[1] != 'M')
        return "";
    uint32_t header = little_endian(bytes, 14, 4);
    bool core = header == 12; // OS/2's, of 16-bit sizes and no compression
    // The 12-byte header has 2-byte width and height, which puts the bit count at 14 + 4 + 2 + 2 +
    // 2 = 24; with 4-byte sizes it is at 28.
    uint32_t bits = little_endian(bytes, core ? 24 : 28, 2);
    uint32_t compression = core ? 0 : little_endian(bytes, 30, 4);
    const char* how = compression_name(compression);
    std::string number = std::to_string(bits);
    // For the article: "an 8-bit", "an 11-bit", "an 18-bit", but "a 4-bit".
    bool vowel = number[0] == '8' || bits == 11 || bits == 18;
    return (vowel ? "an " : "a ") + number + "-bit BMP, " +
           (how ? std::string(how) : "of compression " + std::to_string(compression)) +
           ", with a " + std::to_string(header) + "-byte header";
}

Frame read_with_windows_codecs(const std::vector<uint8_t>& bytes, const std::string& path) {
    std::string kind = bmp_kind(bytes);
    // Only builds the exception; the places that use it do the throwing.
    auto refused = [&](const std::string& why) {
        return bad_input(path + ": cannot read the picture (" + kind + "): " + why +
                         "; give a BMP of 1, 4, 8, 16, 24 or 32 bits, uncompressed or RLE, or a "
                         "PNG file");
    };
    Held<IWICImagingFactory> factory;
    *factory.out() = imaging_factory();
    if (!factory.get())
        throw refused("Windows' imaging component, which reads it, is not there");
    Held<IWICStream> stream;
    Held<IWICBitmapDecoder> decoder;
    Held<IWICBitmapFrameDecode> frame;
    HRESULT r = factory->CreateStream(stream.out());
    // The stream reads from the caller's buffer without a copy, so `bytes` must stay unchanged
    // until the decoder is done.
    if (SUCCEEDED(r))
        r = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
    if (SUCCEEDED(r))
        r = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                             decoder.out());
    if (SUCCEEDED(r))
        r = decoder->GetFrame(0, frame.out());
    UINT width = 0, height = 0;
    if (SUCCEEDED(r))
        r = frame->GetSize(&width, &height);
    if (FAILED(r))
        throw refused("Windows does not read it either (" + hex(uint32_t(r)) + ")");
    // Checked before the pixel buffer is sized: at 8192 a side it takes 24576 * 8192 bytes, about
    // 201 million, which still fits the UINT that CopyPixels takes.
    if (width == 0 || height == 0 || width > UINT(max_picture_side) ||
        height > UINT(max_picture_side))
        throw bad_input(path + ": a picture of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels; panelhost reads pictures of 1 to " +
                        std::to_string(max_picture_side) + " pixels a side");
    Held<IWICFormatConverter> converter;
    r = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(r))
        r = converter->Initialize(frame.get(), format_24_bit_bgr, WICBitmapDitherTypeNone, nullptr,
                                  0.0, WICBitmapPaletteTypeCustom);
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16.
    UINT stride = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> pixels(size_t(stride) * height);
    if (SUCCEEDED(r))
        r = converter->CopyPixels(nullptr, stride, UINT(pixels.size()), pixels.data());
    if (FAILED(r))
        throw refused("Windows could not read its pixels (" + hex(uint32_t(r)) + ")");
    Frame picture(int(width), int(height), Rgb{0, 0, 0});
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            // Rows are stepped by the stride, not by width * 3, and blue comes first in memory,
            // hence the reversed indices below.
            const uint8_t* p = &pixels[size_t(y) * stride + size_t(x) * 3];
            picture.set(int(x), int(y), Rgb{p[2], p[1], p[0]});
        }
    return picture;
}

} // namespace host
