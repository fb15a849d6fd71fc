/*
 * Keeps a picture's shape, pixel file and palette in step. Create empties the image first and sets
 * the fields only once the store and any palette exist, so a failure leaves the same empty state
 * as Reset. Pixels are reached through the mapped view or, in StoreRows and LoadRows, by offset in
 * the store; both count rows by RowBytes.
 */
#include "image/raster_image.h"

#include <cstring>
#include <optional>

namespace velmora {

// Widening before the product keeps large sizes exact: 70000 x 70000 at depth 32 gives
// 19,600,000,000, which Create can then refuse. Sizes that come from an int cannot overflow the 64
// bits.
uint64_t PixelByteCount(int64_t width, int64_t height, int depth) {
    if (width < 1 || height < 1) return 0;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return pixels * static_cast<uint64_t>(depth / 8);
}

int RasterImage::Create(int width, int height, int depth, int paletteCount,
                        MappedTempStore::Filling filling) {
    Reset();
    if (width < 1 || height < 1) return 0;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
    if (depth == 8 && paletteCount < 0) return 0;
    // Refused before anything exists: the store's byte count is 32-bit.
    const uint64_t bytes = PixelByteCount(width, height, depth);
    if (bytes == 0 || bytes > kMaxPixelBytes) return 0;
    if (!store_.Create(static_cast<uint32_t>(bytes), "PXLSTORE", filling)) {
        Reset();
        return 0;
    }
    // Other depths ignore the count passed in and record 0.
    const int palette = depth == 8 ? paletteCount : 0;
    if (palette > 0 && !palette_.Allocate(static_cast<uint32_t>(palette))) {
        // The pixel file already exists here, so it has to be released again.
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

namespace {

// Where rows [firstRow, firstRow + rowCount) start in the pixels, when they are inside the picture
// and `byteCount` is exactly their size.
std::optional<uint64_t> RowsOffset(const RasterImage& image, int firstRow, int rowCount, size_t byteCount) {
    // Subtracting avoids overflow in firstRow + rowCount. With height 100 and firstRow 90, 10 rows
    // pass and 11 do not; a firstRow past the end makes the difference negative and refuses even 0
    // rows.
    if (firstRow < 0 || rowCount < 0 || rowCount > image.Height() - firstRow) return std::nullopt;
    const uint64_t rowBytes = static_cast<uint64_t>(image.RowBytes());
    if (byteCount != rowBytes * static_cast<uint64_t>(rowCount)) return std::nullopt;
    return rowBytes * static_cast<uint64_t>(firstRow);
}

}  // namespace

Status RasterImage::StoreRows(int firstRow, int rowCount, std::span<const uint8_t> bytes) {
    const std::optional<uint64_t> offset = RowsOffset(*this, firstRow, rowCount, bytes.size());
    if (!offset) return Status::Make(StatusCode::Io, "pixel rows outside the picture");
    return store_.WriteAt(*offset, bytes);
}

Status RasterImage::LoadRows(int firstRow, int rowCount, std::span<uint8_t> bytes) const {
    const std::optional<uint64_t> offset = RowsOffset(*this, firstRow, rowCount, bytes.size());
    if (!offset) return Status::Make(StatusCode::Io, "pixel rows outside the picture");
    return store_.ReadAt(*offset, bytes);
}

int RasterImage::Reset() {
    store_.Release(true);
    palette_.Clear();
    width_ = 0;
    height_ = 0;
    depth_ = 0;
    paletteCount_ = 0;
    // The pointer came from the released store, so pointers taken earlier from Row() or Pixels()
    // are no longer valid either.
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
    // Create would wipe the source in a self-copy, so this only reports whether there is a
    // picture.
    if (&source == this) return width_ >= 1 && height_ >= 1 ? 1 : 0;
    if (source.width_ < 1 || source.height_ < 1) return 0;
    // From here the old picture is gone: if Create fails, this image is left empty.
    if (!Create(source.width_, source.height_, source.depth_, source.paletteCount_)) return 0;
    std::memcpy(pixels_, source.pixels_, PixelBytes());
    // A built palette may hold fewer entries than its recorded count; copy what exists.
    const uint32_t entries =
        source.palette_.Count() < palette_.Count() ? source.palette_.Count() : palette_.Count();
    if (entries > 0) std::memcpy(palette_.Entries(), source.palette_.Entries(), entries * sizeof(ColorEntry));
    palette_.Truncate(entries);
    // The count follows the entries copied, so a copy may record fewer than its source did.
    paletteCount_ = static_cast<int>(palette_.Count());
    Flush();
    return 1;
}

}  // namespace velmora
