#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "image/raster_image.h"

namespace velmora {

// Shapes `image` like RasterImage::Create and says why it cannot: Corrupt for a size that is not
// positive, TooLarge when the pixels would not fit a store, TempFolder when the temporary folder
// refuses the store (no space, no folder).
inline Status ShapeImage(RasterImage& image, int64_t width, int64_t height, int depth, int paletteCount,
                         MappedTempStore::Filling filling = MappedTempStore::Filling::ThroughView) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || height < 1)
        return Status::Make(StatusCode::Corrupt, "picture size " + size + " is empty");
    if (PixelByteCount(width, height, depth) > kMaxPixelBytes || width > INT32_MAX || height > INT32_MAX) {
        return Status::Make(StatusCode::TooLarge, "a picture of " + size + " pixels does not fit in 4 GiB");
    }
    if (image.Create(static_cast<int>(width), static_cast<int>(height), depth, paletteCount, filling) != 1) {
        return NoRoomFor(image.StoreFailure(), "the " + size + " picture");
    }
    return Status::Ok();
}

}  // namespace velmora
