#include "codecs/heif/isobmff_box.h"

#include "base/byte_reader.h"

namespace velmora {

bool BoxWalk::Next(Box* box) {
    if (failed_ || at_ == bytes_.size()) return false;
    const size_t left = bytes_.size() - at_;
    ByteReader in(bytes_.subspan(at_));
    uint64_t size = in.be32();
    box->type = in.be32();
    size_t header = kBoxHeaderBytes;
    if (size == 1) {
        size = uint64_t{in.be32()} << 32;
        size |= in.be32();
        header = kLargeBoxHeaderBytes;
    } else if (size == 0) {
        size = left;
    }
    if (!in.ok() || size < header || size > left) {
        failed_ = true;
        return false;
    }
    box->payload = bytes_.subspan(at_ + header, static_cast<size_t>(size) - header);
    at_ += static_cast<size_t>(size);
    return true;
}

}  // namespace velmora
