#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/raster_image.h"
#include "image/rgb555.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// Builds a w x 1 image of the given depth from raw pixel bytes.
void Fill(RasterImage& image, int depth, const std::vector<uint8_t>& bytes, int paletteCount = 0) {
    const int width = static_cast<int>(bytes.size() / (static_cast<size_t>(depth) / 8));
    ASSERT_EQ(image.Create(width, 1, depth, paletteCount), 1);
    std::memcpy(image.Pixels(), bytes.data(), bytes.size());
}

std::vector<uint8_t> Pixels(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

TEST(Rgb555, PackAndUnpackExamples) {
    EXPECT_EQ(PackRgb555(255, 255, 255), 0xFFFE);
    EXPECT_EQ(PackRgb555(255, 0, 0), 0xF800);
    EXPECT_EQ(PackRgb555(0, 255, 0), 0x07C0);
    EXPECT_EQ(PackRgb555(0, 0, 255), 0x003E);
    EXPECT_EQ(PackRgb555(200, 100, 50), 0xCB0C);
    const Rgb back = UnpackRgb555(0xCB0C);
    EXPECT_EQ(back.red, 200);
    EXPECT_EQ(back.green, 96);
    EXPECT_EQ(back.blue, 48);
    const Rgb white = UnpackRgb555(0xFFFF);  // bit 0 is ignored
    EXPECT_EQ(white.red, 248);
    EXPECT_EQ(white.blue, 248);
}

struct ConvertCase {
    const char* name;
    int sourceDepth;
    std::vector<uint8_t> source;
    int targetDepth;
    std::vector<uint8_t> expected;
};

using test::PrintTo;

class PixelConvertTable : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(PixelConvertTable, ConvertsEveryPixel) {
    ScratchDir dir;
    const ConvertCase& c = GetParam();
    RasterImage source, target;
    Fill(source, c.sourceDepth, c.source);
    const std::vector<uint8_t> before = Pixels(source);
    ASSERT_EQ(source.ConvertTo(target, c.targetDepth, 0), 1);
    EXPECT_EQ(target.Depth(), c.targetDepth);
    EXPECT_EQ(Pixels(target), c.expected);
    EXPECT_EQ(Pixels(source), before);
}

INSTANTIATE_TEST_SUITE_P(
    Workers, PixelConvertTable,
    ::testing::Values(
        // grey weights: (306 R + 601 G + 117 B) >> 10
        ConvertCase{"Rgb24ToGrey",
                    24,
                    {200, 100, 50, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
                    8,
                    {124, 76, 149, 29, 255}},
        ConvertCase{"Argb32ToGreyIgnoresAlpha", 32, {0, 200, 100, 50, 77, 200, 100, 50}, 8, {124, 124}},
        ConvertCase{"Rgb24To32AddsOpaqueAlpha", 24, {1, 2, 3}, 32, {255, 1, 2, 3}},
        ConvertCase{"Argb32To24DropsAlpha", 32, {9, 1, 2, 3}, 24, {1, 2, 3}},
        ConvertCase{"GreyTo24", 8, {7, 200}, 24, {7, 7, 7, 200, 200, 200}},
        ConvertCase{"Rgb24To16", 24, {200, 100, 50}, 16, {0x0C, 0xCB}},
        ConvertCase{"Word16To24ClearsLowBits", 16, {0xFF, 0xFF}, 24, {248, 248, 248}},
        ConvertCase{"Word16ToGrey", 16, {0x00, 0xF8}, 8, {(306 * 248) >> 10}},
        ConvertCase{"Same24IsACopy", 24, {5, 6, 7}, 24, {5, 6, 7}},
        ConvertCase{"Same32KeepsAlpha", 32, {9, 1, 2, 3}, 32, {9, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelConvert, IndexedSourcesUseTheirPaletteAndOutOfRangeIndexesReadBlack) {
    ScratchDir dir;
    RasterImage source, target;
    ASSERT_EQ(source.Create(3, 1, 8, 2), 1);
    source.PaletteEntries()[0] = {10, 20, 30, 0, 0};
    source.PaletteEntries()[1] = {255, 0, 0, 0, 0};
    const uint8_t indexes[] = {1, 0, 200};
    std::memcpy(source.Pixels(), indexes, 3);
    ASSERT_EQ(source.ConvertTo(target, 24, 0), 1);
    EXPECT_EQ(Pixels(target), (std::vector<uint8_t>{255, 0, 0, 10, 20, 30, 0, 0, 0}));
    ASSERT_EQ(source.ConvertTo(target, 8, 0), 1);
    // Grey from palette colours, not from the indexes.
    EXPECT_EQ(Pixels(target)[0], 76);
    EXPECT_EQ(target.PaletteCount(), 0);

    // Indexed to indexed keeps the source palette, whatever N asks.
    ASSERT_EQ(source.ConvertTo(target, 8, 256), 1);
    EXPECT_EQ(target.PaletteCount(), 2);
    EXPECT_EQ(target.PaletteEntries()[1].red, 255);
}

TEST(PixelConvert, ToPaletteMapsEveryPixelToItsOwnColour) {
    ScratchDir dir;
    RasterImage source, target;
    // Colours with distinct 5-bit reductions, in an order unlike their keys.
    Fill(source, 24, {0, 0, 248, 8, 0, 0, 0, 8, 0, 16, 0, 0, 0, 0, 248, 200, 96, 48});
    ASSERT_EQ(source.ConvertTo(target, 8, 256), 1);
    ASSERT_EQ(target.PaletteCount(), 5);  // lowered to the entries built
    ASSERT_EQ(target.Palette()->Count(), 5u);
    const ColorEntry* palette = target.PaletteEntries();
    for (int x = 0; x < source.Width(); ++x) {
        const uint8_t* want = source.Pixels() + 3 * x;
        const ColorEntry& got = palette[target.Pixels()[x]];
        EXPECT_EQ(got.red, want[0]) << "pixel " << x;
        EXPECT_EQ(got.green, want[1]) << "pixel " << x;
        EXPECT_EQ(got.blue, want[2]) << "pixel " << x;
    }
    // A palette of one colour: every pixel index 0.
    Fill(source, 24, {3, 3, 3, 3, 3, 3});
    ASSERT_EQ(source.ConvertTo(target, 8, 256), 1);
    EXPECT_EQ(target.PaletteCount(), 1);
    EXPECT_EQ(Pixels(target), (std::vector<uint8_t>{0, 0}));
}

TEST(PixelConvert, RefusedRequestsFail) {
    ScratchDir dir;
    RasterImage source, target, empty;
    Fill(source, 24, {1, 2, 3});
    EXPECT_EQ(source.ConvertTo(target, 12, 0), 0);
    EXPECT_EQ(source.ConvertTo(target, 8, -1), 0);
    EXPECT_EQ(empty.ConvertTo(target, 24, 0), 0);
    EXPECT_EQ(source.ConvertTo(source, 24, 0), 0);
    target.Reset();
    EXPECT_EQ(dir.PixelStores().size(), 1u);  // the source's own
}

// Writers read the caller's image directly only when its layout already matches; any other
// layout goes through the scratch copy and the caller's pixels stay as they were.
TEST(PixelConvert, InLayoutCopiesOnlyWhenTheLayoutDiffers) {
    ScratchDir dir;
    RasterImage colour, grey, scratch;
    Fill(colour, 24, {10, 20, 30});
    Fill(grey, 8, {7}, 0);

    EXPECT_EQ(InLayout(colour, 24, 0, scratch), &colour);
    EXPECT_EQ(InLayout(grey, 8, 0, scratch), &grey);
    EXPECT_EQ(scratch.Pixels(), nullptr);

    const RasterImage* indexed = InLayout(colour, 8, 256, scratch);
    ASSERT_EQ(indexed, &scratch);
    EXPECT_EQ(indexed->Depth(), 8);
    EXPECT_EQ(indexed->PaletteCount(), 1);
    EXPECT_EQ(Pixels(colour), (std::vector<uint8_t>{10, 20, 30}));

    EXPECT_EQ(InLayout(colour, 12, 0, scratch), nullptr);
}

}  // namespace
}  // namespace velmora
