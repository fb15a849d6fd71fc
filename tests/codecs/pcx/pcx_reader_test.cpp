/*
 * Checks PcxReader from header to pixels on small files assembled in memory. The shared fixture
 * and local helpers build header, run-length coded lines and palette; a helper writes them to a
 * scratch file, calls BeginRead and, if it accepts, Read. The successful reads cover indexed,
 * three-plane and packed few-colour pictures. The refusals are split by stage: those BeginRead
 * makes from the header, and those left to Read, where the tests also record whether the image had
 * already been shaped. Counts of pixel-store files show that temporary storage is gone after
 * success and failure alike.
 */
#include <array>
#include <string>
#include <vector>

#include "codecs/pcx/pcx_reader.h"
#include "tests/codecs/pcx/pcx_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Both are 1 on success. A refused BeginRead leaves read at 0, because Read is then not called.
struct ReadOutcome {
    int begin = 0;
    int read = 0;
};

// Each call overwrites the same in.pcx, so one test can read several files in turn. The reader is
// destroyed on return, so a pixel store counted afterwards belongs to the image and not to a live
// reader.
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

// Copies all RowBytes of the row, which can be more than the pixels fill; callers must allow for
// the extra bytes.
std::vector<uint8_t> RowOf(const RasterImage& image, int y) {
    return std::vector<uint8_t>(image.Row(y), image.Row(y) + image.RowBytes());
}

// Header, encoded planar lines (each line given whole: red plane, green plane, blue plane) and
// nothing after them.
std::vector<uint8_t> PcxPlanarFile(const PcxHeaderFields& fields,
                                   const std::vector<std::vector<uint8_t>>& lines) {
    std::vector<uint8_t> file = PcxHeader(fields);
    // Lines are encoded one at a time, so a run can cross from one plane into the next but not
    // from one line into the next. A short last line therefore leaves the data cut inside that
    // line.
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
    // The header's bounds are inclusive: 12 - 10 + 1 = 3 columns and 21 - 20 + 1 = 2 rows.
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.Depth(), 8);
    ASSERT_EQ(image.PaletteCount(), 256);
    // The encoder has to write 0xC8 as a run of one, 0xC1 0xC8, because a lone byte from 0xC0 up
    // is a run count. It must come back as one index.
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
    // A line is planes * bytesPerLine = 2 bytes, and each byte is one pixel's index. 0x12 stays
    // 0x12: it is neither split into two 4-bit pixels nor combined with the second plane.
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
    // Pixel 0 takes bytes 0, 4 and 8 of the line, giving 1, 11, 21; the pad bytes 0xF0 to 0xF2
    // must not appear.
    EXPECT_EQ(RowOf(image, 0), (std::vector<uint8_t>{1, 11, 21, 2, 12, 22, 3, 13, 23}));
    EXPECT_EQ(RowOf(image, 1), (std::vector<uint8_t>{200, 100, 0xC0, 200, 100, 0xC1, 200, 100, 0xFF}));
    EXPECT_EQ(scratch.PixelStores().size(), 1u);
}

// ---- Pictures of 2 to 16 colours, as 8-bit indexes. ----

struct FewColourCase {
    const char* name;
    // An index has bitsPerPixel * planes bits, so the same 16 colours can be stored as 4 x 1 or as
    // 1 x 4.
    uint8_t bitsPerPixel;
    uint8_t planes;
};
void PrintTo(const FewColourCase& c, std::ostream* out) {
    *out << c.name;
}

