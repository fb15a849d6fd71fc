#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/orientation.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;
using test::StoredAt;

// Every pixel of the upright picture distinct in every byte, so a wrong source pixel or a byte moved
// within a pixel shows.
void FillUpright(RasterImage& image) {
    const int bytes = image.Depth() / 8;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            for (int b = 0; b < bytes; ++b)
                image.Row(y)[x * bytes + b] = static_cast<uint8_t>(x * 7 + y * 13 + b * 101);
}

struct OrientCase {
    int depth;
    int width;
    int height;
};

class OrientUprightTable : public ::testing::TestWithParam<OrientCase> {};

TEST_P(OrientUprightTable, EveryOrientationGivesTheUprightPicture) {
    ScratchDir dir;
    const OrientCase c = GetParam();
    RasterImage upright;
    ASSERT_EQ(upright.Create(c.width, c.height, c.depth, c.depth == 8 ? 3 : 0), 1);
    FillUpright(upright);
    if (c.depth == 8) {
        upright.PaletteEntries()[0] = ColorEntry{1, 2, 3, 0, 0};
        upright.PaletteEntries()[2] = ColorEntry{9, 8, 7, 0, 0};
    }
    const int bytes = c.depth / 8;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const bool swap = orientation >= 5;
        RasterImage stored;
        ASSERT_EQ(stored.Create(swap ? c.height : c.width, swap ? c.width : c.height, c.depth,
                                upright.PaletteCount()),
                  1);
        if (c.depth == 8)
            std::memcpy(stored.PaletteEntries(), upright.PaletteEntries(), 3 * sizeof(ColorEntry));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const auto [sx, sy] = StoredAt(orientation, x, y, c.width, c.height);
                std::memcpy(stored.Row(sy) + sx * bytes, upright.Row(y) + x * bytes,
                            static_cast<size_t>(bytes));
            }

        RasterImage turned;
        ASSERT_TRUE(OrientUpright(stored, orientation, turned));
        ASSERT_EQ(turned.Width(), c.width);
        ASSERT_EQ(turned.Height(), c.height);
        ASSERT_EQ(turned.Depth(), c.depth);
        EXPECT_EQ(std::memcmp(turned.Pixels(), upright.Pixels(), upright.PixelBytes()), 0);
        ASSERT_EQ(turned.PaletteCount(), upright.PaletteCount());
        if (c.depth == 8) {
            EXPECT_EQ(turned.PaletteEntries()[2].red, 9);
            EXPECT_EQ(turned.PaletteEntries()[0].blue, 3);
        }
    }
}

// Sizes around the walk's 64-pixel tiles, and single rows and columns.
INSTANTIATE_TEST_SUITE_P(Depths, OrientUprightTable,
                         ::testing::Values(OrientCase{8, 67, 5}, OrientCase{16, 3, 130},
                                           OrientCase{24, 130, 70}, OrientCase{32, 65, 64},
                                           OrientCase{24, 1, 9}, OrientCase{8, 9, 1}));

TEST(OrientUpright, RefusesWhatItCannotTurn) {
    ScratchDir dir;
    RasterImage source;
    ASSERT_EQ(source.Create(4, 3, 24, 0), 1);
    RasterImage target;
    ASSERT_EQ(target.Create(2, 2, 24, 0), 1);
    for (int orientation : {0, 9, -1}) {
        EXPECT_FALSE(OrientUpright(source, orientation, target));
        EXPECT_EQ(target.Width(), 0);
    }
    RasterImage empty;
    EXPECT_FALSE(OrientUpright(empty, 6, target));
    EXPECT_FALSE(OrientUpright(source, 6, source));
    EXPECT_EQ(source.Width(), 4);
    // Only the source's pixel file and nothing from the refused attempts.
    EXPECT_EQ(dir.PixelStores().size(), 1u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A 3 x 2 picture of distinct grey levels turned by `orientation`.
std::vector<uint8_t> Turned(const RasterImage& source, int orientation, int* width) {
    RasterImage target;
    EXPECT_TRUE(OrientUpright(source, orientation, target));
    *width = target.Width();
    return std::vector<uint8_t>(target.Pixels(), target.Pixels() + target.PixelBytes());
}

// Composing two orientations gives the one turn that OrientUpright twice gives, for all 64 pairs,
// on a picture that is not square (so a swap of the axes shows).
TEST(ComposeOrientations, EqualsTurningTwice) {
    RasterImage stored;
    ASSERT_EQ(stored.Create(3, 2, 8, 0), 1);
    for (int i = 0; i < 6; ++i) stored.Pixels()[i] = static_cast<uint8_t>(10 + i);
    for (int first = 1; first <= 8; ++first) {
        RasterImage once;
        ASSERT_TRUE(OrientUpright(stored, first, once));
        for (int then = 1; then <= 8; ++then) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(then));
            int twiceWidth = 0;
            int composedWidth = 0;
            const std::vector<uint8_t> twice = Turned(once, then, &twiceWidth);
            const std::vector<uint8_t> composed =
                Turned(stored, ComposeOrientations(first, then), &composedWidth);
            EXPECT_EQ(composed, twice);
            EXPECT_EQ(composedWidth, twiceWidth);
        }
    }
}

// --rotate and --flip as orientations: a quarter turn clockwise is what turns orientation 6
// upright, and a turn then a mirror compose in that order.
TEST(TurnOrientation, NamesTheTurnAsked) {
    struct {
        int degrees;
        bool horizontal;
        bool vertical;
        int orientation;
    } cases[] = {{0, false, false, 1}, {90, false, false, 6}, {180, false, false, 3}, {270, false, false, 8},
                 {0, true, false, 2},  {0, false, true, 4},   {0, true, true, 3},     {90, true, false, 5},
                 {90, false, true, 7}, {270, true, false, 7}, {45, false, false, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TurnOrientation(c.degrees, c.horizontal, c.vertical), c.orientation)
            << c.degrees << " " << c.horizontal << " " << c.vertical;
    }
}

}  // namespace
}  // namespace velmora
