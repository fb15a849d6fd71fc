#include "codecs/png/png_adam7.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace velmora {

namespace {

// The block each pixel of the last complete pass stands for, by the number of complete passes:
// every pass halves the block, first across, then down.
struct Block {
    int width;
    int height;
};
constexpr std::array<Block, kAdam7Passes> kBlockAfterPass = {
    {{8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}, {1, 1}}};

}  // namespace

void FillFromCompletePasses(RasterImage& image, int completePasses) {
    if (completePasses < 1 || completePasses >= kAdam7Passes) return;
    const Block block = kBlockAfterPass[static_cast<size_t>(completePasses - 1)];
    const size_t pixelBytes = static_cast<size_t>(image.Depth()) / 8;
    const int width = image.Width();
    // Top down: a row copies from a row at or above it, whose block corners are never rewritten
    // (each corner is its own source).
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* source = image.Row(y - y % block.height);
        uint8_t* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            const int from = x - x % block.width;
            if (from == x && row == source) continue;
            std::memmove(row + static_cast<size_t>(x) * pixelBytes,
                         source + static_cast<size_t>(from) * pixelBytes, pixelBytes);
        }
    }
}

}  // namespace velmora
