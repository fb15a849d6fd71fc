/*
 * Holds FilterMagnitudes and ApplyFilter against a plain model of the five PNG filters. Row makes
 * repeatable pseudo-random rows, the test copies them to shifted starts, and Reference computes
 * from the unshifted originals the byte that both library functions must agree with.
 * FilterMagnitudes is checked through sums of those bytes, ApplyFilter byte by byte in a buffer
 * filled with a guard value.
 */
#include "codecs/png/png_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmora::png {
namespace {

// The filters as the PNG format defines them, a byte at a time.
uint8_t Reference(FilterType type, const std::vector<uint8_t>& row, const std::vector<uint8_t>& prior,
                  size_t i, size_t bpp) {
    const int x = row[i];
    // The first bpp bytes have no pixel to their left, so a and c count as 0 there.
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prior[i];
    const int c = i >= bpp ? prior[i - bpp] : 0;
    int predictor = 0;
    switch (type) {
        case kFilterNone:
            break;
        case kFilterSub:
            predictor = a;
            break;
        case kFilterUp:
            predictor = b;
            break;
        case kFilterAverage:
            // The sum is taken in int before halving: 200 and 100 give 150, where an eight-bit sum
            // would wrap to 44 and give 22.
            predictor = (a + b) / 2;
            break;
        case kFilterPaeth: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties prefer a, then b, then c. With a = 8, b = 11, c = 10, p is 9 and the distances
            // are 1, 2 and 1, so a wins over c.
            predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
    }
    // The difference wraps modulo 256: x = 5 with a predictor of 10 gives 251.
    return static_cast<uint8_t>(x - predictor);
}

// Rows of extremes (0, 127, 128, 255) and noise, so the sums' sign handling and Paeth's ties and
// wide differences all occur.
std::vector<uint8_t> Row(size_t n, uint32_t salt) {
    std::vector<uint8_t> row(n);
    uint32_t state = salt * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t pick = (state >> 16) % 8;
        row[i] = pick == 0   ? 0
                 : pick == 1 ? 255
                 : pick == 2 ? 128
                 : pick == 3 ? 127
                             : static_cast<uint8_t>(state >> 24);
    }
    return row;
}

// Lengths around the sixteen-byte steps and their plain head and tail, at several alignments of
// the rows: the sums and every filtered byte as defined, and nothing written past the row.
TEST(PngFilters, MatchTheDefinitionAtEveryLengthAndAlignment) {
    constexpr uint8_t kGuard = 0xA5;
    constexpr FilterType kTypes[] = {kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth};
    for (const size_t bpp : {1, 3, 4}) {
        for (const size_t n : {0, 1, 2, 3, 4, 5, 15, 16, 17, 19, 20, 21, 31, 32, 35, 36, 37, 52, 100, 1003}) {
            for (const size_t shift : {0, 1, 7}) {
                const std::vector<uint8_t> row = Row(n, static_cast<uint32_t>(n * 7 + bpp));
                const std::vector<uint8_t> prior = Row(n, static_cast<uint32_t>(n * 13 + shift));
                // The prior row starts three bytes further into its buffer than the current row,
                // so the two pointers differ in offset as well.
                std::vector<uint8_t> shiftedRow(shift, 0), shiftedPrior(shift + 3, 0);
                shiftedRow.insert(shiftedRow.end(), row.begin(), row.end());
                shiftedPrior.insert(shiftedPrior.end(), prior.begin(), prior.end());
                const uint8_t* r = shiftedRow.data() + shift;
                const uint8_t* p = shiftedPrior.data() + shift + 3;

                std::array<uint64_t, 5> expected{};
                for (const FilterType type : kTypes) {
                    for (size_t i = 0; i < n; ++i) {
                        const uint8_t v = Reference(type, row, prior, i, bpp);
                        // A byte counts by its distance from zero as a signed value: 251 adds 5
                        // and 128 adds 128. The enum values index the five sums, so they must stay
                        // within 0 to 4.
                        expected[type] += v < 128 ? v : 256 - v;
                    }
                }
                EXPECT_EQ(FilterMagnitudes(r, p, n, bpp), expected) << "bpp " << bpp << " n " << n;

                for (const FilterType type : kTypes) {
                    // Sixteen guard bytes follow the row, the width of one step, so a step that
                    // runs over the end changes some of them.
                    std::vector<uint8_t> out(shift + n + 16, kGuard);
                    ApplyFilter(type, r, p, n, bpp, out.data() + shift);
                    for (size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(out[shift + i], Reference(type, row, prior, i, bpp))
                            << "filter " << int{type} << " bpp " << bpp << " n " << n << " byte " << i;
                    }
                    for (size_t i = 0; i < shift; ++i) ASSERT_EQ(out[i], kGuard);
                    for (size_t i = shift + n; i < out.size(); ++i)
                        ASSERT_EQ(out[i], kGuard) << "filter " << int{type} << " n " << n << ": byte " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora::png
