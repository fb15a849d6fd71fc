#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/mapped_temp_store.h"
#include "image/color_table.h"

namespace velmora {

// Byte counts of a store are 32-bit; a picture whose pixel bytes do not fit is refused.
constexpr uint64_t kMaxPixelBytes = UINT32_MAX;

// width * height * depth / 8 in 64 bits; 0 for a size that is not positive or a bad depth.
uint64_t PixelByteCount(int64_t width, int64_t height, int depth);

// The one in-memory picture: rows top to bottom without gaps, pixels in a mapped temporary file.
// Depth 8 (grey, or indexes with a palette), 16 (RGB555 words, little-endian), 24 (R,G,B) or
// 32 (A,R,G,B).
class RasterImage {
  public:
    RasterImage() = default;
    ~RasterImage() { Reset(); }
    RasterImage(const RasterImage&) = delete;
    RasterImage& operator=(const RasterImage&) = delete;

    // Discards what the image held, then shapes it; the pixels read as zeros. On failure the
    // image is empty and no pixel file is left.
    // `filling` says whether the decoder writes rows through Row() or StoreRows().
    int Create(int width, int height, int depth, int paletteCount,
               MappedTempStore::Filling filling = MappedTempStore::Filling::ThroughView);
    // Empties the image and deletes its pixel file. Returns 1.
    int Reset();
    // An exact copy of `source`; an empty source returns 0 and leaves this image unchanged.
    int CopyFrom(const RasterImage& source);
    // Fills `target` (never this image) with this picture at another depth; the source is never
    // changed. depth 8 with paletteCount 0 gives grey levels, with N >= 1 at most N indexed colours.
    int ConvertTo(RasterImage& target, int depth, int paletteCount) const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Depth() const { return depth_; }
    int PaletteCount() const { return paletteCount_; }
    uint8_t* Pixels() const { return pixels_; }
    uint8_t* Row(int y) const { return pixels_ + static_cast<size_t>(y) * static_cast<size_t>(RowBytes()); }
    ColorTable* Palette() { return &palette_; }
    const ColorTable* Palette() const { return &palette_; }
    ColorEntry* PaletteEntries() { return palette_.Entries(); }
    const ColorEntry* PaletteEntries() const { return palette_.Entries(); }
    int RowBytes() const;
    // Rows [firstRow, firstRow + rowCount) copied in from `bytes` or out into it (rowCount whole rows
    // each way), through the pixel file: the same pixels Row() shows, for code that handles rows in
    // a buffer of its own anyway and would only add the cost of first touching the mapped pages.
    Status StoreRows(int firstRow, int rowCount, std::span<const uint8_t> bytes);
    Status LoadRows(int firstRow, int rowCount, std::span<uint8_t> bytes) const;
    uint32_t PixelBytes() const { return store_.Size(); }
    void Flush() { store_.Flush(store_.View(), 0); }
    // Why the last Create could not make the pixel file; Ok when it did (or never got that far).
    const Status& StoreFailure() const { return store_.Failure(); }
    // The pixel file's path, empty when the image is empty.
    const TextBuffer& StorePath() const { return store_.Path(); }

  private:
    friend class PixelConverter;
    // The palette built by a conversion may hold fewer entries than asked for; the count follows.
    void SetPaletteCount(int count) { paletteCount_ = count; }

    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    uint8_t* pixels_ = nullptr;
    int paletteCount_ = 0;
    MappedTempStore store_;
    ColorTable palette_;
};

// What a writer reads: `image` itself when it already has the depth and palette size, otherwise
// `scratch` holding a converted copy, so the caller's image never changes. Null when the copy
// cannot be made.
const RasterImage* InLayout(const RasterImage& image, int depth, int paletteCount, RasterImage& scratch);

// The R,G,B colour each value of a depth-8 picture stands for, by the rule of converting it to
// depth 24 (its palette entry, black past the palette's end, grey without a palette): for writers
// that widen rows as they go instead of writing a 24-bit copy.
using WideningTable = std::array<std::array<uint8_t, 3>, 256>;
WideningTable WideningTableOf(const RasterImage& image);
void WidenRow(const WideningTable& table, const uint8_t* in, uint8_t* out, size_t width);

}  // namespace velmora
