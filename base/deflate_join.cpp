#include "base/deflate_join.h"

#include <algorithm>
#include <new>

namespace velmora {

namespace {

constexpr int kRawWindowBits = -15;
// Inflated bytes go nowhere but here; zlib keeps its own copy of the window it needs.
constexpr size_t kScratchBytes = size_t{256} << 10;
// zlib counts input in 32-bit units.
constexpr size_t kMaxSliceBytes = size_t{1} << 30;
// An empty stored block after its header bits and padding: LEN 0 and NLEN 0xFFFF.
constexpr uint8_t kEmptyStoredLengths[] = {0x00, 0x00, 0xFF, 0xFF};
constexpr int kBlockHeaderBits = 3;

}  // namespace

DeflateJoiner::~DeflateJoiner() {
    if (ready_) inflateEnd(&inflater_);
}

bool DeflateJoiner::Init() {
    ready_ = inflateInit2(&inflater_, kRawWindowBits) == Z_OK;
    return ready_;
}

bool DeflateJoiner::MakeContinuable(std::vector<uint8_t>& stream, size_t start, size_t inflatedBytes) {
    if (!ready_ || start > stream.size() || inflateReset(&inflater_) != Z_OK) return false;
    try {
        scratch_.resize(kScratchBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint8_t* const base = stream.data() + start;
    const size_t length = stream.size() - start;
    // Bit positions from `base`, counted from each byte's least significant bit as deflate packs them.
    uint64_t lastHeaderBit = 0;
    uint64_t endBit = 0;
    bool sawEnd = false;
    uint64_t inflated = 0;
    size_t consumed = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t slice = std::min(length - consumed, kMaxSliceBytes);
        inflater_.next_in = const_cast<Bytef*>(base + consumed);
        inflater_.avail_in = static_cast<uInt>(slice);
        inflater_.next_out = scratch_.data();
        inflater_.avail_out = static_cast<uInt>(scratch_.size());
        // Z_BLOCK returns at every block's end, where data_type tells whether the block just
        // finished was the last (64) and how many bits of the bytes read are still unread.
        status = inflate(&inflater_, Z_BLOCK);
        consumed += slice - inflater_.avail_in;
        inflated += scratch_.size() - inflater_.avail_out;
        const int type = inflater_.data_type;
        if (status == Z_OK && (type & 128) != 0) {
            const uint64_t at = uint64_t{consumed} * 8 - static_cast<unsigned>(type & 63);
            if ((type & 64) != 0) {
                endBit = at;
                sawEnd = true;
            } else {
                lastHeaderBit = at;
            }
        }
    }
    if (status != Z_STREAM_END || !sawEnd || consumed != length || inflated != inflatedBytes) return false;

    // Bytes past the end were padding; they must be zero for the stored block's header bits.
    const size_t endByte = static_cast<size_t>(endBit / 8);
    const unsigned endBitInByte = static_cast<unsigned>(endBit % 8);
    try {
        stream.reserve(stream.size() + 1 + sizeof kEmptyStoredLengths);
    } catch (const std::bad_alloc&) {
        return false;
    }
    stream[start + static_cast<size_t>(lastHeaderBit / 8)] &=
        static_cast<uint8_t>(~(1u << (lastHeaderBit % 8)));
    stream.resize(start + endByte + (endBitInByte == 0 ? 0 : 1));
    if (endBitInByte != 0) stream.back() &= static_cast<uint8_t>((1u << endBitInByte) - 1);
    // The stored block's three header bits (not final, type 00) are zeros; padding follows to the
    // byte boundary, in a fresh byte when the last one has no room left for them.
    if (endBitInByte == 0 || 8 - endBitInByte < kBlockHeaderBits) stream.push_back(0);
    stream.insert(stream.end(), std::begin(kEmptyStoredLengths), std::end(kEmptyStoredLengths));
    return true;
}

}  // namespace velmora
