// Every bitmap variant, built byte by byte with known pixels: palettes of every depth, run-length
// escapes, bit fields with and without alpha, OS/2 headers; then the refusals, each with its reason.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codecs/bmp/bmp_format.h"
#include "codecs/bmp/bmp_pixels.h"
#include "tests/codecs/bmp/bmp_variants.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

using Rgba = std::array<uint8_t, 4>;

// The header parse and pixel decode a reader runs, over bytes in memory.
ReadOutcome ReadBmp(const std::vector<uint8_t>& bytes, RasterImage& image, bool salvage = false) {
    ByteSource source;
    source.Borrow(bytes);
    ReadOutcome outcome;
    bmp::BmpFormat format;
    outcome.failure = bmp::ParseBmpFormat(source, &format);
    if (!outcome.failure.IsOk()) return outcome;
    outcome.begin = 1;
    outcome.header.hasAlpha = format.alpha;
    outcome.header.variant = format.Variant();
    const int depth = format.ImageDepth();
    if (!image.Create(static_cast<int>(format.width), static_cast<int>(format.height), depth,
                      depth == 8 ? static_cast<int>(format.paletteCount) : 0)) {
        outcome.failure = Status::Make(StatusCode::TooLarge);
        return outcome;
    }
    if (depth == 8) std::copy_n(format.palette.begin(), format.paletteCount, image.PaletteEntries());
    std::string warning;
    outcome.failure = bmp::DecodeBmpPixels(source, format, image, nullptr, salvage, &warning);
    if (!warning.empty()) outcome.header.warnings.push_back(warning);
    outcome.read = outcome.failure.IsOk() ? 1 : 0;
    return outcome;
}

const std::vector<std::array<uint8_t, 3>> kPalette = {
    {10, 20, 30},  {200, 0, 0},  {0, 180, 0},  {0, 0, 160},    {255, 255, 0}, {0, 255, 255},
    {255, 0, 255}, {90, 90, 90}, {1, 2, 3},    {4, 5, 6},      {7, 8, 9},     {10, 11, 12},
    {13, 14, 15},  {16, 17, 18}, {19, 20, 21}, {250, 251, 252}};

Rgba P(size_t index) {
    if (index >= kPalette.size()) return {0, 0, 0, 255};
    return {kPalette[index][0], kPalette[index][1], kPalette[index][2], 255};
}

