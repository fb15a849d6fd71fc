#pragma once

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::test {

// Four flat quadrants, so a lossy codec gives their colours back closely away from the edges.
inline constexpr std::array<std::array<uint8_t, 4>, 4> kQuadrants = {{
    {200, 40, 40, 255},   // top left
    {40, 180, 60, 128},   // top right
    {30, 60, 210, 0},     // bottom left
    {230, 220, 50, 255},  // bottom right
}};

struct HeifSpec {
    bool avif = false;
    int width = 64;
    int height = 48;
    bool alpha = false;
    int bitDepth = 8;
    heif_orientation orientation = heif_orientation_normal;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;  // TIFF layout
    // A size x265 pads comes out as a 1 x 1 grid around the padded picture (libheif's workaround
    // for macOS readers) instead of a crop property.
    bool padInGrid = false;
};

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

// The quadrant's colour, R,G,B,A, at stored pixel (x, y).
const std::array<uint8_t, 4>& QuadrantAt(int x, int y, int width, int height);
// A HEIC (x265) or AVIF (aom) file of the four quadrants, written by libheif.
std::vector<uint8_t> MakeHeif(const HeifSpec& spec);

// A HEIC or AVIF picture's coded stream and the properties that decode it, for the tiles of a grid.
struct CodedTile {
    std::vector<std::vector<uint8_t>> properties;  // whole boxes: hvcC or av1C, colr
    std::vector<uint8_t> data;                     // the stream, as in mdat
    uint32_t width = 0;
    uint32_t height = 0;
    bool av1 = false;  // items of type av01 in an AVIF, else hvc1 in a HEIC
};
// The four quadrants, width x height, coded by x265 (or aom, `av1`) through libheif.
CodedTile MakeCodedTile(int width, int height, bool av1 = false);

// A 'grid' primary item over rows x columns tile items that all share one coded tile, written box
// by box: libheif 1.15 writes no grids of its own choosing.
struct GridSpec {
    uint8_t rows = 2;
    uint8_t columns = 2;
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
    // Each tile's ispe, row by row; empty gives every tile the coded tile's size.
    std::vector<std::array<uint32_t, 2>> tileSizes;
    // How many tiles the dimg reference lists; -1 for rows x columns.
    int listedTiles = -1;
    bool longFields = false;         // output size in 32-bit fields
    bool descriptionInMdat = false;  // the grid description in the file (else in idat)
    bool descriptionSplit = false;   // ... in two extents
    // Every tile its own copy of the coded stream in mdat, in tile order (else all share one), so
    // damage or a cut can reach some tiles and not others.
    bool dataPerTile = false;
};
// Where tile `index`'s copy of the stream starts in a file made with dataPerTile.
size_t TileDataOffset(const std::vector<uint8_t>& file, const CodedTile& tile, size_t index);
std::vector<uint8_t> MakeGridHeif(const CodedTile& tile, const GridSpec& spec);

}  // namespace velmora::test
