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

// The resolution a Windows info header (the block after the 14-byte file header) states; unknown
// for a block too short to hold the fields, an OS/2 core header, or a field that is not positive
// (most writers leave them 0).
Resolution ResolutionFromInfoHeader(std::span<const uint8_t> infoHeader);

}  // namespace velmora
