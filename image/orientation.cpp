#include "image/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmora {

namespace {

// Target pixel (x, y) comes from source byte origin + x * stepX + y * stepY. The walk goes in square
// tiles, so a quarter turn reads each source row a tile at a time instead of one pixel per row.
struct Walk {
    ptrdiff_t origin;
    ptrdiff_t stepX;
    ptrdiff_t stepY;
};

Walk WalkFor(int orientation, ptrdiff_t width, ptrdiff_t height, ptrdiff_t pixelBytes, ptrdiff_t rowBytes) {
    const ptrdiff_t lastColumn = (width - 1) * pixelBytes;
    const ptrdiff_t lastRow = (height - 1) * rowBytes;
    switch (orientation) {
        case 2:
            return {lastColumn, -pixelBytes, rowBytes};
        case 3:
            return {lastRow + lastColumn, -pixelBytes, -rowBytes};
        case 4:
            return {lastRow, pixelBytes, -rowBytes};
        case 5:
            return {0, rowBytes, pixelBytes};
        case 6:
            return {lastRow, -rowBytes, pixelBytes};
        case 7:
            return {lastRow + lastColumn, -rowBytes, -pixelBytes};
        case 8:
            return {lastColumn, rowBytes, -pixelBytes};
        default:
            return {0, pixelBytes, rowBytes};
    }
}

constexpr int kTile = 64;

template <size_t PixelBytes>
void CopyTurned(const uint8_t* source, const Walk& walk, const RasterImage& target) {
    const int width = target.Width();
    const int height = target.Height();
    for (int tileY = 0; tileY < height; tileY += kTile) {
        const int endY = std::min(height, tileY + kTile);
        for (int tileX = 0; tileX < width; tileX += kTile) {
            const int endX = std::min(width, tileX + kTile);
            for (int y = tileY; y < endY; ++y) {
                uint8_t* out = target.Row(y) + static_cast<size_t>(tileX) * PixelBytes;
                const uint8_t* in = source + walk.origin + tileX * walk.stepX + y * walk.stepY;
                for (int x = tileX; x < endX; ++x) {
                    std::memcpy(out, in, PixelBytes);
                    out += PixelBytes;
                    in += walk.stepX;
                }
            }
        }
    }
}

}  // namespace

bool OrientUpright(const RasterImage& source, int orientation, RasterImage& target) {
    if (&source == &target) return false;
    target.Reset();
    if (!ValidOrientation(orientation) || source.Width() < 1 || source.Height() < 1 ||
        source.Pixels() == nullptr)
        return false;
    const bool swap = OrientationSwapsAxes(orientation);
    const int width = swap ? source.Height() : source.Width();
    const int height = swap ? source.Width() : source.Height();
    if (target.Create(width, height, source.Depth(), source.PaletteCount()) != 1) return false;

    // A built palette may hold fewer entries than its recorded count; copy what exists.
    const uint32_t entries = std::min(source.Palette()->Count(), target.Palette()->Count());
    if (entries > 0)
        std::memcpy(target.PaletteEntries(), source.PaletteEntries(), entries * sizeof(ColorEntry));
    target.Palette()->Truncate(entries);

    const ptrdiff_t pixelBytes = source.Depth() / 8;
    const Walk walk = WalkFor(orientation, source.Width(), source.Height(), pixelBytes, source.RowBytes());
    switch (pixelBytes) {
        case 1:
            CopyTurned<1>(source.Pixels(), walk, target);
            break;
        case 2:
            CopyTurned<2>(source.Pixels(), walk, target);
            break;
        case 3:
            CopyTurned<3>(source.Pixels(), walk, target);
            break;
        default:
            CopyTurned<4>(source.Pixels(), walk, target);
            break;
    }
    target.Flush();
    return true;
}

}  // namespace velmora
