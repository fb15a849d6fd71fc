#pragma once

#include "image/raster_image.h"

namespace velmora {

// EXIF orientation values: how the stored rows and columns relate to the picture seen upright.
constexpr int kOrientationUpright = 1;
constexpr int kOrientationLast = 8;

inline bool ValidOrientation(int orientation) {
    return orientation >= kOrientationUpright && orientation <= kOrientationLast;
}

// 5..8 store the picture on its side: turning it upright swaps width and height (and the
// horizontal and vertical resolution).
inline bool OrientationSwapsAxes(int orientation) {
    return orientation >= 5 && orientation <= kOrientationLast;
}

// The one orientation that turns a picture upright by `first` and then turns the upright result
// as `then` would turn a stored picture upright; each of 1..8 (else taken as 1).
int ComposeOrientations(int first, int then);

// The orientation that turns an upright picture `degrees` clockwise (0, 90, 180 or 270; else 0),
// then mirrors it left to right and/or top to bottom.
int TurnOrientation(int degrees, bool flipHorizontal, bool flipVertical);

// Fills `target` (never `source`) with `source` turned upright from EXIF orientation 1..8: 2 mirrored
// left to right, 3 turned half round, 4 mirrored top to bottom, 5 mirrored on the main diagonal,
// 6 turned a quarter clockwise, 7 mirrored on the other diagonal, 8 turned a quarter anticlockwise.
// Every depth is turned as whole pixels; the palette is copied. False for an empty source, an orientation
// outside 1..8 or a target that cannot be made; the target is then empty.
bool OrientUpright(const RasterImage& source, int orientation, RasterImage& target);

}  // namespace velmora
