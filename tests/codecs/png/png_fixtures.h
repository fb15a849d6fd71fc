#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small PNG files made in the test with libpng, and libpng's own decode of a file as the oracle.
namespace velmora::test {

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

// PNG colour types, named for the tables.
constexpr int kGrey = 0;
constexpr int kRgb = 2;
constexpr int kPalette = 3;
constexpr int kGreyAlpha = 4;
constexpr int kRgba = 6;

struct PngFixture {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = kRgb;
    int bitDepth = 8;
    bool interlaced = false;
    // One byte per sample, rows top to bottom without gaps (width * channels per row), even for
    // bit depths below 8 (libpng packs them) and 16 (each value is written as v * 257).
    std::vector<uint8_t> samples;
    // For 16-bit files: the words themselves, used instead of `samples` when not empty.
    std::vector<uint16_t> words;
    int compressionLevel = -1;  // zlib's; -1 for libpng's default
    std::vector<Rgb> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS for palette files
    int transparentGrey = -1;           // tRNS for grey files, -1 for none
    double gamma = 0.0;                 // gAMA, 0 for none
    bool srgb = false;                  // sRGB chunk
};

int Channels(int colorType);
// Writes the fixture; false when libpng refuses it.
bool WritePng(const std::string& path, const PngFixture& fixture);
std::vector<uint8_t> EncodePng(const PngFixture& fixture, const std::string& scratchPath);

// A file as libpng decodes it with the transformations that give the library's image layout:
// grey and palette one byte per pixel (palette as indices, low-bit samples spread over 0..255,
// 16-bit samples scaled to 8),
// grey alpha dropped, RGB as R,G,B, RGBA as A,R,G,B, samples gamma-corrected from the file's gamma
// (0.45455 when none is declared, or for sRGB) to a 2.2 screen.
struct OracleImage {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int bitDepth = 0;
    int colorType = 0;
    std::vector<Rgb> palette;  // PLTE as stored, for palette files only
    std::vector<uint8_t> pixels;
};
OracleImage DecodeWithLibpng(const std::string& path);

// The chunk types of a PNG file in order (empty when the signature is wrong).
std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& file);
// The data of the first chunk of this type (empty when absent).
std::vector<uint8_t> ChunkData(const std::vector<uint8_t>& file, const std::string& type);
// A chunk with its length and CRC, for hand-made headers.
std::vector<uint8_t> MakeChunk(const std::string& type, const std::vector<uint8_t>& data);
std::vector<uint8_t> PngSignature();

// pngcheck's verdict; empty when it passes, else its output. Unset when pngcheck is absent.
bool HavePngcheck();
std::string PngcheckProblems(const std::string& path);

}  // namespace velmora::test
