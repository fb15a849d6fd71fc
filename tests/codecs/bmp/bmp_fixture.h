#pragma once

#include <cstdint>
#include <vector>

#include "image/raster_image.h"

namespace velmora::test {

// A picture as a test states it: rows top to bottom, (R, G, B) per pixel.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// 3 x 2 with distinct bytes everywhere; width 3 makes every BMP row carry 3 pad bytes.
inline RgbPicture KnownPicture() {
    return {3, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 201, 202, 0, 255, 128, 255, 0, 7}};
}

struct BmpLayout {
    uint32_t headerSize = 40;  // 12 writes the OS/2 core layout
    bool topDown = false;
    uint8_t secondSignatureByte = 'M';
    uint32_t compression = 0;
    uint16_t bitCount = 24;
    uint32_t gapBytes = 0;  // bytes between the info header and the pixel rows
};

inline void PutLe16At(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32At(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 24-bit bitmap of `picture` in the given layout. Pad bytes are 0xEE so a reader that took them
// for pixels would show it.
inline std::vector<uint8_t> MakeBmp(const RgbPicture& picture, const BmpLayout& layout = {}) {
    const size_t infoBytes = layout.headerSize;
    const uint32_t pixelOffset = static_cast<uint32_t>(14 + infoBytes + layout.gapBytes);
    std::vector<uint8_t> bytes(pixelOffset, 0);
    bytes[0] = 'B';
    bytes[1] = layout.secondSignatureByte;
    PutLe32At(bytes, 10, pixelOffset);
    PutLe32At(bytes, 14, layout.headerSize);
    if (layout.headerSize == 12) {
        PutLe16At(bytes, 18, static_cast<uint16_t>(picture.width));
        PutLe16At(bytes, 20, static_cast<uint16_t>(picture.height));
        PutLe16At(bytes, 22, 1);
        PutLe16At(bytes, 24, layout.bitCount);
    } else {
        PutLe32At(bytes, 18, static_cast<uint32_t>(picture.width));
        PutLe32At(bytes, 22, static_cast<uint32_t>(layout.topDown ? -picture.height : picture.height));
        PutLe16At(bytes, 26, 1);
        PutLe16At(bytes, 28, layout.bitCount);
        PutLe32At(bytes, 30, layout.compression);
    }
    for (size_t i = 14 + infoBytes; i < pixelOffset; ++i) bytes[i] = 0x5A;
    const size_t rowBytes = (static_cast<size_t>(picture.width) * 3 + 3) / 4 * 4;
    for (int i = 0; i < picture.height; ++i) {
        const bool bottomUp = layout.headerSize == 12 || !layout.topDown;
        const int y = bottomUp ? picture.height - 1 - i : i;
        std::vector<uint8_t> row(rowBytes, 0xEE);
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* rgb = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            row[3 * x] = rgb[2];
            row[3 * x + 1] = rgb[1];
            row[3 * x + 2] = rgb[0];
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    PutLe32At(bytes, 2, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// The image's pixels as (R, G, B) rows, palette indexes looked up; empty for an empty image.
inline std::vector<uint8_t> ImageRgb(const RasterImage& image) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            if (image.Depth() == 24) {
                rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
            } else if (image.Depth() == 8 && image.PaletteCount() > 0) {
                const ColorEntry& entry = image.PaletteEntries()[row[x]];
                rgb.insert(rgb.end(), {entry.red, entry.green, entry.blue});
            } else if (image.Depth() == 8) {
                rgb.insert(rgb.end(), {row[x], row[x], row[x]});
            }
        }
    }
    return rgb;
}

// FNV-1a over bytes; the table tests compare it with the hash of an independent decoder's output.
inline uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace velmora::test