// Packs one row of indexes the way the form stores it: for each plane, that plane's bits of every
// index, leftmost pixel in the top bits, lines padded to bytesPerLine.
std::vector<uint8_t> PackedLine(const std::vector<int>& indexes, int bits, int planes, int bytesPerLine) {
    std::vector<uint8_t> line(static_cast<size_t>(planes * bytesPerLine), 0);
    for (int p = 0; p < planes; ++p) {
        for (size_t x = 0; x < indexes.size(); ++x) {
            // Plane 0 gets the lowest bits. With 1 bit in four planes, index 13 (binary 1101) puts
            // 1, 0, 1, 1 into planes 0 to 3.
            const int value = (indexes[x] >> (p * bits)) & ((1 << bits) - 1);
            const size_t bit = x * static_cast<size_t>(bits);
            // Moves the value to its place from the top of the byte. At 2 bits, pixel 1 starts at
            // bit 2, so the shift is 8 - 2 - 2 = 4 and value 3 becomes 0x30. This works for 1, 2
            // and 4 bits, where no pixel straddles two bytes.
            line[static_cast<size_t>(p * bytesPerLine) + bit / 8] |=
                static_cast<uint8_t>(value << (8 - bits - static_cast<int>(bit % 8)));
        }
    }
    return line;
}

class PcxFewColours : public ::testing::TestWithParam<FewColourCase> {};

