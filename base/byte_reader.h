#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_order.h"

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
    uint16_t le16() { return Take<uint16_t, 2>(LoadLe16); }
    uint32_t le32() { return Take<uint32_t, 4>(LoadLe32); }
    int32_t le32s() { return static_cast<int32_t>(le32()); }
    uint16_t be16() { return Take<uint16_t, 2>(LoadBe16); }
    uint32_t be24() { return Take<uint32_t, 3>(LoadBe24); }
    uint32_t be32() { return Take<uint32_t, 4>(LoadBe32); }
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
    template <typename Value, size_t kBytes>
    Value Take(Value (*load)(const uint8_t*)) {
        if (!Need(kBytes)) return 0;
        const Value v = load(bytes_.data() + pos_);
        pos_ += kBytes;
        return v;
    }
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

}  // namespace velmora
