/*
 * Holds a palette of colour entries, builds one from the most frequent colours of an image, and
 * finds the entry nearest to a given colour. Building counts pixels in a histogram with one bucket
 * per 16-bit word, sorts the buckets by count, copies the top ones into the table and then orders
 * the table by colour key. The entry storage and the count change together, so a count of zero
 * stands for an empty table in every accessor.
 */
#include "image/color_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/byte_order.h"
#include "image/rgb555.h"

namespace velmora {

namespace {

constexpr int kBucketCount = 65536;

// Blue weighs most and red least, so sorting by key orders by blue, then green, then red. Red 1,
// green 2, blue 3 gives 1 + 512 + 196608 = 197121.
uint32_t KeyOf(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint32_t>(red) + static_cast<uint32_t>(green) * 256u +
           static_cast<uint32_t>(blue) * 65536u;
}

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace

int ColorTable::Allocate(uint32_t n) {
    Clear();
    // Checked before multiplying, since the byte size is passed as 32 bits and a wrapped product
    // would reserve too little for n entries.
    if (n > UINT32_MAX / sizeof(ColorEntry)) return 0;
    if (!entries_.Allocate(n * static_cast<uint32_t>(sizeof(ColorEntry)))) return 0;
    count_ = n;
    return 1;
}

void ColorTable::Clear() {
    entries_.Free();
    count_ = 0;
}

ColorEntry* ColorTable::Entries() {
    return count_ == 0 ? nullptr : reinterpret_cast<ColorEntry*>(entries_.Data());
}

const ColorEntry* ColorTable::Entries() const {
    return count_ == 0 ? nullptr : reinterpret_cast<const ColorEntry*>(entries_.Data());
}

void ColorTable::Truncate(uint32_t n) {
    if (n < count_) count_ = n;
    // Reaching zero entries also releases the storage, the same state Clear leaves.
    if (count_ == 0) Clear();
}

void PartitionSortByCount(HistogramBucket* buckets, int lo, int hi) {
    for (;;) {
        // The pivot is copied by value because the swaps below can move the bucket it came from.
        const uint32_t pivot = buckets[(lo + hi) / 2].count;
        int i = lo;
        int j = hi;
        for (;;) {
            while (buckets[i].count < pivot && i < hi) ++i;
            while (buckets[j].count > pivot && j > lo) --j;
            if (i > j) break;
            std::swap(buckets[i], buckets[j]);
            // Stepping both indices after each swap guarantees progress even when the two counts
            // equal the pivot, where neither scan would move.
            ++i;
            --j;
            if (i > j) break;
        }
        // Recurses into the left part only; the right part is handled by the next turn of the
        // outer loop.
        if (lo < j) PartitionSortByCount(buckets, lo, j);
        if (i < hi) {
            lo = i;
        } else {
            return;
        }
    }
}

int ColorTable::BuildPopularity(const uint8_t* pixels, int depth, int width, int height, int limit) {
    Clear();
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
    if (pixels == nullptr || width < 1 || height < 1 || limit < 1) return 0;

    std::unique_ptr<HistogramBucket, FreeDeleter> histogram(
        static_cast<HistogramBucket*>(std::malloc(sizeof(HistogramBucket) * kBucketCount)));
    if (!histogram) return 0;
    HistogramBucket* buckets = histogram.get();
    // Each bucket carries its own word, because sorting breaks the link between index and colour.
    for (int k = 0; k < kBucketCount; ++k) buckets[k] = {static_cast<uint32_t>(k), 0};

    const size_t bytesPerPixel = static_cast<size_t>(depth) / 8;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t* p = pixels;
    for (size_t n = 0; n < pixelCount; ++n, p += bytesPerPixel) {
        uint16_t word = 0;
        switch (depth) {
            case 8:
                word = PackRgb555(p[0], p[0], p[0]);
                break;
            case 16:
                word = LoadLe16(p);
                break;
            case 24:
                word = PackRgb555(p[0], p[1], p[2]);
                break;
            default:
                // At 32 bits the colour sits in bytes 1 to 3 of the pixel; byte 0 is not read.
                word = PackRgb555(p[1], p[2], p[3]);
                break;
        }
        ++buckets[word].count;
    }

    // Counted before sorting and used to cap the palette, so no bucket with a zero count is taken.
    // With 3 distinct words and a limit of 256, the entries come from buckets 65535, 65534 and
    // 65533.
    uint32_t distinct = 0;
    for (int k = 0; k < kBucketCount; ++k) distinct += buckets[k].count > 0 ? 1 : 0;

    PartitionSortByCount(buckets, 0, kBucketCount - 1);

    const uint32_t count = distinct < static_cast<uint32_t>(limit) ? distinct : static_cast<uint32_t>(limit);
    if (!Allocate(count)) return 0;
    ColorEntry* entries = Entries();
    for (uint32_t i = 0; i < count; ++i) {
        const Rgb rgb = UnpackRgb555(static_cast<uint16_t>(buckets[kBucketCount - 1 - i].colour));
        entries[i] = ColorEntry{rgb.red, rgb.green, rgb.blue, 255, 0};
    }
    histogram.reset();
    return SortByKey();
}

int ColorTable::SortByKey() {
    if (count_ == 0) return 0;
    ColorEntry* entries = Entries();
    for (uint32_t m = 0; m < count_; ++m) {
        entries[m].key = KeyOf(entries[m].red, entries[m].green, entries[m].blue);
    }
    // Neighbour swaps on a strict comparison leave equal keys in place; count - 1 passes are
    // enough to carry the smallest key from the end to the front.
    for (uint32_t pass = 0; pass + 1 < count_; ++pass) {
        for (uint32_t m = 0; m + 1 < count_; ++m) {
            if (entries[m].key > entries[m + 1].key) std::swap(entries[m], entries[m + 1]);
        }
    }
    return 1;
}

uint8_t ColorTable::IndexOf(uint8_t red, uint8_t green, uint8_t blue) const {
    const ColorEntry* entries = Entries();
    if (entries == nullptr) return 0;
    uint32_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (uint32_t i = 0; i < count_; ++i) {
        const int dr = static_cast<int>(entries[i].red) - red;
        const int dg = static_cast<int>(entries[i].green) - green;
        const int db = static_cast<int>(entries[i].blue) - blue;
        // At most 3 * 255 * 255 = 195075, so the sum fits an int and stays below the starting best
        // distance.
        const uint32_t distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

uint8_t ColorTable::IndexOfRgb555(uint16_t word) const {
    const Rgb rgb = UnpackRgb555(word);
    return IndexOf(rgb.red, rgb.green, rgb.blue);
}

}  // namespace velmora
