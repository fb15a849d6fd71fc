/*
 * Checks a 24-bit BMP reader and writer through real files in a scratch folder. Both directions
 * take two steps: a Begin call judges the request and returns 1 or 0, then Read or Write handles
 * the rows and gives 0 if Begin refused. Reading tests build file bytes in memory, damage or vary
 * them, and compare pixels or refusals; writing tests compare whole files and what is left in the
 * folder. Progress is collected in one global list that has to be cleared before each recorded
 * run.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// A file cut in its rows gives begin 1 and read 0, a refused header 0 and 0, so a check of read
// alone cannot tell the two apart.
struct ReadOutcome {
    int begin = 0;
    int read = 0;
};

// The codec lives only for this call, so pixel stores seen afterwards belong to the caller's
// image. After a refusal Read is skipped and read stays 0.
ReadOutcome ReadFile(const std::string& path, RasterImage& image, ProgressFn progress = nullptr) {
    BmpCodec codec;
    ReadOutcome outcome;
    outcome.begin = codec.BeginRead(path.c_str(), &image, progress);
    if (outcome.begin == 1) outcome.read = codec.Read();
    return outcome;
}

// Copies in one block, which relies on depth-24 rows lying back to back without padding.
// picture.rgb must hold exactly width * height * 3 bytes, 18 for 3 x 2, as nothing checks it here.
int ShapeImage(RasterImage& image, const RgbPicture& picture) {
    if (!image.Create(picture.width, picture.height, 24, 0)) return 0;
    std::copy(picture.rgb.begin(), picture.rgb.end(), image.Pixels());
    return 1;
}

// ---- Reading: every accepted layout gives the same picture ----

struct LayoutCase {
    const char* name;
    BmpLayout layout;
};
// Has to stay in the namespace of its type, where the test framework looks it up; without it a
// failing case is shown as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class BmpLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BmpLayoutTest, DecodesTheKnownPicture) {
    ScratchDir scratch;
    const RgbPicture picture = KnownPicture();
    const std::string path = scratch.File("in.bmp");
    WriteBytes(path, MakeBmp(picture, GetParam().layout));
    RasterImage image;
    const ReadOutcome outcome = ReadFile(path, image);
    ASSERT_EQ(outcome.begin, 1);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(image.Width(), picture.width);
    EXPECT_EQ(image.Height(), picture.height);
    EXPECT_EQ(image.Depth(), 24);
    EXPECT_EQ(image.PaletteCount(), 0);
    EXPECT_EQ(ImageRgb(image), picture.rgb);
}

// A case names only what differs from a 40-byte header and bottom-up 24-bit rows. Rows start at
// byte 54 by default, at 26 with headerSize 12 and at 14 + 40 + 1024 = 1078 with the large gap, so
// a fixed offset would fail.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpLayoutTest,
    ::testing::Values(LayoutCase{"InfoBottomUp", {}}, LayoutCase{"InfoTopDown", {.topDown = true}},
                      LayoutCase{"SignatureBA", {.secondSignatureByte = 'A'}},
                      // The colour masks (here nonsense) are ignored: rows read as plain 24-bit.
                      LayoutCase{"BitFieldsMasksIgnored", {.compression = 3, .gapBytes = 12}},
                      LayoutCase{"CoreHeader", {.headerSize = 12}},
                      LayoutCase{"V5Header", {.headerSize = 124}},
                      LayoutCase{"UnknownHeaderSizeReadAsWindows", {.headerSize = 66}},
                      // Palette area or extra fields before the rows: rows come from the data offset.
                      LayoutCase{"GapBeforePixels", {.gapBytes = 1024}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reading: refusals leave the image untouched and the codec empty ----

struct Patch {
    size_t at;
    uint32_t value;
    int width;  // 1, 2 or 4 bytes
};

// By default nothing is patched, and SIZE_MAX means the file is not cut. A case that only cuts has
// to pass an empty patch list to reach the last argument.
struct RefusalCase {
    RefusalCase(const char* n, BmpLayout l, std::vector<Patch> p = {}, size_t t = SIZE_MAX)
        : name(n), layout(l), patches(std::move(p)), truncateTo(t) {}
    const char* name;
    BmpLayout layout;
    std::vector<Patch> patches;
    size_t truncateTo;
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class BmpRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BmpRefusalTest, BeginReadRefuses) {
    ScratchDir scratch;
    std::vector<uint8_t> bytes = MakeBmp(KnownPicture(), GetParam().layout);
    // Patches go in before the cut, so offsets refer to the full file; they are not
    // bounds-checked. A width other than 1, 2 or 4 changes nothing.
    for (const Patch& patch : GetParam().patches) {
        if (patch.width == 1) bytes[patch.at] = static_cast<uint8_t>(patch.value);
        if (patch.width == 2) PutLe16At(bytes, patch.at, static_cast<uint16_t>(patch.value));
        if (patch.width == 4) PutLe32At(bytes, patch.at, patch.value);
    }
    // The comparison keeps the SIZE_MAX default away from resize, which would throw for such a
    // length.
    if (GetParam().truncateTo < bytes.size()) bytes.resize(GetParam().truncateTo);
    const std::string path = scratch.File("in.bmp");
    WriteBytes(path, bytes);
    RasterImage image;
    BmpCodec codec;
    EXPECT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Pixels(), nullptr);
    // Refused means empty: a Read after it does nothing.
    EXPECT_EQ(codec.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// Several cases sit one byte under a limit. Pixel offset 25 leaves 11 bytes after the 14-byte file
// header, where a core header needs 12. Offset 33 leaves 19, where the fields up to the end of the
// compression value (bytes 30 to 33) need 20. Cuts to 53 and 13 bytes miss the default pixel
// offset of 54 and the file header by one. 0xFFFFFF81 is -127 as a signed width.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BmpRefusalTest,
    ::testing::Values(
        RefusalCase{"FourBit", {.bitCount = 4}},
        // Indexed bitmaps whose pixel data starts right after the header: they have no palette.
        RefusalCase{"EightBit", {.bitCount = 8}},
        RefusalCase{"CoreEightBit", {.headerSize = 12, .bitCount = 8}},
        // Run-length compression sets the effective depth to 8 or 4, whatever the bit count says.
        RefusalCase{"Rle8", {.compression = 1}}, RefusalCase{"Rle4", {.compression = 2}},
        RefusalCase{"CompressionJpeg", {.compression = 4}},
        RefusalCase{"CompressionHuge", {.compression = 0x80000000}},
        RefusalCase{"SignatureBZ", {.secondSignatureByte = 'Z'}},
        RefusalCase{"FirstByteNotB", {}, {{0, 'X', 1}}}, RefusalCase{"PixelOffset14", {}, {{10, 14, 4}}},
        RefusalCase{"PixelOffsetBelow14", {}, {{10, 3, 4}}},
        // A header block larger than the file is refused before anything is allocated for it.
        RefusalCase{"HeaderBlockBeyondFile", {}, {{10, 0xFFFFFFF0u, 4}}},
        RefusalCase{"HeaderBlockOneByteBeyondFile", {}, {}, 53},
        RefusalCase{"BlockTooShortForAnyHeader", {}, {{10, 14 + 11, 4}}},
        RefusalCase{"BlockTooShortForWindowsFields", {}, {{10, 14 + 19, 4}}},
        RefusalCase{"WidthZero", {}, {{18, 0, 4}}}, RefusalCase{"WidthNegative", {}, {{18, 0xFFFFFF81u, 4}}},
        RefusalCase{"HeightZero", {}, {{22, 0, 4}}},
        // Its absolute value has no 32-bit form.
        RefusalCase{"HeightInt32Min", {}, {{22, 0x80000000u, 4}}},
        RefusalCase{"CoreWidthAndHeightZero", {.headerSize = 12}, {{18, 0, 2}, {20, 0, 2}}},
        RefusalCase{"ShorterThanFileHeader", {}, {}, 13}, RefusalCase{"Empty", {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One codec goes through all the refusals, so each must leave it usable. The good file is written
// before the null image is tried, so that only the pointer can be refused.
TEST(BmpRead, MissingFileAndNullImageAreRefused) {
    ScratchDir scratch;
    RasterImage image;
    BmpCodec codec;
    EXPECT_EQ(codec.BeginRead(scratch.File("absent.bmp").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(nullptr, &image, nullptr), 0);
    const std::string path = scratch.File("in.bmp");
    WriteBytes(path, MakeBmp(KnownPicture()));
    EXPECT_EQ(codec.BeginRead(path.c_str(), nullptr, nullptr), 0);
    // A folder opens for reading on Linux but gives no header.
    EXPECT_EQ(codec.BeginRead(scratch.Path().c_str(), &image, nullptr), 0);
}

// Core headers hold 16-bit values, width at byte 18 and height at 20, so this clears the width
// alone and the height stays 2.
TEST(BmpRead, CoreHeaderWithWidthZeroIsRefusedByItsHeader) {
    ScratchDir scratch;
    std::vector<uint8_t> bytes = MakeBmp(KnownPicture(), {.headerSize = 12});
    PutLe16At(bytes, 18, 0);
    const std::string path = scratch.File("in.bmp");
    WriteBytes(path, bytes);
    RasterImage image;
    const ReadOutcome outcome = ReadFile(path, image);
    EXPECT_EQ(outcome.begin, 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// The cut takes the file from 54 + 2 * 12 = 78 bytes to 77. Only a pad byte is lost and the row's
// nine colour bytes are present, yet the row counts as unread and none of it reaches the image.
TEST(BmpRead, FileCutInsidePixelRowsKeepsTheRowsBeforeTheCut) {
    ScratchDir scratch;
    const RgbPicture picture = KnownPicture();
    std::vector<uint8_t> bytes = MakeBmp(picture);
    bytes.resize(bytes.size() - 1);  // the last file row (the top image row) is one byte short
    const std::string path = scratch.File("in.bmp");
    WriteBytes(path, bytes);
    RasterImage image;
    const ReadOutcome outcome = ReadFile(path, image);
    EXPECT_EQ(outcome.begin, 1);
    EXPECT_EQ(outcome.read, 0);
    ASSERT_EQ(image.Width(), 3);
    ASSERT_EQ(image.Height(), 2);
    const std::vector<uint8_t> rgb = ImageRgb(image);
    // The bottom row came first in the file and was read; the top row stays black.
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 9, rgb.end()),
              std::vector<uint8_t>(picture.rgb.begin() + 9, picture.rgb.end()));
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 9), std::vector<uint8_t>(9, 0));
    EXPECT_EQ(scratch.PixelStores().size(), 1u);  // the image's own store
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// The header alone is acceptable, so the failure comes from Read. A row would take 9,000,000 bytes
// and the image 18,000,000,000,000, far above the 4,294,967,295 that 32 bits can hold.
TEST(BmpRead, HugeClaimedSizeFailsWithoutAStore) {
    // 3,000,000 x 2,000,000 pixels in a tiny file: the byte count does not fit the store.
    ScratchDir scratch;
    std::vector<uint8_t> bytes = MakeBmp(KnownPicture());
    PutLe32At(bytes, 18, 3000000);
    PutLe32At(bytes, 22, 2000000);
    const std::string path = scratch.File("in.bmp");
    WriteBytes(path, bytes);
    RasterImage image;
    const ReadOutcome outcome = ReadFile(path, image);
    EXPECT_EQ(outcome.begin, 1);
    EXPECT_EQ(outcome.read, 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// ---- Writing ----

// A depth-8 picture is widened row by row; the file must be the one its converted copy gives.
struct ExpandCase {
    const char* name;
    int width;
    int paletteCount;      // 0: grey levels
    uint32_t heldEntries;  // entries the palette really holds (indices beyond read as black)
};
void PrintTo(const ExpandCase& c, std::ostream* out) {
    *out << c.name;
}

class BmpWriteExpanding : public ::testing::TestWithParam<ExpandCase> {};

// One codec writes the picture along two paths: a 24-bit copy through BeginWrite, then the depth-8
// original through BeginWriteExpanding. Equal files check the widening without a hand-made
// expected result, and the saved pixels show that the source was not altered.
TEST_P(BmpWriteExpanding, GivesTheBytesOfTheConvertedCopy) {
    const ExpandCase& c = GetParam();
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(image.Create(c.width, 3, 8, c.paletteCount), 1);
    // Gives indexes 7, 60, 113, 166 and so on, wrapping at 256. With nine held entries 7 is found
    // and 60 lies beyond; with a palette of four even 7 does.
    for (uint32_t i = 0; i < image.PixelBytes(); ++i) image.Pixels()[i] = static_cast<uint8_t>(i * 53 + 7);
    for (int i = 0; i < c.paletteCount; ++i) {
        image.PaletteEntries()[i] = ColorEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                               static_cast<uint8_t>(i * 7), 0, 0};
    }
    // Shortening after creation leaves pixels that refer to entries no longer held. Grey images
    // have no entries to drop.
    if (c.paletteCount > 0) image.Palette()->Truncate(c.heldEntries);
    const std::vector<uint8_t> before(image.Pixels(), image.Pixels() + image.PixelBytes());

    RasterImage converted;
    ASSERT_EQ(image.ConvertTo(converted, 24, 0), 1);
    BmpCodec codec;
    ASSERT_EQ(codec.BeginWrite(scratch.File("copy.bmp").c_str(), &converted, 24, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    ASSERT_EQ(codec.BeginWriteExpanding(scratch.File("rows.bmp").c_str(), &image, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    EXPECT_EQ(ReadBytes(scratch.File("rows.bmp")), ReadBytes(scratch.File("copy.bmp")));
    EXPECT_EQ(std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes()), before);
}

// The widths vary the padding of the 24-bit rows: 1 pixel needs 1 pad byte (3 to 4), 7 need 3 (21
// to 24) and 6 need 2 (18 to 20).
INSTANTIATE_TEST_SUITE_P(Pictures, BmpWriteExpanding,
                         ::testing::Values(ExpandCase{"GreyOnePixelWide", 1, 0, 0},
                                           ExpandCase{"GreyPaddedRows", 5, 0, 0},
                                           ExpandCase{"FullPalette", 7, 256, 256},
                                           ExpandCase{"IndicesBeyondTheHeldEntries", 6, 256, 9},
                                           ExpandCase{"SmallPalette", 3, 4, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Depth 24 is refused too, although BeginWrite takes it: this path is for depth 8 alone. No output
// file may be left behind.
TEST(BmpWrite, ExpandingRefusesAnythingButDepthEight) {
    ScratchDir scratch;
    for (const int depth : {16, 24, 32}) {
        RasterImage image;
        ASSERT_EQ(image.Create(2, 2, depth, 0), 1);
        BmpCodec codec;
        EXPECT_EQ(codec.BeginWriteExpanding(scratch.File("out.bmp").c_str(), &image, nullptr), 0) << depth;
        EXPECT_EQ(codec.Write(), 0);
        image.Reset();
        EXPECT_TRUE(scratch.Entries().empty()) << depth;
    }
}

// One row of 3 bytes padded to 4 after 54 bytes of header gives the size 58 at byte 2. The image
// size and resolution fields and the pad byte are all zero, and a change in any of them shows
// here.
TEST(BmpWrite, OneByOneHasTheExactBytes) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(ShapeImage(image, {1, 1, {0x11, 0x22, 0x33}}), 1);
    const std::string target = scratch.File("out.bmp");
    BmpCodec codec;
    ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    const std::vector<uint8_t> expected = {
        'B',  'M',  58,   0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40,   0,    0,    0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0,
        24,   0,    0,    0, 0, 0,  // size, width, height, planes, bits, compression
        0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0,
        0,    0,    0,    0, 0, 0,  // image size, resolutions, colour counts
        0x33, 0x22, 0x11, 0};       // blue, green, red, pad
    EXPECT_EQ(ReadBytes(target), expected);
    image.Reset();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"out.bmp"}));
}

// Two pixels take 6 bytes, padded to 8, so the size is 54 + 2 * 8 = 70. Twelve different values
// make a swapped row, pixel or channel visible.
TEST(BmpWrite, TwoByTwoHasTheExactBytesBottomRowFirst) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(ShapeImage(image, {2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}), 1);
    const std::string target = scratch.File("out.bmp");
    BmpCodec codec;
    ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    const std::vector<uint8_t> expected = {
        'B', 'M', 70, 0,  0,  0,  0, 0, 0, 0, 54, 0, 0, 0,                     //
        40,  0,   0,  0,  2,  0,  0, 0, 2, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0,  //
        0,   0,   0,  0,  0,  0,  0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,  //
        9,   8,   7,  12, 11, 10, 0, 0,                                        // bottom image row
        3,   2,   1,  6,  5,  4,  0, 0};                                       // top image row
    EXPECT_EQ(ReadBytes(target), expected);
}

// As 37 is odd, the 45 bytes all differ modulo 256, so a misplaced one shows. Rows of 15 bytes
// take 16 in the file.
TEST(BmpWrite, WrittenFileReadsBackToTheSamePixels) {
    ScratchDir scratch;
    RgbPicture picture{5, 3, {}};
    for (int i = 0; i < 5 * 3 * 3; ++i) picture.rgb.push_back(static_cast<uint8_t>(i * 37 + 11));
    RasterImage image;
    ASSERT_EQ(ShapeImage(image, picture), 1);
    const std::string target = scratch.File("out.bmp");
    BmpCodec codec;
    ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    EXPECT_EQ(ReadBytes(target).size(), 54u + 3 * 16);
    RasterImage back;
    const ReadOutcome outcome = ReadFile(target, back);
    ASSERT_EQ(outcome.read, 1);
    EXPECT_EQ(ImageRgb(back), picture.rgb);
    // The writer leaves its image as it was.
    EXPECT_EQ(ImageRgb(image), picture.rgb);
}

// The writer wants depth 24 both for the image and for the request, and each case breaks one of
// the two.
struct WriteRefusalCase {
    const char* name;
    int imageDepth;  // 0: an empty image
    int requestedDepth;
};
void PrintTo(const WriteRefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class BmpWriteRefusalTest : public ::testing::TestWithParam<WriteRefusalCase> {};

// The target exists beforehand, so a writer that emptied it before checking its arguments would be
// caught.
TEST_P(BmpWriteRefusalTest, LeavesTheTargetAsItWas) {
    ScratchDir scratch;
    RasterImage image;
    if (GetParam().imageDepth != 0) {
        ASSERT_EQ(image.Create(2, 2, GetParam().imageDepth, 0), 1);
    }
    const std::string target = scratch.File("out.bmp");
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    WriteBytes(target, before);
    BmpCodec codec;
    EXPECT_EQ(codec.BeginWrite(target.c_str(), &image, GetParam().requestedDepth, nullptr), 0);
    EXPECT_EQ(codec.Write(), 0);
    EXPECT_EQ(ReadBytes(target), before);
    image.Reset();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"out.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Refusals, BmpWriteRefusalTest,
                         ::testing::Values(WriteRefusalCase{"RequestedDepth8", 24, 8},
                                           WriteRefusalCase{"RequestedDepth32", 24, 32},
                                           WriteRefusalCase{"ImageDepth8", 8, 24},
                                           WriteRefusalCase{"ImageDepth32", 32, 24},
                                           WriteRefusalCase{"EmptyImage", 0, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpWrite, TargetInMissingFolderCreatesNothing) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(ShapeImage(image, KnownPicture()), 1);
    BmpCodec codec;
    EXPECT_EQ(codec.BeginWrite(scratch.File("no-such-folder/out.bmp").c_str(), &image, 24, nullptr), 0);
    image.Reset();
    EXPECT_TRUE(scratch.Entries().empty());
}

// The target keeps its old content until Write succeeds, because the rows go to a separate file
// that Reset drops. The inner block ends the codec's life first, so the last checks cover its
// destructor too.
TEST(BmpWrite, ResetAfterBeginWriteAbandonsTheTemporaryFile) {
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(ShapeImage(image, KnownPicture()), 1);
    const std::string target = scratch.File("out.bmp");
    WriteBytes(target, {'o', 'l', 'd'});
    {
        BmpCodec codec;
        ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, nullptr), 1);
        // The new file and the pixel store have no names: only the old target shows.
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"out.bmp"}));
        EXPECT_EQ(scratch.PixelStores().size(), 1u);
        codec.Reset();
        EXPECT_EQ(codec.Write(), 0);
    }
    image.Reset();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>({"out.bmp"}));
    EXPECT_EQ(ReadBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));
}

// ---- Progress ----

struct ProgressCall {
    int direction;
    int percent;
    int row;
    int reserved;
    bool operator==(const ProgressCall&) const = default;
};
// The callback gets no caller data, so calls are collected in a global. Clear it before each run,
// or the reports of the last one remain.
std::vector<ProgressCall> g_calls;
void Record(int direction, int percent, int row, int reserved) {
    g_calls.push_back({direction, percent, row, reserved});
}

// The percentage is the share of rows done: 50 after row 0 of two, 100 after row 1. The direction
// is 0 for writing and 1 for reading. The repeated last call shows up in the finished runs here
// but not in the cut one.
TEST(BmpProgress, ReportsEveryRowAndTheLastOnceMore) {
    ScratchDir scratch;
    const RgbPicture picture = KnownPicture();
    RasterImage image;
    ASSERT_EQ(ShapeImage(image, picture), 1);
    const std::string target = scratch.File("out.bmp");
    g_calls.clear();
    BmpCodec codec;
    ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, Record), 1);
    ASSERT_EQ(codec.Write(), 1);
    EXPECT_EQ(g_calls, (std::vector<ProgressCall>{{0, 50, 0, 0}, {0, 100, 1, 0}, {0, 100, 1, 0}}));

    g_calls.clear();
    RasterImage back;
    ASSERT_EQ(ReadFile(target, back, Record).read, 1);
    EXPECT_EQ(g_calls, (std::vector<ProgressCall>{{1, 50, 0, 0}, {1, 100, 1, 0}, {1, 100, 1, 0}}));

    // A failing read reports the last row once; a refused header reports nothing.
    std::vector<uint8_t> cut = ReadBytes(target);
    cut.resize(cut.size() - 1);
    WriteBytes(target, cut);
    g_calls.clear();
    ASSERT_EQ(ReadFile(target, back, Record).read, 0);
    EXPECT_EQ(g_calls, (std::vector<ProgressCall>{{1, 50, 0, 0}, {1, 100, 1, 0}}));
    g_calls.clear();
    WriteBytes(target, {'B', 'M'});
    EXPECT_EQ(ReadFile(target, back, Record).begin, 0);
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace velmora::test
