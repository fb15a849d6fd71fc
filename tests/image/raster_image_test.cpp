#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "image/raster_image.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

struct ShapeCase {
    int width, height, depth, paletteCount;
    int rowBytes;
    uint32_t pixelBytes;
    int expectedPalette;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.depth << "/" << c.paletteCount;
}

class RasterImageShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RasterImageShape, CreateShapesTheStore) {
    ScratchDir dir;
    const ShapeCase& c = GetParam();
    RasterImage image;
    ASSERT_EQ(image.Create(c.width, c.height, c.depth, c.paletteCount), 1);
    EXPECT_EQ(image.RowBytes(), c.rowBytes);
    EXPECT_EQ(image.PixelBytes(), c.pixelBytes);
    EXPECT_EQ(image.PaletteCount(), c.expectedPalette);
    EXPECT_EQ(image.Palette()->Count(), static_cast<uint32_t>(c.expectedPalette));
    EXPECT_TRUE(
        std::all_of(image.Pixels(), image.Pixels() + image.PixelBytes(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(dir.PixelStores().size(), 1u);
    // The store's file was named, but the name is gone at once: nothing could be left behind.
    EXPECT_TRUE(dir.Entries().empty());
    image.Reset();
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, RasterImageShape,
                         ::testing::Values(ShapeCase{1, 1, 24, 0, 3, 3, 0}, ShapeCase{3, 2, 16, 5, 6, 12, 0},
                                           ShapeCase{4, 4, 8, 256, 4, 16, 256},
                                           ShapeCase{5, 2, 32, 0, 20, 40, 0},
                                           ShapeCase{7, 3, 8, 0, 7, 21, 0}));

TEST(RasterImage, RefusedShapesLeaveNoImageAndNoFile) {
    ScratchDir dir;
    RasterImage image;
    const int refused[][4] = {{10, 10, 8, -1},
                              {0, 5, 24, 0},
                              {10, 10, 12, 0},
                              {5, -1, 24, 0},
                              // byte counts that do not fit 32 bits are refused before any file
                              {65536, 65536, 8, 0},
                              {40000, 40000, 24, 0},
                              {2147483647, 2, 32, 0}};
    for (const auto& r : refused) {
        EXPECT_EQ(image.Create(r[0], r[1], r[2], r[3]), 0) << r[0] << "x" << r[1] << "x" << r[2];
        EXPECT_EQ(image.Width(), 0);
        EXPECT_EQ(image.Pixels(), nullptr);
        EXPECT_EQ(image.RowBytes(), 0);
        EXPECT_EQ(image.PixelBytes(), 0u);
    }
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(RasterImage, RecreateDeletesThePreviousFileFirst) {
    ScratchDir dir;
    RasterImage image;
    ASSERT_EQ(image.Create(2, 2, 24, 0), 1);
    ASSERT_EQ(image.Create(3, 3, 8, 0), 1);
    // The old file went first, so the new one takes counter 0 again.
    EXPECT_EQ(dir.PixelStores().size(), 1u);
    EXPECT_EQ(std::string(image.StorePath().Text()), dir.File("PXLSTORE0.tmp"));
    EXPECT_EQ(image.Reset(), 1);
    EXPECT_EQ(image.Reset(), 1);
    EXPECT_TRUE(dir.PixelStores().empty());
}

TEST(RasterImage, DestructionDeletesThePixelFile) {
    ScratchDir dir;
    {
        RasterImage image;
        ASSERT_EQ(image.Create(2, 2, 24, 0), 1);
    }
    EXPECT_TRUE(dir.PixelStores().empty());
}

TEST(RasterImage, CopyFromCopiesPixelsAndPalette) {
    ScratchDir dir;
    RasterImage source;
    ASSERT_EQ(source.Create(2, 1, 8, 2), 1);
    source.Pixels()[0] = 1;
    source.PaletteEntries()[0] = {10, 20, 30, 0, 0};
    source.PaletteEntries()[1] = {40, 50, 60, 0, 0};
    RasterImage copy;
    ASSERT_EQ(copy.CopyFrom(source), 1);
    EXPECT_EQ(copy.Pixels()[0], 1);
    EXPECT_EQ(copy.PaletteCount(), 2);
    EXPECT_EQ(copy.PaletteEntries()[1].blue, 60);
    EXPECT_NE(std::string(copy.StorePath().Text()), std::string(source.StorePath().Text()));

    RasterImage empty;
    EXPECT_EQ(copy.CopyFrom(empty), 0);
    EXPECT_EQ(copy.Width(), 2);  // unchanged
}

TEST(RasterImage, MissingTemporaryFolderMeansNoPicture) {
    ScratchDir dir;
    ::setenv("TMPDIR", dir.File("gone").c_str(), 1);
    RasterImage image;
    EXPECT_EQ(image.Create(2, 2, 24, 0), 0);
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
}

// Rows copied in through the file are the rows the mapping shows, and the other way round, for a
// store filled either way; rows left alone read as zeros.
TEST(RasterImage, RowsThroughTheFileAreTheRowsOfTheMapping) {
    ScratchDir dir;
    for (const auto filling :
         {MappedTempStore::Filling::ThroughFile, MappedTempStore::Filling::ThroughView}) {
        RasterImage image;
        ASSERT_EQ(image.Create(5, 6, 24, 0, filling), 1);
        std::vector<uint8_t> rows(15 * 3);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i + 1);
        ASSERT_TRUE(image.StoreRows(2, 3, rows).IsOk());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), image.Row(2)));
        EXPECT_TRUE(std::all_of(image.Row(0), image.Row(2), [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(image.Row(5), image.Row(5) + 15, [](uint8_t b) { return b == 0; }));

        image.Row(5)[14] = 0xAB;
        std::vector<uint8_t> last(15);
        ASSERT_TRUE(image.LoadRows(5, 1, last).IsOk());
        EXPECT_EQ(last[14], 0xAB);
        std::vector<uint8_t> middle(15 * 3);
        ASSERT_TRUE(image.LoadRows(2, 3, middle).IsOk());
        EXPECT_EQ(middle, rows);
    }
}

TEST(RasterImage, RowsOutsideThePictureOrOfTheWrongSizeAreRefused) {
    ScratchDir dir;
    RasterImage image;
    ASSERT_EQ(image.Create(4, 3, 8, 0), 1);
    std::vector<uint8_t> row(4);
    std::vector<uint8_t> twoRows(8);
    EXPECT_FALSE(image.StoreRows(3, 1, row).IsOk());
    EXPECT_FALSE(image.StoreRows(-1, 1, row).IsOk());
    EXPECT_FALSE(image.StoreRows(2, 2, twoRows).IsOk());
    EXPECT_FALSE(image.StoreRows(0, 1, twoRows).IsOk());
    EXPECT_FALSE(image.LoadRows(2, 2, twoRows).IsOk());
    EXPECT_TRUE(
        std::all_of(image.Pixels(), image.Pixels() + image.PixelBytes(), [](uint8_t b) { return b == 0; }));
    RasterImage empty;
    EXPECT_FALSE(empty.LoadRows(0, 1, row).IsOk());
}

}  // namespace
}  // namespace velmora
