#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/byte_source.h"
#include "base/status.h"
#include "image/color_table.h"
#include "image/metadata.h"

namespace velmora::bmp {

// How the pixel data is laid out, decided once from the headers.
enum class PixelLayout {
    Indexed,  // 1, 2, 4 or 8 bits of palette index per pixel, packed from the high bit
    Rle8,     // run-length coded 8-bit indexes
    Rle4,     // run-length coded 4-bit indexes
    Bgr24,    // three bytes per pixel, blue first
    Masked,   // 16 or 32 bits per pixel, components cut out by bit masks
};

// One component mask of a 16- or 32-bit pixel, as a shift and a width.
struct ComponentMask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;  // 0: the component is absent
};

// Everything the headers of a bitmap say that reading its pixels needs, validated.
struct BmpFormat {
    uint32_t headerSize = 0;  // the info header's own size field: 12, 16, 40, 52, 56, 64, 108, 124
    bool os2 = false;         // OS/2 core (12) or OS/2 2.x (16, 64) header
    int64_t width = 0;
    int64_t height = 0;  // positive; bottomUp says the row order
    bool bottomUp = true;
    int bitCount = 0;
    uint32_t compression = 0;
    PixelLayout layout = PixelLayout::Bgr24;
    // Red, green, blue, alpha for PixelLayout::Masked.
    std::array<ComponentMask, 4> masks{};
    bool alpha = false;
    // For the indexed layouts: 1 << index bits entries, those the file holds first and black after,
    // so every index a pixel can hold has a colour.
    uint32_t paletteCount = 0;
    uint32_t paletteInFile = 0;
    std::array<ColorEntry, 256> palette{};
    uint32_t pixelDataOffset = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    // An ICC profile inside the file (V5 header, "MBED"): where it lies, counted from the file's start.
    uint64_t profileOffset = 0;
    uint32_t profileSize = 0;

    // "8-bit palette BMP", "16-bit BMP (5-6-5)", "RLE4 BMP", with " (OS/2)" where it applies.
    std::string Variant() const;
    // Bytes of one uncompressed row in the file, padded to four; 0 for the run-length layouts.
    uint64_t FileRowBytes() const;
    // The image a reader shapes: 8 (with a palette of paletteCount), 24 or 32.
    int ImageDepth() const;
};

// The most pixels `dataBytes` of run-length data can paint: an encoded run, two bytes, paints up to
// 255 (a literal paints at most two a byte, RLE4, or one, RLE8; escapes paint none).
constexpr uint64_t RlePaintablePixels(uint64_t dataBytes) {
    return (dataBytes + 1) / 2 * 255;
}

// Reads and checks the file header, the info header, the colour masks and the palette. NotMine
// when the signature is missing; Corrupt, Unsupported (compressed with JPEG or PNG, OS/2 RLE24 or
// Huffman) or Truncated, each with a detail naming the field, otherwise; TooLarge for run-length
// data far too short to paint the picture it claims.
Status ParseBmpFormat(const ByteSource& source, BmpFormat* format);

}  // namespace velmora::bmp
