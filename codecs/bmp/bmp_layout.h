#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::bmp {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr int kSupportedBitCount = 24;
constexpr uint8_t kSignatureB = 0x42;
constexpr uint8_t kSignatureM = 0x4D;
// OS/2 bitmap arrays start "BA"; a file so marked is read like a plain bitmap.
constexpr uint8_t kSignatureA = 0x41;

// Row length on disk: 3 bytes per pixel, padded to a multiple of 4.
inline uint64_t FileRowBytes(int64_t width) {
    return (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
}

}  // namespace velmora::bmp
