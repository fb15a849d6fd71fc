#include <string>
#include <vector>

#include "codecs/pcx/pcx_reader.h"
#include "tests/codecs/pcx/pcx_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

struct ReadOutcome {
    int begin = 0;
    int read = 0;
};

ReadOutcome ReadBytesAsPcx(const ScratchDir& scratch, const std::vector<uint8_t>& bytes, RasterImage& image,
                           ProgressFn progress = nullptr) {
    const std::string path = scratch.File("in.pcx");
    WriteBytes(path, bytes);
    PcxReader reader;
    ReadOutcome outcome;
    outcome.begin = reader.BeginRead(path.c_str(), &image, progress);
    if (outcome.begin == 1) outcome.read = reader.Read();
    return outcome;
}

std::vector<uint8_t> RowOf(const RasterImage& image, int y) {
    return std::vector<uint8_t>(image.Row(y), image.Row(y) + image.RowBytes());
}

// Header, encoded planar lines (each line given whole: red plane, green plane, blue plane) and
// nothing after them.
std::vector<uint8_t> PcxPlanarFile(const PcxHeaderFields& fields,
                                   const std::vector<std::vector<uint8_t>>& lines) {
    std::vector<uint8_t> file = PcxHeader(fields);
    for (const auto& line : lines) {
        const auto encoded = EncodePcxLine(line);
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    return file;
}

TEST(PcxRead, EightBitTakesTheFirstWidthBytesAndTheTrailingPalette) {
    ScratchDir scratch;
    // Width 3 with 4 bytes per line: the pad byte (0xC7, itself a run value) is dropped. The byte
    // before the palette is not the usual 0x0C marker; it is not examined.
    const std::vector<std::vector<uint8_t>> lines = {{5, 0xC8, 7, 0xC7}, {9, 9, 9, 0xC7}};
    const std::vector<uint8_t> palette = PcxTestPalette();
    RasterImage image;
    const auto outcome =
        ReadBytesAsPcx(scratch,
                       PcxIndexedFile({.xmin = 10, .ymin = 20, .xmax = 12, .ymax = 21, .bytesPerLine = 4},
                                      lines, palette, 0x00),
                       image);
    ASSERT_EQ(outcome.begin, 1);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.Depth(), 8);
    ASSERT_EQ(image.PaletteCount(), 256);
    EXPECT_EQ(RowOf(image, 0), (std::vector<uint8_t>{5, 0xC8, 7}));
    EXPECT_EQ(RowOf(image, 1), (std::vector<uint8_t>{9, 9, 9}));
    for (size_t i = 0; i < 256; ++i) {
        const ColorEntry& entry = image.PaletteEntries()[i];
        EXPECT_EQ(entry.red, palette[3 * i]);
        EXPECT_EQ(entry.green, palette[3 * i + 1]);
        EXPECT_EQ(entry.blue, palette[3 * i + 2]);
    }
    EXPECT_EQ(scratch.PixelStores().size(), 1u);  // the image's own; the compressed data's is gone
}

TEST(PcxRead, EightBitLineShorterThanTheWidthLeavesTheRestAtIndexZero) {
    ScratchDir scratch;
    RasterImage image;
    const auto outcome = ReadBytesAsPcx(
        scratch,
        PcxIndexedFile({.xmax = 3, .ymax = 1, .bytesPerLine = 2}, {{4, 5}, {6, 7}}, PcxTestPalette()), image);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(RowOf(image, 0), (std::vector<uint8_t>{4, 5, 0, 0}));
    EXPECT_EQ(RowOf(image, 1), (std::vector<uint8_t>{6, 7, 0, 0}));
}

