/*
 * Turns a description of a bitmap into the bytes of a file: a 14-byte file header, the info
 * header, any masks, the palette, then the pixels. Fields are written as given and not checked
 * against each other, so a test can also describe a bitmap that must be refused. Row padding and
 * run-length codes are the caller's job.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::test {

// A bitmap of any variant, laid out byte by byte as the format says, for fixtures with known pixels.
struct BmpVariant {
    uint32_t headerSize = 40;  // 12 (OS/2 core), 16 or 64 (OS/2 2.x), 40, 52, 56, 108, 124
    int32_t width = 0;
    int32_t height = 0;  // negative: top-down
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    // Written as it stands, not taken from the palette's size; a short palette needs both set.
    uint32_t colorsUsed = 0;
    // Written inside the header (52 bytes and more) or after a 40-byte one.
    std::vector<uint32_t> masks{};
    std::vector<std::array<uint8_t, 3>> palette{};  // R, G, B
    std::vector<uint8_t> pixelData{};             // exactly as stored
    int32_t pixelOffsetOverride = -1;             // else right after the palette
};

// Low byte first: 2835 (0x0B13) in 4 bytes gives 13 0B 00 00. Higher bytes are dropped, and
// `bytes` may be at most 4, the width of the value.
inline void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> MakeBmpVariant(const BmpVariant& v) {
    std::vector<uint8_t> info;
    PutLe(info, v.headerSize, 4);
    if (v.headerSize == 12) {
        PutLe(info, static_cast<uint32_t>(v.width), 2);
        PutLe(info, static_cast<uint32_t>(v.height), 2);
        PutLe(info, v.planes, 2);
        PutLe(info, v.bitCount, 2);
    } else {
        PutLe(info, static_cast<uint32_t>(v.width), 4);
        PutLe(info, static_cast<uint32_t>(v.height), 4);
        PutLe(info, v.planes, 2);
        PutLe(info, v.bitCount, 2);
        if (v.headerSize >= 40) {
            PutLe(info, v.compression, 4);
            PutLe(info, static_cast<uint32_t>(v.pixelData.size()), 4);
            PutLe(info, 2835, 4);
            PutLe(info, 2835, 4);
            PutLe(info, v.colorsUsed, 4);
            PutLe(info, 0, 4);
            // The 64-byte OS/2 header has other fields at this place, so it gets zeros instead of
            // masks. The fourth mask, alpha, fits only from 56 bytes on: 40 + 4 * 4.
            if (v.headerSize >= 52 && v.headerSize != 64) {
                for (size_t i = 0; i < 4 && (i < 3 || v.headerSize >= 56); ++i) {
                    PutLe(info, i < v.masks.size() ? v.masks[i] : 0, 4);
                }
            }
        }
        // Zero-fills the fields not written above, such as bytes 56 to 107 of a 108-byte header.
        info.resize(v.headerSize, 0);
    }
    if (v.headerSize == 40) {
        for (const uint32_t mask : v.masks) PutLe(info, mask, 4);
    }
    const size_t entryBytes = v.headerSize == 12 ? 3 : 4;
    for (const auto& c : v.palette) {
        info.insert(info.end(), {c[2], c[1], c[0]});
        if (entryBytes == 4) info.push_back(0);
    }
    std::vector<uint8_t> file = {'B', 'M'};
    const uint32_t offset = v.pixelOffsetOverride >= 0 ? static_cast<uint32_t>(v.pixelOffsetOverride)
                                                       : static_cast<uint32_t>(14 + info.size());
    PutLe(file, static_cast<uint32_t>(offset + v.pixelData.size()), 4);
    PutLe(file, 0, 4);
    PutLe(file, offset, 4);
    file.insert(file.end(), info.begin(), info.end());
    // Fills a gap before the pixels: 70 bytes of headers and palette with an offset of 80 get 10
    // zeros. The max keeps a smaller offset from cutting the headers.
    file.resize(std::max<size_t>(file.size(), offset), 0);
    file.insert(file.end(), v.pixelData.begin(), v.pixelData.end());
    return file;
}

}  // namespace velmora::test
