#include <gtest/gtest.h>

#include <vector>

#include "image/flatten.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

struct BlendCase {
    const char* name;
    std::vector<uint8_t> argb;  // one pixel
    Rgb background;
    std::vector<uint8_t> rgb;
};

class FlattenTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(FlattenTest, BlendsOntoTheBackground) {
    const BlendCase& c = GetParam();
    ScratchDir scratch;
    RasterImage source;
    ASSERT_EQ(source.Create(1, 1, 32, 0), 1);
    std::copy(c.argb.begin(), c.argb.end(), source.Pixels());
    RasterImage flat;
    ASSERT_TRUE(FlattenOnto(source, c.background, flat));
    ASSERT_EQ(flat.Depth(), 24);
    EXPECT_EQ(std::vector<uint8_t>(flat.Pixels(), flat.Pixels() + 3), c.rgb);
    // The source keeps its alpha.
    EXPECT_EQ(std::vector<uint8_t>(source.Pixels(), source.Pixels() + 4), c.argb);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, FlattenTest,
    ::testing::Values(BlendCase{"opaque_keeps_colour", {255, 10, 20, 30}, {255, 255, 255}, {10, 20, 30}},
                      BlendCase{"transparent_is_background", {0, 10, 20, 30}, {1, 2, 3}, {1, 2, 3}},
                      // (200 * 128 + 0 * 127) / 255 = 100.4; (0 * 128 + 255 * 127) / 255 = 127.
                      BlendCase{"half_rounds", {128, 200, 0, 255}, {0, 255, 0}, {100, 127, 128}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Flatten, PicturesWithoutAlphaAreCopiedAt24Bits) {
    ScratchDir scratch;
    RasterImage grey;
    ASSERT_EQ(grey.Create(2, 1, 8, 0), 1);
    grey.Pixels()[0] = 7;
    grey.Pixels()[1] = 250;
    RasterImage flat;
    ASSERT_TRUE(FlattenOnto(grey, Rgb{1, 2, 3}, flat));
    EXPECT_EQ(std::vector<uint8_t>(flat.Pixels(), flat.Pixels() + 6),
              (std::vector<uint8_t>{7, 7, 7, 250, 250, 250}));
    EXPECT_FALSE(FlattenOnto(flat, Rgb{}, flat));
}

}  // namespace
}  // namespace velmora::test
