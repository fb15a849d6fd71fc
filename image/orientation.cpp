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

// Where a target pixel's stored position moves for a step right (x) and down (y) in the target,
// as WalkFor steps: stored position = S * target position for the square picture, S's columns
// these two steps. Turns then compose as S(first) * S(then).
struct Steps {
    int xx, xy, yx, yy;
    bool operator==(const Steps&) const = default;
};

constexpr Steps kSteps[kOrientationLast + 1] = {
    {1, 0, 0, 1}, {1, 0, 0, 1},  {-1, 0, 0, 1},  {-1, 0, 0, -1}, {1, 0, 0, -1},
    {0, 1, 1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0},
};

Steps Times(const Steps& a, const Steps& b) {
    // Columns: a applied to each of b's columns.
    return {a.xx * b.xx + a.yx * b.xy, a.xy * b.xx + a.yy * b.xy, a.xx * b.yx + a.yx * b.yy,
            a.xy * b.yx + a.yy * b.yy};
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

int ComposeOrientations(int first, int then) {
    const Steps both =
        Times(kSteps[ValidOrientation(first) ? first : 1], kSteps[ValidOrientation(then) ? then : 1]);
    for (int orientation = kOrientationUpright; orientation <= kOrientationLast; ++orientation) {
        if (kSteps[orientation] == both) return orientation;
    }
    return kOrientationUpright;
}

int TurnOrientation(int degrees, bool flipHorizontal, bool flipVertical) {
    // Turning a stored picture upright by 6 turns it a quarter clockwise, by 3 half round, by 8 a
    // quarter anticlockwise; 2 mirrors it left to right, 4 top to bottom.
    int turn = degrees == 90 ? 6 : degrees == 180 ? 3 : degrees == 270 ? 8 : kOrientationUpright;
    if (flipHorizontal) turn = ComposeOrientations(turn, 2);
    if (flipVertical) turn = ComposeOrientations(turn, 4);
    return turn;
}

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
