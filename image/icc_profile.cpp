/*
 * Reads a raw ICC profile in place with big-endian loads from fixed header positions, checking
 * lengths before the reads that depend on them so that none goes past the block.
 */
#include "image/icc_profile.h"

#include <cstddef>

#include "base/byte_order.h"

namespace velmora {

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagCountBytes = 4;
constexpr size_t kTagEntryBytes = 12;
constexpr size_t kColourSpaceAt = 16;
constexpr size_t kConnectionSpaceAt = 20;
constexpr size_t kSignatureAt = 36;

}  // namespace

IccColourSpace ProfileColourSpace(std::span<const uint8_t> icc) {
    if (icc.size() < kHeaderBytes) return IccColourSpace::Unknown;
    switch (LoadBe32(icc.data() + kColourSpaceAt)) {
        case FourCc("GRAY"):
            return IccColourSpace::Grey;
        case FourCc("RGB "):
            return IccColourSpace::Rgb;
        case FourCc("CMYK"):
            return IccColourSpace::Cmyk;
        default:
            return IccColourSpace::Other;
    }
}

bool ProfileWellFormed(std::span<const uint8_t> icc) {
    if (icc.size() < kHeaderBytes + kTagCountBytes) return false;
    if (LoadBe32(icc.data()) != icc.size() || LoadBe32(icc.data() + kSignatureAt) != FourCc("acsp"))
        return false;
    const uint32_t connection = LoadBe32(icc.data() + kConnectionSpaceAt);
    if (connection != FourCc("XYZ ") && connection != FourCc("Lab ")) return false;
    const size_t tags = LoadBe32(icc.data() + kHeaderBytes);
    const size_t table = kHeaderBytes + kTagCountBytes;
    // Dividing the room left avoids a product that could overflow, and keeps every entry read
    // below inside the block: 156 bytes leave 24 after the table's start at 132, so at most 2
    // tags.
    if (tags > (icc.size() - table) / kTagEntryBytes) return false;
    for (size_t i = 0; i < tags; ++i) {
        const size_t entry = table + i * kTagEntryBytes;
        const size_t offset = LoadBe32(icc.data() + entry + 4);
        const size_t length = LoadBe32(icc.data() + entry + 8);
        // The offset is checked first so that the subtraction cannot wrap; a zero-length tag at
        // the very end passes.
        if (offset > icc.size() || length > icc.size() - offset) return false;
    }
    return true;
}

}  // namespace velmora
