#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/row_band.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// What the progress calls saw: the row each named, and whether that row was already in the image
// with the bytes the decoder built (a writer following the progress reads exactly then).
struct Seen {
    const RasterImage* image = nullptr;
    std::vector<int> rows;
    bool allInPlace = true;
};
Seen* g_seen = nullptr;

uint8_t Pattern(int row, int x) {
    return static_cast<uint8_t>(row * 7 + x + 1);
}

void Record(int /*direction*/, int /*percent*/, int row, int /*reserved*/) {
    g_seen->rows.push_back(row);
    const uint8_t* pixels = g_seen->image->Row(row);
    for (int x = 0; x < g_seen->image->RowBytes(); ++x) {
        if (pixels[x] != Pattern(row, x)) g_seen->allInPlace = false;
    }
}

// What the rows-ready listener was told: each count, and whether the rows it added were already in
// the image with the bytes the decoder built.
struct Told final : RowsReadyListener {
    const RasterImage* image = nullptr;
    std::vector<uint32_t> counts;
    bool allInPlace = true;
    void RowsReady(uint32_t rows) noexcept override {
        for (uint32_t y = counts.empty() ? 0 : counts.back(); y < rows; ++y) {
            const uint8_t* pixels = image->Row(static_cast<int>(y));
            for (int x = 0; x < image->RowBytes(); ++x) {
                if (pixels[x] != Pattern(static_cast<int>(y), x)) allInPlace = false;
            }
        }
        counts.push_back(rows);
    }
};

// Row sizes below, at and far above the band, and heights that leave a partial last band.
class RowBandFill : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RowBandFill, EveryRowLandsAndIsReportedAndToldReadyOnceItIsInTheImage) {
    ScratchDir dir;
    const auto [width, height] = GetParam();
    RasterImage image;
    ASSERT_EQ(image.Create(width, height, 24, 0, MappedTempStore::Filling::ThroughFile), 1);
    Seen seen;
    seen.image = &image;
    g_seen = &seen;
    Told told;
    told.image = &image;
    RowBand band(image, Record, &told);
    ASSERT_TRUE(band.Start().IsOk());
    for (int y = 0; y < height; ++y) {
        uint8_t* row = band.Next();
        for (int x = 0; x < image.RowBytes(); ++x) row[x] = Pattern(y, x);
        ASSERT_TRUE(band.Done().IsOk());
    }
    ASSERT_TRUE(band.Flush().IsOk());
    g_seen = nullptr;

    std::vector<int> expected(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) expected[static_cast<size_t>(y)] = y;
    EXPECT_EQ(seen.rows, expected);
    EXPECT_TRUE(seen.allInPlace);
    ASSERT_FALSE(told.counts.empty());
    for (size_t i = 1; i < told.counts.size(); ++i) EXPECT_GT(told.counts[i], told.counts[i - 1]);
    EXPECT_EQ(told.counts.back(), static_cast<uint32_t>(height));
    EXPECT_TRUE(told.allInPlace);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowBandFill,
                         ::testing::Values(std::make_pair(1, 1), std::make_pair(3, 1000),
                                           std::make_pair(6000, 37), std::make_pair(100000, 3)));

TEST(RowBand, RowsNotYetFlushedAreNotInTheImage) {
    ScratchDir dir;
    RasterImage image;
    ASSERT_EQ(image.Create(8, 4, 8, 0, MappedTempStore::Filling::ThroughFile), 1);
    RowBand band(image, nullptr, nullptr);
    ASSERT_TRUE(band.Start().IsOk());
    std::memset(band.Next(), 9, 8);
    ASSERT_TRUE(band.Done().IsOk());
    EXPECT_EQ(image.Row(0)[0], 0);
    ASSERT_TRUE(band.Flush().IsOk());
    EXPECT_EQ(image.Row(0)[7], 9);
    EXPECT_EQ(image.Row(1)[0], 0);
}

}  // namespace
}  // namespace velmora