struct VariantCase {
    const char* name;
    BmpVariant bmp;
    int depth;
    std::vector<Rgba> pixels;  // top row first
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (const int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

std::vector<VariantCase> Cases() {
    std::vector<VariantCase> cases;
    auto palette = [](size_t n) {
        return std::vector<std::array<uint8_t, 3>>(kPalette.begin(),
                                                   kPalette.begin() + static_cast<std::ptrdiff_t>(n));
    };
    {
        // 1 bit, 3 x 2, bottom-up: each row one byte of bits, padded to four.
        BmpVariant v{.width = 3, .height = 2, .bitCount = 1, .palette = palette(2)};
        v.pixelData = Bytes({0b01000000, 0, 0, 0, 0b10100000, 0, 0, 0});
        cases.push_back({"pal1", v, 8, {P(1), P(0), P(1), P(0), P(1), P(0)}});
    }
    {
        // A 1-entry palette: index 1 has no colour of its own and shows black.
        BmpVariant v{.width = 2, .height = 1, .bitCount = 1, .colorsUsed = 1, .palette = palette(1)};
        v.pixelData = Bytes({0b01000000, 0, 0, 0});
        cases.push_back({"pal1_short_palette", v, 8, {P(0), P(99)}});
    }
    {
        BmpVariant v{.width = 5, .height = 1, .bitCount = 2, .palette = palette(4)};
        v.pixelData = Bytes({0b00011011, 0b10000000, 0, 0});
        cases.push_back({"pal2", v, 8, {P(0), P(1), P(2), P(3), P(2)}});
    }
    {
        BmpVariant v{.width = 3, .height = -2, .bitCount = 4, .palette = palette(16)};
        v.pixelData = Bytes({0x0F, 0x70, 0, 0, 0x12, 0x30, 0, 0});
        cases.push_back({"pal4_top_down", v, 8, {P(0), P(15), P(7), P(1), P(2), P(3)}});
    }
    {
        // 6 colours used; index 200 lies past them.
        BmpVariant v{.width = 3, .height = 1, .bitCount = 8, .colorsUsed = 6, .palette = palette(6)};
        v.pixelData = Bytes({5, 0, 200, 0});
        cases.push_back({"pal8_short_palette", v, 8, {P(5), P(0), P(99)}});
    }
    {
        BmpVariant v{.headerSize = 12, .width = 2, .height = 2, .bitCount = 8, .palette = palette(3)};
        v.pixelData = Bytes({0, 1, 0, 0, 2, 1, 0, 0});
        cases.push_back({"pal8_os2_core_three_byte_entries", v, 8, {P(2), P(1), P(0), P(1)}});
    }
    {
        BmpVariant v{.headerSize = 16, .width = 2, .height = 1, .bitCount = 8, .palette = palette(16)};
        v.pixelData = Bytes({9, 15, 0, 0});
        cases.push_back({"pal8_os2_short_header", v, 8, {P(9), P(15)}});
    }
    {
        // A gap between the palette and the pixels: the file header's offset is honoured.
        BmpVariant v{.width = 2, .height = 1, .bitCount = 8, .palette = palette(4)};
        v.pixelOffsetOverride = 14 + 40 + 16 + 10;
        v.pixelData = Bytes({3, 2, 0, 0});
        cases.push_back({"pal8_gap_before_pixels", v, 8, {P(3), P(2)}});
    }
    {
        BmpVariant v{.width = 2, .height = 1, .bitCount = 24};
        v.pixelData = Bytes({1, 2, 3, 4, 5, 6, 0, 0});
        cases.push_back({"rgb24", v, 24, {{3, 2, 1, 255}, {6, 5, 4, 255}}});
    }
    {
        // 5-5-5 without bit fields: red 31, green 0, blue 16 -> 255, 0, 132.
        BmpVariant v{.width = 2, .height = 1, .bitCount = 16};
        const uint16_t a = 31 << 10 | 16;
        const uint16_t b = 1 << 5;
        v.pixelData = Bytes({a & 0xFF, a >> 8, b & 0xFF, b >> 8});
        cases.push_back({"rgb16_555", v, 24, {{255, 0, 132, 255}, {0, 8, 0, 255}}});
    }
    {
        BmpVariant v{
            .width = 1, .height = 1, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}};
        const uint16_t a = 31 << 11 | 63 << 5 | 0;
        v.pixelData = Bytes({a & 0xFF, a >> 8, 0, 0});
        cases.push_back({"rgb16_565_fields_after_header", v, 24, {{255, 255, 0, 255}}});
    }
    {
        // 4-4-4-4 with alpha in a V5 header.
        BmpVariant v{.headerSize = 124, .width = 2, .height = 1, .bitCount = 16, .compression = 3};
        v.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        v.pixelData = Bytes({0x5F, 0x8A, 0x00, 0x0F, 0, 0});
        cases.push_back({"rgba16_4444_v5", v, 32, {{170, 85, 255, 136}, {255, 0, 0, 0}}});
    }
    {
        // Plain 32 bits: the fourth byte is padding, whatever it holds.
        BmpVariant v{.width = 1, .height = 1, .bitCount = 32};
        v.pixelData = Bytes({10, 20, 30, 77});
        cases.push_back({"rgb32_fourth_byte_ignored", v, 24, {{30, 20, 10, 255}}});
    }
    {
        // A 56-byte header with an alpha mask, channels in an unusual order.
        BmpVariant v{.headerSize = 56, .width = 2, .height = 1, .bitCount = 32, .compression = 3};
        v.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
        v.pixelData = Bytes({1, 2, 3, 128, 4, 5, 6, 0});
        cases.push_back({"rgba32_fields_v3", v, 32, {{1, 2, 3, 128}, {4, 5, 6, 0}}});
    }
    {
        // Every alpha 0 under an alpha mask: read as opaque.
        BmpVariant v{.headerSize = 108, .width = 2, .height = 1, .bitCount = 32, .compression = 3};
        v.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        v.pixelData = Bytes({1, 2, 3, 0, 4, 5, 6, 0});
        cases.push_back({"rgba32_all_zero_alpha_is_opaque", v, 32, {{3, 2, 1, 255}, {6, 5, 4, 255}}});
    }
    {
        // 11-11-10 bit fields, widened with rounding: red 2040 of 2047 is 254, blue 1023 is 255.
        BmpVariant v{.width = 1, .height = 1, .bitCount = 32, .compression = 3};
        v.masks = {0xFFE00000, 0x001FFC00, 0x000003FF};
        v.pixelData = Bytes({0xFF, 0x03, 0x00, 0xFF});
        cases.push_back({"rgb32_111110", v, 24, {{254, 0, 255, 255}}});
    }
    {
        // RLE8, 4 x 3: a run cut at the row's end, an odd literal with its pad, an end of line, a
        // delta over a pixel, and the end of the bitmap before the top row.
        BmpVariant v{.width = 4, .height = 3, .bitCount = 8, .compression = 1, .palette = palette(16)};
        v.pixelData = Bytes({6, 2,              // bottom row: 2 2 2 2 (two dropped)
                             0, 0,              // end of line
                             0, 3, 5, 6, 7, 0,  // literal 5 6 7, padded
                             0, 2, 1, 1,        // delta: one right, one up
                             1, 9,              // top row, second pixel... from x = 4: dropped
                             0, 1});
        cases.push_back(
            {"rle8_escapes", v, 8, {P(0), P(0), P(0), P(0), P(5), P(6), P(7), P(0), P(2), P(2), P(2), P(2)}});
    }
    {
        // RLE4, 5 x 2: a run alternating its two nibbles, a literal of 3 nibbles (2 bytes, even),
        // a delta straight to the next row.
        BmpVariant v{.width = 5, .height = 2, .bitCount = 4, .compression = 2, .palette = palette(16)};
        v.pixelData = Bytes({5, 0x12,           // 1 2 1 2 1
                             0, 0,              // end of line
                             0, 2, 1, 0,        // delta: one right, no rows
                             0, 3, 0xAB, 0xC0,  // literal A B C
                             0, 1});
        cases.push_back(
            {"rle4_escapes", v, 8, {P(0), P(10), P(11), P(12), P(0), P(1), P(2), P(1), P(2), P(1)}});
    }
    return cases;
}

class BmpVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BmpVariantTest, PixelsAreWhatTheBytesSay) {
    const VariantCase& c = GetParam();
    ScratchDir scratch;
    RasterImage image;
    const ReadOutcome outcome = ReadBmp(MakeBmpVariant(c.bmp), image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(image.Depth(), c.depth);
    if (c.depth == 8) {
        const int indexBits = c.bmp.compression == 2 ? 4 : c.bmp.bitCount;
        EXPECT_EQ(image.PaletteCount(), 1 << indexBits);
    }
    std::vector<uint8_t> expected;
    for (const Rgba& p : c.pixels) expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(ImageRgba(image), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BmpVariantTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    BmpVariant bmp;
    StatusCode code;
    const char* words;  // part of the reason
};

std::vector<RefusalCase> Refusals() {
    std::vector<RefusalCase> cases;
    const BmpVariant plain{.width = 2, .height = 2, .bitCount = 24, .pixelData = std::vector<uint8_t>(16, 7)};
    auto with = [&](auto change) {
        BmpVariant v = plain;
        change(v);
        return v;
    };
    cases.push_back({"jpeg_inside", with([](BmpVariant& v) { v.compression = 4, v.bitCount = 0; }),
                     StatusCode::Unsupported, "JPEG"});
    cases.push_back({"png_inside", with([](BmpVariant& v) { v.compression = 5, v.bitCount = 0; }),
                     StatusCode::Unsupported, "PNG"});
    cases.push_back({"os2_rle24", with([](BmpVariant& v) { v.headerSize = 64, v.compression = 4; }),
                     StatusCode::Unsupported, "RLE24"});
    cases.push_back({"rle_top_down",
                     with([](BmpVariant& v) { v.bitCount = 8, v.compression = 1, v.height = -2; }),
                     StatusCode::Corrupt, "top-down"});
    cases.push_back({"planes", with([](BmpVariant& v) { v.planes = 3; }), StatusCode::Corrupt, "plane"});
    cases.push_back(
        {"bit_count", with([](BmpVariant& v) { v.bitCount = 30000; }), StatusCode::Corrupt, "bit count"});
    cases.push_back(
        {"header_size", with([](BmpVariant& v) { v.headerSize = 20; }), StatusCode::Corrupt, "size 20"});
    cases.push_back(
        {"negative_width", with([](BmpVariant& v) { v.width = -2; }), StatusCode::Corrupt, "width"});
    cases.push_back({"mask_with_a_gap", with([](BmpVariant& v) {
                         v.bitCount = 16, v.compression = 3, v.masks = {0xF00F, 0x00F0, 0x0F00};
                     }),
                     StatusCode::Corrupt, "mask"});
    cases.push_back(
        {"rows_cut", with([](BmpVariant& v) { v.pixelData.resize(10); }), StatusCode::Truncated, "1 of 2"});
    cases.push_back({"rle_cut", with([](BmpVariant& v) {
                         v.bitCount = 8, v.compression = 1, v.palette = {{1, 1, 1}};
                         v.pixelData = Bytes({2, 0, 0, 0, 1});
                     }),
                     StatusCode::Truncated, "run-length"});
    // A kilobyte of run-length data paints at most 130560 pixels of the 900 million claimed, the
    // rest background: refused before the store, whether the data ends at once or not at all.
    for (const auto& [name, data] : {std::pair{"rle8_canvas_beyond_its_runs", Bytes({0, 1})},
                                     std::pair{"rle8_runs_cut_at_once", Bytes({})}}) {
        BmpVariant v{
            .width = 30000, .height = 30000, .bitCount = 8, .compression = 1, .palette = {{1, 1, 1}}};
        v.pixelData = data;
        v.pixelData.resize(1024, 0);
        cases.push_back({name, v, StatusCode::TooLarge, "RLE8 BMP of 30000 x 30000 pixels is implausible"});
    }
    return cases;
}

class BmpRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BmpRefusalTest, FailsWithItsReason) {
    const RefusalCase& c = GetParam();
    ScratchDir scratch;
    RasterImage image;
    const ReadOutcome outcome = ReadBmp(MakeBmpVariant(c.bmp), image);
    EXPECT_EQ(outcome.read, 0);
    EXPECT_EQ(outcome.failure.Code(), c.code) << outcome.failure.Message();
    EXPECT_NE(outcome.failure.Message().find(c.words), std::string::npos) << outcome.failure.Message();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BmpRefusalTest, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpVariants, SalvageKeepsTheRowsBeforeTheCut) {
    ScratchDir scratch;
    BmpVariant v{.width = 1, .height = 3, .bitCount = 24};
    v.pixelData = Bytes({1, 2, 3, 0, 4, 5, 6, 0});  // the bottom two of three rows
    RasterImage image;
    const ReadOutcome outcome = ReadBmp(MakeBmpVariant(v), image, true);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    ASSERT_EQ(outcome.header.warnings.size(), 1u);
    EXPECT_EQ(ImageRgba(image), (std::vector<uint8_t>{0, 0, 0, 255, 6, 5, 4, 255, 3, 2, 1, 255}));
}

// Background is believed up to a size any writer fills cheaply: a small RLE picture whose data ends
// at once reads, every pixel index 0.
TEST(BmpVariants, SmallRunLengthPictureMayBeAllBackground) {
    ScratchDir scratch;
    BmpVariant v{
        .width = 4000, .height = 4000, .bitCount = 8, .compression = 1, .palette = {{1, 1, 1}, {2, 2, 2}}};
    v.pixelData = Bytes({0, 1});
    RasterImage image;
    const ReadOutcome outcome = ReadBmp(MakeBmpVariant(v), image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(image.Row(1234)[567], 0);
}

// Every cut of every fixture gives a result and a reason, never a crash.
TEST(BmpVariants, EveryTruncationOfEveryVariantEndsCleanly) {
    ScratchDir scratch;
    for (const VariantCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> whole = MakeBmpVariant(c.bmp);
        for (size_t length = 0; length < whole.size(); ++length) {
            const std::vector<uint8_t> cut(whole.begin(),
                                           whole.begin() + static_cast<std::ptrdiff_t>(length));
            RasterImage image;
            const ReadOutcome outcome = ReadBmp(cut, image);
            if (outcome.read != 1) {
                EXPECT_FALSE(outcome.failure.Message().empty()) << length;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test
