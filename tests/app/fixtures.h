#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Small pictures built byte by byte, so the window's tests need no files from elsewhere.
namespace velmora::test {

using Rgb = std::array<uint8_t, 3>;
using PixelFn = std::function<Rgb(int x, int y)>;

inline PixelFn Solid(Rgb colour) {
    return [colour](int, int) { return colour; };
}

// Uncompressed 24-bit BMP, bottom-up, rows padded to four bytes.
std::vector<uint8_t> Bmp24(int width, int height, const PixelFn& pixel);
// 8-bit RGB PNG of one colour, deflated row by row, so a picture of tens of megapixels is made in
// well under a second and takes little room.
std::vector<uint8_t> SolidPng(int width, int height, Rgb colour);
// GIF89a of one pixel, colour 200/40/60.
std::vector<uint8_t> Gif1x1();
// Version 5 PCX, 8 bits in one plane, 256-colour palette at the end (at most 256 distinct colours);
// lines padded to an even byte count.
std::vector<uint8_t> Pcx8(int width, int height, const PixelFn& pixel);
// Version 5 PCX, 8 bits in three planes (red, green, blue).
std::vector<uint8_t> Pcx24(int width, int height, const PixelFn& pixel);
// Version 3 PCX, one plane of 1 bit per pixel; `white` tells the set bits.
std::vector<uint8_t> PcxMono(int width, int height, const std::function<bool(int x, int y)>& white);
// A PhotoCD pack holding the 192 x 128 picture at 8192 (luma per pixel, one chroma pair for all),
// "PCD_IPI" at 2048, `totalBytes` long (at least the end of that picture).
std::vector<uint8_t> PhotoCdPack(const std::function<uint8_t(int x, int y)>& luma, uint8_t c1, uint8_t c2,
                                 size_t totalBytes = 8192 + 64 * 576);

// Lossless WebP written by libwebp.
std::vector<uint8_t> WebpLossless(int width, int height, const PixelFn& pixel);
// HEIC (x265) or AVIF (aom) of one colour written by libheif, at high quality.
std::vector<uint8_t> HeifOf(int width, int height, Rgb colour, bool avif);
// A picture stored 64 x 32 in 16-pixel blocks of eight far-apart colours, so every way of turning
// it gives other pixels: its stored pixel at (x, y), and its file written by the library's JPEG
// (quality 95) or PNG writer with an EXIF block whose Orientation is `orientation` (1..8).
inline constexpr int kOrientedStoredWidth = 64;
inline constexpr int kOrientedStoredHeight = 32;
inline constexpr int kOrientedBlock = 16;
Rgb OrientedStoredPixel(int x, int y);
std::vector<uint8_t> OrientedPicture(bool jpeg, int orientation);

}  // namespace velmora::test
