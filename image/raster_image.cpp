#include "image/raster_image.h"

#include <cstring>

namespace velmora {

uint64_t PixelByteCount(int64_t width, int64_t height, int depth) {
    if (width < 1 || height < 1) return 0;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return pixels * static_cast<uint64_t>(depth / 8);
}

int RasterImage::Create(int width, int height, int depth, int paletteCount) {
    Reset();
    if (width < 1 || height < 1) return 0;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
    if (depth == 8 && paletteCount < 0) return 0;
    // Refused before anything exists: the store's byte count is 32-bit.
    const uint64_t bytes = PixelByteCount(width, height, depth);
    if (bytes == 0 || bytes > kMaxPixelBytes) return 0;
    if (!store_.Create(static_cast<uint32_t>(bytes), "PXLSTORE")) {
        Reset();
        return 0;
    }
    const int palette = depth == 8 ? paletteCount : 0;
    if (palette > 0 && !palette_.Allocate(static_cast<uint32_t>(palette))) {
        Reset();
        return 0;
    }
    width_ = width;
    height_ = height;
    depth_ = depth;
    paletteCount_ = palette;
    pixels_ = store_.View();
    return 1;
}

int RasterImage::Reset() {
    store_.Release(true);
    palette_.Clear();
    width_ = 0;
    height_ = 0;
    depth_ = 0;
    paletteCount_ = 0;
    pixels_ = nullptr;
    return 1;
}

int RasterImage::RowBytes() const {
    switch (depth_) {
        case 8:
            return width_;
        case 16:
            return width_ * 2;
        case 24:
            return width_ * 3;
        case 32:
            return width_ * 4;
        default:
            return 0;
    }
}

int RasterImage::CopyFrom(const RasterImage& source) {
    if (&source == this) return width_ >= 1 && height_ >= 1 ? 1 : 0;
    if (source.width_ < 1 || source.height_ < 1) return 0;
    if (!Create(source.width_, source.height_, source.depth_, source.paletteCount_)) return 0;
    std::memcpy(pixels_, source.pixels_, PixelBytes());
    // A built palette may hold fewer entries than its recorded count; copy what exists.
    const uint32_t entries =
        source.palette_.Count() < palette_.Count() ? source.palette_.Count() : palette_.Count();
    if (entries > 0) std::memcpy(palette_.Entries(), source.palette_.Entries(), entries * sizeof(ColorEntry));
    palette_.Truncate(entries);
    paletteCount_ = static_cast<int>(palette_.Count());
    Flush();
    return 1;
}

}  // namespace velmora
