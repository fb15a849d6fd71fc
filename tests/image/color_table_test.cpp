/*
 * Pins how a palette is built from pixels and how a colour is then looked up in it. Pixels are
 * reduced to five bits a component and counted, the most frequent colours are kept up to a limit,
 * and the entries come out in ascending key order. Lookup returns an entry's position in that
 * order, so a change to the reduction, the sort or the tie rules would change the indexes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "image/color_table.h"
#include "image/rgb555.h"

namespace velmora {
namespace {

std::vector<uint8_t> Rgb24(std::initializer_list<std::array<uint8_t, 3>> colours) {
    std::vector<uint8_t> out;
    for (const auto& c : colours) out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(ColorTable, PaletteComesOutInKeyOrderWithLowBitsCleared) {
    ColorTable table;
    // Blue is the key's most significant component.
    const auto pixels = Rgb24({{0, 0, 255}, {255, 0, 0}, {7, 7, 7}, {0, 255, 0}, {255, 0, 0}});
    // Five pixels give four entries because red occurs twice. Clearing the low three bits turns
    // 255 into 248 and 7 into 0.
    ASSERT_EQ(table.BuildPopularity(pixels.data(), 24, 5, 1, 256), 1);
    ASSERT_EQ(table.Count(), 4u);
    const ColorEntry* e = table.Entries();
    EXPECT_EQ((std::array<int, 3>{e[0].red, e[0].green, e[0].blue}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ((std::array<int, 3>{e[1].red, e[1].green, e[1].blue}), (std::array<int, 3>{248, 0, 0}));
    EXPECT_EQ((std::array<int, 3>{e[2].red, e[2].green, e[2].blue}), (std::array<int, 3>{0, 248, 0}));
    EXPECT_EQ((std::array<int, 3>{e[3].red, e[3].green, e[3].blue}), (std::array<int, 3>{0, 0, 248}));
    for (uint32_t i = 0; i < table.Count(); ++i) {
        EXPECT_EQ(e[i].alpha, 255);
        // For example, pure green is 248 * 256 = 63,488, which sorts after red's 248 and before
        // blue's 248 * 65,536.
        EXPECT_EQ(e[i].key, e[i].red + e[i].green * 256u + e[i].blue * 65536u);
    }
}

TEST(ColorTable, LimitKeepsTheMostFrequentColours) {
    ColorTable table;
    // Three colours with counts 3, 1, 2; limit 2 keeps the first and the third.
    const auto pixels = Rgb24({{8, 0, 0}, {8, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 8}, {0, 0, 8}});
    ASSERT_EQ(table.BuildPopularity(pixels.data(), 24, 6, 1, 2), 1);
    ASSERT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.Entries()[0].red, 8);
    EXPECT_EQ(table.Entries()[1].blue, 8);
}

TEST(ColorTable, GreyAlphaAndWordsAreCountedAsTheLayoutSays) {
    ColorTable table;
    const uint8_t grey[] = {100, 100, 101};  // one reduced colour
    ASSERT_EQ(table.BuildPopularity(grey, 8, 3, 1, 256), 1);
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.Entries()[0].green, 96);
    // Byte 0 of each pixel is the alpha. Were it counted as colour, 0 and 255 would reduce to 0
    // and 248 and make two entries.
    const uint8_t argb[] = {0, 1, 2, 3, 255, 1, 2, 3};  // alpha differs only
    ASSERT_EQ(table.BuildPopularity(argb, 32, 2, 1, 256), 1);
    EXPECT_EQ(table.Count(), 1u);
    const uint16_t word = PackRgb555(80, 160, 240);
    const uint8_t words[] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    ASSERT_EQ(table.BuildPopularity(words, 16, 1, 1, 256), 1);
    EXPECT_EQ(table.Entries()[0].blue, 240);
    // An unsupported depth returns 0 and also empties the table, which still held one entry from
    // the call before.
    EXPECT_EQ(table.BuildPopularity(grey, 12, 3, 1, 256), 0);
    EXPECT_EQ(table.Count(), 0u);
}

// With more tied colours than room, the partition sort alone decides which enter; pin the
// outcome so a "tidier" sort cannot change which colours a palette holds.
TEST(ColorTable, TiesAreDecidedByThePartitionSort) {
    std::vector<HistogramBucket> buckets(65536);
    for (uint32_t k = 0; k < buckets.size(); ++k) buckets[k] = {k, 0};
    for (uint32_t k : {10u, 20u, 30u, 40u, 50u}) buckets[k].count = 1;
    // Both bounds are inclusive. The five buckets with count 1 must end up in the last five
    // places, 65,531 to 65,535.
    PartitionSortByCount(buckets.data(), 0, 65535);
    for (size_t k = 1; k < buckets.size(); ++k) ASSERT_LE(buckets[k - 1].count, buckets[k].count);
    std::vector<uint32_t> top;
    for (size_t k = 65531; k < 65536; ++k) top.push_back(buckets[k].colour);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<uint32_t>{10, 20, 30, 40, 50}));
    // Which tied colour lands highest is the procedure's own order.
    std::vector<uint32_t> order;
    for (size_t k = 65531; k < 65536; ++k) order.push_back(buckets[k].colour);
    // Lowest place first, so 30 ends up highest. A stable sort would leave 10, 20, 30, 40, 50 and
    // fail here.
    EXPECT_EQ(order, (std::vector<uint32_t>{50, 20, 10, 40, 30}));
}

TEST(ColorTable, IndexOfFindsExactThenNearest) {
    ColorTable table;
    ASSERT_EQ(table.Allocate(4), 1);
    const uint8_t colours[4][3] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}};
    for (int i = 0; i < 4; ++i) table.Entries()[i] = {colours[i][0], colours[i][1], colours[i][2], 255, 0};
    ASSERT_EQ(table.SortByKey(), 1);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(table.IndexOf(colours[i][0], 0, 0), i);
    EXPECT_EQ(table.IndexOf(5, 0, 0), 0);
    // 34 is 4 away from 30 and 6 away from 40, so index 2 wins.
    EXPECT_EQ(table.IndexOf(34, 0, 0), 2);
    EXPECT_EQ(table.IndexOf(35, 0, 0), 2);  // tie between 30 and 40 goes to the lower index
    EXPECT_EQ(table.IndexOf(50, 0, 0), 3);
    ColorTable empty;
    // An empty table also answers 0, so the result alone does not prove that an entry exists.
    EXPECT_EQ(empty.IndexOf(1, 2, 3), 0);
    EXPECT_EQ(empty.SortByKey(), 0);
}

}  // namespace
}  // namespace velmora
