#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image/metadata.h"

namespace velmora {

struct BmpPixelsPerMetre {
    int32_t x;
    int32_t y;
};

// The info header's XPelsPerMeter and YPelsPerMeter for a resolution: the only metadata a BMP holds.
// None for an unknown resolution, one without a unit (a bare aspect ratio has no field), or values
// the 32-bit signed fields cannot hold.
std::optional<BmpPixelsPerMetre> BmpResolution(const ImageMetadata& metadata);

// The resolution an info header's XPelsPerMeter and YPelsPerMeter state; unknown where a field is
// not positive (most writers leave them 0, and an OS/2 core header has none).
Resolution ResolutionFromBmp(int32_t xPelsPerMeter, int32_t yPelsPerMeter);

}  // namespace velmora