TEST(PcxRead, FourBitsInTwoPlanesReadAsEightBitIndexes) {
    ScratchDir scratch;
    RasterImage image;
    const auto outcome = ReadBytesAsPcx(
        scratch,
        PcxIndexedFile({.bitsPerPixel = 4, .xmax = 1, .ymax = 1, .planes = 2, .bytesPerLine = 1},
                       {{0x12, 0x34}, {0x56, 0x78}}, PcxTestPalette()),
        image);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(image.Depth(), 8);
    EXPECT_EQ(RowOf(image, 0), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(RowOf(image, 1), (std::vector<uint8_t>{0x56, 0x78}));
}

TEST(PcxRead, TwentyFourBitTakesRedGreenBlueFromTheThreePlanes) {
    ScratchDir scratch;
    // Width 3 in planes of 4 bytes: green starts at byte 4 and blue at byte 8 of each line.
    const std::vector<std::vector<uint8_t>> lines = {
        {1, 2, 3, 0xF0, 11, 12, 13, 0xF1, 21, 22, 23, 0xF2},
        {200, 200, 200, 0, 100, 100, 100, 0, 0xC0, 0xC1, 0xFF, 0},
    };
    RasterImage image;
    const auto outcome = ReadBytesAsPcx(
        scratch, PcxPlanarFile({.xmax = 2, .ymax = 1, .planes = 3, .bytesPerLine = 4}, lines), image);
    ASSERT_EQ(outcome.begin, 1);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(image.Depth(), 24);
    EXPECT_EQ(image.PaletteCount(), 0);
    EXPECT_EQ(RowOf(image, 0), (std::vector<uint8_t>{1, 11, 21, 2, 12, 22, 3, 13, 23}));
    EXPECT_EQ(RowOf(image, 1), (std::vector<uint8_t>{200, 100, 0xC0, 200, 100, 0xC1, 200, 100, 0xFF}));
    EXPECT_EQ(scratch.PixelStores().size(), 1u);
}

struct DepthCase {
    uint8_t bitsPerPixel;
    uint8_t planes;
    int accepted;
};
void PrintTo(const DepthCase& c, std::ostream* out) {
    *out << int{c.bitsPerPixel} << " bits x " << int{c.planes} << " planes";
}

class PcxDepthTest : public ::testing::TestWithParam<DepthCase> {};

// Only the product of bits and planes counts: 8 or 24.
TEST_P(PcxDepthTest, HeaderCheckLooksAtBitsTimesPlanes) {
    ScratchDir scratch;
    const std::string path = scratch.File("in.pcx");
    WriteBytes(path, PcxHeader({.bitsPerPixel = GetParam().bitsPerPixel,
                                .xmax = 1,
                                .ymax = 1,
                                .planes = GetParam().planes,
                                .bytesPerLine = 2}));
    RasterImage image;
    PcxReader reader;
    EXPECT_EQ(reader.BeginRead(path.c_str(), &image, nullptr), GetParam().accepted);
    EXPECT_EQ(image.Width(), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, PcxDepthTest,
                         ::testing::Values(DepthCase{8, 1, 1}, DepthCase{1, 8, 1}, DepthCase{4, 2, 1},
                                           DepthCase{8, 3, 1}, DepthCase{24, 1, 1}, DepthCase{1, 1, 0},
                                           DepthCase{2, 1, 0}, DepthCase{4, 1, 0}, DepthCase{1, 4, 0},
                                           DepthCase{8, 4, 0}, DepthCase{0, 0, 0}),
                         [](const auto& info) {
                             return "Bits" + std::to_string(info.param.bitsPerPixel) + "Planes" +
                                    std::to_string(info.param.planes);
                         });

struct HeaderRefusal {
    const char* name;
    std::vector<uint8_t> bytes;
};
void PrintTo(const HeaderRefusal& c, std::ostream* out) {
    *out << c.name;
}

class PcxHeaderRefusalTest : public ::testing::TestWithParam<HeaderRefusal> {};

TEST_P(PcxHeaderRefusalTest, BeginReadRefuses) {
    ScratchDir scratch;
    const std::string path = scratch.File("in.pcx");
    WriteBytes(path, GetParam().bytes);
    RasterImage image;
    PcxReader reader;
    EXPECT_EQ(reader.BeginRead(path.c_str(), &image, nullptr), 0);
    EXPECT_EQ(reader.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
}

std::vector<uint8_t> Shortened(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

const std::vector<uint8_t> kGoodFile =
    PcxIndexedFile({.xmax = 2, .ymax = 1, .bytesPerLine = 4}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, PcxTestPalette());

INSTANTIATE_TEST_SUITE_P(
    Refusals, PcxHeaderRefusalTest,
    ::testing::Values(
        HeaderRefusal{"ManufacturerNot0A",
                      PcxIndexedFile({.manufacturer = 0x0B, .xmax = 2, .ymax = 1, .bytesPerLine = 4},
                                     {{1, 2, 3, 0}, {4, 5, 6, 0}}, PcxTestPalette())},
        HeaderRefusal{"OnePixelWide", PcxHeader({.xmin = 7, .xmax = 7, .ymax = 1, .bytesPerLine = 2})},
        HeaderRefusal{"OnePixelHigh", PcxHeader({.ymin = 3, .xmax = 1, .ymax = 3, .bytesPerLine = 2})},
        HeaderRefusal{"HeaderCut", Shortened(kGoodFile, 127)}, HeaderRefusal{"Empty", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadFailure {
    const char* name;
    std::vector<uint8_t> bytes;
    bool imageShaped;  // whether Read had shaped the image before it failed
};
void PrintTo(const ReadFailure& c, std::ostream* out) {
    *out << c.name;
}

class PcxReadFailureTest : public ::testing::TestWithParam<ReadFailure> {};

TEST_P(PcxReadFailureTest, HeaderPassesReadFailsAndNoStoreIsLeft) {
    ScratchDir scratch;
    RasterImage image;
    const auto outcome = ReadBytesAsPcx(scratch, GetParam().bytes, image);
    EXPECT_EQ(outcome.begin, 1);
    EXPECT_EQ(outcome.read, 0);
    EXPECT_EQ(image.Width() > 0, GetParam().imageShaped);
    EXPECT_EQ(scratch.PixelStores().size(), GetParam().imageShaped ? 1u : 0u);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

std::vector<uint8_t> IndexedWithCompressedBytes(std::vector<uint8_t> compressed) {
    std::vector<uint8_t> file = PcxHeader({.xmax = 2, .ymax = 1, .bytesPerLine = 4});
    file.insert(file.end(), compressed.begin(), compressed.end());
    const std::vector<uint8_t> palette = PcxTestPalette();
    file.insert(file.end(), palette.begin(), palette.end());
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PcxReadFailureTest,
    ::testing::Values(
        // Bounds the wrong way round give a width below 1.
        ReadFailure{"XmaxBelowXmin",
                    PcxIndexedFile({.xmin = 5, .xmax = 2, .ymax = 1, .bytesPerLine = 4},
                                   {{1, 2, 3, 0}, {4, 5, 6, 0}}, PcxTestPalette()),
                    false},
        // 128 header bytes and a 768-byte palette leave no compressed data.
        ReadFailure{"EightBitWithoutCompressedData", IndexedWithCompressedBytes({}), false},
        ReadFailure{"EightBitDataEndsInsideALine", IndexedWithCompressedBytes({1, 2, 3, 0, 4, 5}), true},
        ReadFailure{"EightBitDataEndsAfterARunByte", IndexedWithCompressedBytes({1, 2, 3, 0, 4, 5, 6, 0xC1}),
                    true},
        ReadFailure{"TwentyFourBitDataEndsInsideALine",
                    PcxPlanarFile({.xmax = 1, .ymax = 1, .planes = 3, .bytesPerLine = 2},
                                  {{1, 2, 3, 4, 5, 6}, {7, 8}}),
                    true},
        ReadFailure{"TwentyFourBitHeaderOnly",
                    PcxHeader({.xmax = 1, .ymax = 1, .planes = 3, .bytesPerLine = 2}), false},
        // Green and blue would lie outside the decoded line: refused rather than read out of bounds.
        ReadFailure{"TwentyFourBitsInOnePlane",
                    PcxPlanarFile({.bitsPerPixel = 24, .xmax = 1, .ymax = 1, .planes = 1, .bytesPerLine = 6},
                                  {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}),
                    false},
        ReadFailure{"TwelveBitsInTwoPlanes",
                    PcxPlanarFile({.bitsPerPixel = 12, .xmax = 1, .ymax = 1, .planes = 2, .bytesPerLine = 3},
                                  {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}),
                    false},
        ReadFailure{"TwentyFourBitPlanesNarrowerThanTheWidth",
                    PcxPlanarFile({.xmax = 3, .ymax = 1, .planes = 3, .bytesPerLine = 2},
                                  {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<int> g_rows;
void RecordRow(int direction, int /*percent*/, int row, int /*reserved*/) {
    if (direction == 1) g_rows.push_back(row);
}

TEST(PcxProgress, ReportsEachLineAndTheLastOnceMoreOnlyOnSuccess) {
    ScratchDir scratch;
    RasterImage image;
    g_rows.clear();
    ASSERT_EQ(ReadBytesAsPcx(scratch, kGoodFile, image, RecordRow).read, 1);
    EXPECT_EQ(g_rows, (std::vector<int>{0, 1, 1}));
    g_rows.clear();
    ASSERT_EQ(ReadBytesAsPcx(scratch, IndexedWithCompressedBytes({1, 2, 3, 0, 4, 5}), image, RecordRow).read,
              0);
    EXPECT_EQ(g_rows, (std::vector<int>{0}));
}

}  // namespace
}  // namespace velmora::test
