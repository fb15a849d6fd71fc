#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// The shape of a TIFF written with libtiff for a test. Samples are given row by row, each row
// exactly one contiguous scanline (16-bit samples in host order, as libtiff takes them).
struct TiffLayout {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t samplesPerPixel = 3;
    uint16_t bitsPerSample = 8;
    uint16_t photometric = 2;        // RGB
    uint16_t compression = 1;        // none
    uint16_t sampleFormat = 1;       // unsigned integer
    bool alpha = false;              // last sample is unassociated alpha
    std::vector<uint16_t> colorMap;  // red, green, blue arrays of 2^bitsPerSample entries each
    bool associatedAlpha = false;    // with alpha: the colours are stored multiplied by it
};

// Writes one image directory; false when libtiff refuses any step.
bool WriteTiff(const std::string& path, const TiffLayout& layout, const std::vector<uint8_t>& samples);
// Writes two directories: first a width x height RGB picture, then a different-sized one.
bool WriteTwoPageTiff(const std::string& path, uint32_t width, uint32_t height);

// libtiff's own RGBA decode, top row first, alpha dropped: width * height * 3 bytes; empty when
// libtiff cannot open or decode the file.
std::vector<uint8_t> OracleRgb(const std::string& path, uint32_t* width = nullptr,
                               uint32_t* height = nullptr);

// The first three stored samples of every pixel of an 8-bit, interleaved, strip-organised RGB
// file with extra samples, read as stored by libtiff's scanline reader; empty for anything else.
std::vector<uint8_t> OracleStoredRgb(const std::string& path);

// An R,G,B test pattern where every pixel of a small picture differs from its neighbours.
std::vector<uint8_t> RgbPattern(uint32_t width, uint32_t height);

// A minimal little-endian TIFF, built byte by byte, declaring an 8-bit grey picture of the given
// size with one strip of stripBytes bytes at the end, compressed as `compression` says (the bytes
// are not a valid stream of it); lets a test declare sizes libtiff would never write.
std::vector<uint8_t> HandMadeGreyTiff(uint32_t width, uint32_t height, uint32_t stripBytes,
                                      uint16_t compression = 1);

}  // namespace velmora::test
