#pragma once

#include <cstdint>

#include "base/byte_buffer.h"

namespace velmora {

// One palette entry, 8 bytes as the palette layout has them.
struct ColorEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
    uint32_t key;  // red + green * 256 + blue * 65536, set by SortByKey
};
static_assert(sizeof(ColorEntry) == 8);

class ColorTable {
  public:
    // Reserves n entries (contents undefined until filled). On failure the table is empty.
    int Allocate(uint32_t n);
    void Clear();
    ColorEntry* Entries();
    const ColorEntry* Entries() const;
    uint32_t Count() const { return count_; }
    // Lowers the count to the first n entries (n <= Count()); nothing is reallocated.
    void Truncate(uint32_t n);

    // Replaces the table with the popularity palette of `height` rows of `width` pixels at `depth`
    // bits: colours reduced to 5 bits per component, the `limit` most frequent kept, sorted by key.
    // 0 (table empty) for a depth other than 8, 16, 24, 32 or when memory is short.
    int BuildPopularity(const uint8_t* pixels, int depth, int width, int height, int limit);
    // Computes every key and sorts the entries by it; equal keys keep their order. 0 when empty.
    int SortByKey();
    // The entry of exactly this colour if there is one, else the nearest by squared RGB distance
    // (ties to the lowest index). 0 for an empty table.
    uint8_t IndexOf(uint8_t red, uint8_t green, uint8_t blue) const;
    uint8_t IndexOfRgb555(uint16_t word) const;

  private:
    ByteBuffer entries_;
    uint32_t count_ = 0;
};

struct HistogramBucket {
    uint32_t colour;
    uint32_t count;
};

// Ascending by count over buckets lo..hi inclusive. Ties end where the partition leaves them, which
// decides which equally frequent colours make the palette, so the procedure is kept exactly.
void PartitionSortByCount(HistogramBucket* buckets, int lo, int hi);

}  // namespace velmora