TEST_P(PcxFewColours, IndexesFromThePackedBitsAndColoursFromTheHeader) {
    const FewColourCase& c = GetParam();
    const int colours = 1 << (c.bitsPerPixel * c.planes);
    const int width = 11;  // not a whole number of bytes at any depth
    const int height = 3;
    // At 4 bits the row nearly fills the six bytes, but at 1 bit it needs two and leaves four
    // bytes of padding in each plane. A reader that placed the next plane right after the used
    // bytes would give wrong indexes.
    const int bytesPerLine = 6;  // 44 bits at 4 bits per pixel
    std::vector<uint8_t> headerPalette(48);
    // 17 is odd, so the 48 values stay distinct modulo 256 and a shifted or swapped palette byte
    // shows.
    for (size_t i = 0; i < 48; ++i) headerPalette[i] = static_cast<uint8_t>(17 * i + 3);
    std::vector<std::vector<int>> rows;
    std::vector<uint8_t> file = PcxHeader({.bitsPerPixel = c.bitsPerPixel,
                                           .xmax = width - 1,
                                           .ymax = height - 1,
                                           .planes = c.planes,
                                           .bytesPerLine = bytesPerLine,
                                           .headerPalette = headerPalette});
    for (int y = 0; y < height; ++y) {
        std::vector<int> row;
        for (int x = 0; x < width; ++x) row.push_back((x * 7 + y * 3) % colours);
        rows.push_back(row);
        const auto encoded = EncodePcxLine(PackedLine(row, c.bitsPerPixel, c.planes, bytesPerLine));
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    ScratchDir scratch;
    RasterImage image;
    const auto outcome = ReadBytesAsPcx(scratch, file, image);
    ASSERT_EQ(outcome.begin, 1);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(image.Depth(), 8);
    ASSERT_EQ(image.PaletteCount(), colours);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> expected(rows[static_cast<size_t>(y)].begin(),
                                      rows[static_cast<size_t>(y)].end());
        // A stored row may be longer than 11 pixels; the bytes past the last pixel are expected to
        // be 0.
        expected.resize(static_cast<size_t>(image.RowBytes()), 0);
        EXPECT_EQ(RowOf(image, y), expected) << "row " << y;
    }
    for (int i = 0; i < colours; ++i) {
        const ColorEntry& e = image.PaletteEntries()[i];
        // Two colours are black and white whatever the header holds.
        const std::array<uint8_t, 3> want =
            colours == 2 ? std::array<uint8_t, 3>{uint8_t(i * 255), uint8_t(i * 255), uint8_t(i * 255)}
                         : std::array<uint8_t, 3>{headerPalette[3 * static_cast<size_t>(i)],
                                                  headerPalette[3 * static_cast<size_t>(i) + 1],
                                                  headerPalette[3 * static_cast<size_t>(i) + 2]};
        EXPECT_EQ((std::array<uint8_t, 3>{e.red, e.green, e.blue}), want) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PcxFewColours,
    ::testing::Values(FewColourCase{"TwoColours", 1, 1}, FewColourCase{"FourPacked", 2, 1},
                      FewColourCase{"FourInTwoPlanes", 1, 2}, FewColourCase{"EightInThreePlanes", 1, 3},
                      FewColourCase{"SixteenPacked", 4, 1}, FewColourCase{"SixteenInFourPlanes", 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct DepthCase {
    uint8_t bitsPerPixel;
    uint8_t planes;
    int accepted;
};
void PrintTo(const DepthCase& c, std::ostream* out) {
    *out << int{c.bitsPerPixel} << " bits x " << int{c.planes} << " planes";
}

class PcxDepthTest : public ::testing::TestWithParam<DepthCase> {};

// For 8 and 24 bits only the product of bits and planes counts; up to 4 bits, 1, 2 or 4 in one
// plane or 1 in several.
TEST_P(PcxDepthTest, HeaderCheckLooksAtBitsTimesPlanes) {
    ScratchDir scratch;
    const std::string path = scratch.File("in.pcx");
    // The file is a bare header: BeginRead must decide on the depth without any picture data
    // behind it.
    WriteBytes(path, PcxHeader({.bitsPerPixel = GetParam().bitsPerPixel,
                                .xmax = 1,
                                .ymax = 1,
                                .planes = GetParam().planes,
                                .bytesPerLine = 2}));
    RasterImage image;
    PcxReader reader;
    EXPECT_EQ(reader.BeginRead(path.c_str(), &image, nullptr), GetParam().accepted);
    // Holds for accepted headers too, since the image is not shaped until Read.
    EXPECT_EQ(image.Width(), 0);
}

// 2 x 2 is refused although its product, 4, is the same as for the accepted 4 x 1 and 1 x 4. 24 x
// 1 passes here because its product is 24, but Read refuses it later, as the read failures below
// show.
INSTANTIATE_TEST_SUITE_P(Depths, PcxDepthTest,
                         ::testing::Values(DepthCase{8, 1, 1}, DepthCase{1, 8, 1}, DepthCase{4, 2, 1},
                                           DepthCase{8, 3, 1}, DepthCase{24, 1, 1}, DepthCase{1, 1, 1},
                                           DepthCase{2, 1, 1}, DepthCase{4, 1, 1}, DepthCase{1, 4, 1},
                                           DepthCase{1, 2, 1}, DepthCase{2, 2, 0}, DepthCase{1, 5, 0},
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
    // After a refusal the reader must not be left half open, so Read has to fail as well.
    EXPECT_EQ(reader.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
}

std::vector<uint8_t> Shortened(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Three pixels by two rows, with one pad byte per line. It is defined above the case table that
// shortens it, because objects in one source file are initialised in the order of their
// definitions.
const std::vector<uint8_t> kGoodFile =
    PcxIndexedFile({.xmax = 2, .ymax = 1, .bytesPerLine = 4}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, PcxTestPalette());

// The one-pixel cases have equal bounds on one axis and a valid size on the other. Bounds the
// wrong way round are not in this table: they pass BeginRead and fail in Read. HeaderCut is one
// byte short of the 128-byte header.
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
    // A failure after shaping leaves the image's own store and no other; a failure before it
    // leaves none. Either way the store for the compressed data must be gone, and Reset then
    // removes the image's.
    EXPECT_EQ(scratch.PixelStores().size(), GetParam().imageShaped ? 1u : 0u);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// The bytes go in as given, without encoding or a marker, so the caller decides exactly where the
// data stops. Two lines of 4 bytes are needed. With 0xC1 as the last byte, a decoder that ran on
// would take the palette's first byte as the run's value instead of failing.
std::vector<uint8_t> IndexedWithCompressedBytes(std::vector<uint8_t> compressed) {
    std::vector<uint8_t> file = PcxHeader({.xmax = 2, .ymax = 1, .bytesPerLine = 4});
    file.insert(file.end(), compressed.begin(), compressed.end());
    const std::vector<uint8_t> palette = PcxTestPalette();
    file.insert(file.end(), palette.begin(), palette.end());
    return file;
}

// The flag is false where Read refuses before it shapes the image, and true where the first line
// decodes and the data runs out in the second. In the last case the line width fits (65535 bits
// need 8192 bytes), so the size claim alone is at fault: about 512 MiB, while the 40 zeros encode
// to a single two-byte run, which can give at most 63 bytes.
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
                    false},
        // Lines that cannot hold a row: before, the rest of each row was left at index 0, and a
        // bytes-per-line of 0 gave a blank picture with success.
        ReadFailure{
            "EightBitLinesNarrowerThanTheWidth",
            PcxIndexedFile({.xmax = 3, .ymax = 1, .bytesPerLine = 2}, {{4, 5}, {6, 7}}, PcxTestPalette()),
            false},
        ReadFailure{
            "EightBitBytesPerLineZero",
            PcxIndexedFile({.xmax = 3, .ymax = 1, .bytesPerLine = 0}, {{}, {}, {1, 2, 3}}, PcxTestPalette()),
            false},
        ReadFailure{"TwentyFourBitBytesPerLineZero",
                    PcxPlanarFile({.xmax = 3, .ymax = 1, .planes = 3, .bytesPerLine = 0}, {{1, 2, 3, 4}}),
                    false},
        ReadFailure{
            "TwoColourBytesPerLineZero",
            PcxPlanarFile({.bitsPerPixel = 1, .xmax = 15, .ymax = 1, .bytesPerLine = 0}, {{1, 2, 3, 4}}),
            false},
        // 17 pixels need 3 bytes of bits.
        ReadFailure{"TwoColourLinesNarrowerThanTheWidth",
                    PcxPlanarFile({.bitsPerPixel = 1, .xmax = 16, .ymax = 1, .bytesPerLine = 2},
                                  {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}}),
                    false},
        ReadFailure{"SixteenColourDataEndsInsideALine",
                    PcxPlanarFile({.bitsPerPixel = 1, .xmax = 7, .ymax = 1, .planes = 4, .bytesPerLine = 1},
                                  {{1, 2, 3, 4}, {5, 6}}),
                    true},
        // 65535 lines of 8 KiB from 40 bytes: no run-length data decodes to that much.
        ReadFailure{"ClaimMoreThanTheDataCanHold",
                    PcxPlanarFile({.bitsPerPixel = 1, .xmax = 65534, .ymax = 65534, .bytesPerLine = 8192},
                                  {std::vector<uint8_t>(40, 0)}),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Filled by the callback, which receives four integers and no caller data. Clear it before each
// read, or rows from the previous one stay in front.
std::vector<int> g_rows;
void RecordRow(int direction, int /*percent*/, int row, int /*reserved*/) {
    if (direction == 1) g_rows.push_back(row);
}

TEST(PcxProgress, ReportsEachLineAndTheLastOnceMoreOnlyOnSuccess) {
    ScratchDir scratch;
    RasterImage image;
    g_rows.clear();
    ASSERT_EQ(ReadBytesAsPcx(scratch, kGoodFile, image, RecordRow).read, 1);
    // Rows 0 and 1 are reported as they are read, and the closing report repeats row 1.
    EXPECT_EQ(g_rows, (std::vector<int>{0, 1, 1}));
    g_rows.clear();
    ASSERT_EQ(ReadBytesAsPcx(scratch, IndexedWithCompressedBytes({1, 2, 3, 0, 4, 5}), image, RecordRow).read,
              0);
    // The first line takes four of the six bytes and is reported; the second has two of its four,
    // so Read fails before reporting row 1 and makes no closing report.
    EXPECT_EQ(g_rows, (std::vector<int>{0}));
}

}  // namespace
}  // namespace velmora::test
