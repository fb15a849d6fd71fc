#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora {

// A bounds-checked cursor over header bytes. A read past the end yields 0 and leaves the reader
// failed for good, so a parse can read every field and check ok() once.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t u8() {
        if (!Need(1)) return 0;
        return bytes_[pos_++];
    }
    uint16_t le16() {
        if (!Need(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    uint32_t le32() {
        if (!Need(4)) return 0;
        const uint32_t v =
            static_cast<uint32_t>(bytes_[pos_]) | static_cast<uint32_t>(bytes_[pos_ + 1]) << 8 |
            static_cast<uint32_t>(bytes_[pos_ + 2]) << 16 | static_cast<uint32_t>(bytes_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    int32_t le32s() { return static_cast<int32_t>(le32()); }
    uint16_t be16() {
        if (!Need(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t be32() {
        if (!Need(4)) return 0;
        const uint32_t v =
            static_cast<uint32_t>(bytes_[pos_]) << 24 | static_cast<uint32_t>(bytes_[pos_ + 1]) << 16 |
            static_cast<uint32_t>(bytes_[pos_ + 2]) << 8 | static_cast<uint32_t>(bytes_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    void skip(size_t n) {
        if (Need(n)) pos_ += n;
    }
    void seek(size_t pos) {
        if (pos > bytes_.size()) {
            ok_ = false;
            return;
        }
        pos_ = pos;
    }

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }

  private:
    bool Need(size_t n) {
        if (!ok_ || n > bytes_.size() - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Little-endian stores for headers we write.
inline void PutLe16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace velmora
