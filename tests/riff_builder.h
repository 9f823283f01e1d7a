// Small RIFF WAVE images for the wave reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

class RiffImage {
  public:
    RiffImage& chunk(const std::string& id, uint32_t size, uint8_t fill = 0x11) {
        append_id(id);
        append_u32(size);
        bytes_.insert(bytes_.end(), size, fill);
        if (size & 1)
            bytes_.push_back(0); // pad byte
        return *this;
    }
    // A chunk header that claims `size` bytes but carries none.
    RiffImage& header_only(const std::string& id, uint32_t size) {
        append_id(id);
        append_u32(size);
        return *this;
    }
    // The whole image; the RIFF size is the real one unless given.
    std::vector<uint8_t> image(int64_t riff_size = -1) const {
        std::vector<uint8_t> out(12 + bytes_.size());
        const char head[] = "RIFF\0\0\0\0WAVE";
        for (size_t i = 0; i < 12; ++i)
            out[i] = uint8_t(head[i]);
        for (size_t i = 0; i < bytes_.size(); ++i)
            out[12 + i] = bytes_[i];
        uint32_t size = riff_size < 0 ? uint32_t(out.size() - 8) : uint32_t(riff_size);
        for (int i = 0; i < 4; ++i)
            out[4 + i] = uint8_t(size >> (8 * i));
        return out;
    }
    // Offset in image() of the body of the n-th chunk appended (from 0).
    size_t body_offset(size_t n) const {
        size_t at = 12;
        for (size_t i = 0; i < n; ++i)
            at += 8 + sizes_[i] + (sizes_[i] & 1);
        return at + 8;
    }

  private:
    void append_id(const std::string& id) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(uint8_t(i < int(id.size()) ? id[i] : ' '));
    }
    void append_u32(uint32_t v) {
        sizes_.push_back(v);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> sizes_;
};

} // namespace test
