#include "image/icc_profile.h"

#include <cstddef>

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
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]);
}

constexpr uint32_t Signature(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

}  // namespace

IccColourSpace ProfileColourSpace(std::span<const uint8_t> icc) {
    if (icc.size() < kHeaderBytes) return IccColourSpace::Unknown;
    switch (Be32(icc, kColourSpaceAt)) {
        case Signature("GRAY"):
            return IccColourSpace::Grey;
        case Signature("RGB "):
            return IccColourSpace::Rgb;
        case Signature("CMYK"):
            return IccColourSpace::Cmyk;
        default:
            return IccColourSpace::Other;
    }
}

bool ProfileWellFormed(std::span<const uint8_t> icc) {
    if (icc.size() < kHeaderBytes + kTagCountBytes) return false;
    if (Be32(icc, 0) != icc.size() || Be32(icc, kSignatureAt) != Signature("acsp")) return false;
    const uint32_t connection = Be32(icc, kConnectionSpaceAt);
    if (connection != Signature("XYZ ") && connection != Signature("Lab ")) return false;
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
