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

}  // namespace velmora::test
