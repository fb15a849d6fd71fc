/*
 * Follows chains of ISO base media boxes by their size fields. BoxWalk::Next hands out views into
 * bytes in memory and fails on a box that runs past them; DeclaredEnd reads only headers from the
 * source and reports such a box's end.
 */
#include "codecs/heif/isobmff_box.h"

#include <array>

#include "base/byte_reader.h"
#include "base/byte_source.h"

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
    // A size below the header's would make the payload length wrap around and could stop the walk
    // from advancing.
    if (!in.ok() || size < header || size > left) {
        failed_ = true;
        return false;
    }
    box->payload = bytes_.subspan(at_ + header, static_cast<size_t>(size) - header);
    at_ += static_cast<size_t>(size);
    return true;
}

uint64_t DeclaredEnd(const ByteSource& source) {
    const uint64_t size = source.Size();
    uint64_t at = 0;
    while (at < size) {
        std::array<uint8_t, kLargeBoxHeaderBytes> header{};
        // Near the end fewer than 16 bytes may come back; a plain 8-byte header still parses.
        const size_t got = source.ReadAt(at, header);
        ByteReader in(std::span<const uint8_t>(header.data(), got));
        uint64_t boxBytes = in.be32();
        in.skip(4);
        uint64_t headerBytes = kBoxHeaderBytes;
        if (boxBytes == 1) {
            boxBytes = uint64_t{in.be32()} << 32;
            boxBytes |= in.be32();
            headerBytes = kLargeBoxHeaderBytes;
        }
        if (!in.ok() || boxBytes == 0 || boxBytes < headerBytes) return size;
        // A 200-byte box at 24 in a 100-byte file gives 224; a sum past 64 bits is capped.
        if (boxBytes > size - at) return boxBytes > UINT64_MAX - at ? UINT64_MAX : at + boxBytes;
        at += boxBytes;
    }
    return size;
}

}  // namespace velmora
