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

// ICC profiles are big-endian throughout.
uint32_t Be32(std::span<const uint8_t> bytes, size_t at) {
    return LoadBe32(bytes.data() + at);
}

}  // namespace

IccColourSpace ProfileColourSpace(std::span<const uint8_t> icc) {
    if (icc.size() < kHeaderBytes) return IccColourSpace::Unknown;
    switch (Be32(icc, kColourSpaceAt)) {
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
    if (Be32(icc, 0) != icc.size() || Be32(icc, kSignatureAt) != FourCc("acsp")) return false;
    const uint32_t connection = Be32(icc, kConnectionSpaceAt);
    if (connection != FourCc("XYZ ") && connection != FourCc("Lab ")) return false;
    const size_t tags = Be32(icc, kHeaderBytes);
    const size_t table = kHeaderBytes + kTagCountBytes;
    if (tags > (icc.size() - table) / kTagEntryBytes) return false;
    for (size_t i = 0; i < tags; ++i) {
        const size_t entry = table + i * kTagEntryBytes;
        const size_t offset = Be32(icc, entry + 4);
        const size_t length = Be32(icc, entry + 8);
        if (offset > icc.size() || length > icc.size() - offset) return false;
    }
    return true;
}

}  // namespace velmora
