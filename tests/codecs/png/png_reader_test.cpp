#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "convert/probing_loader.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> Pixels(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

std::vector<Rgb> PaletteOf(const RasterImage& image) {
    std::vector<Rgb> colours;
    for (int i = 0; i < image.PaletteCount(); ++i) {
        const ColorEntry& e = image.PaletteEntries()[i];
        colours.push_back({e.red, e.green, e.blue});
    }
    return colours;
}

// Reads through the codec alone: BeginRead and Read must both succeed.
bool ReadPng(const std::string& path, RasterImage& image, int* kind = nullptr) {
    PngCodec codec;
    if (codec.BeginRead(path.c_str(), &image, nullptr) != 1) return false;
    if (kind != nullptr) *kind = codec.Kind();
    return codec.Read() == 1;
}

// ---- How each PNG header maps onto an image, with the pixels it must give. ----

struct HeaderCase {
    const char* name;
    PngFixture fixture;
    int depth;
    int paletteCount;
    int kind;
    std::vector<uint8_t> pixels;
};

PngFixture Fixture(int colorType, int bitDepth, std::vector<uint8_t> samples) {
    PngFixture f;
    f.width = 4;
    f.height = 2;
    f.colorType = colorType;
    f.bitDepth = bitDepth;
    f.samples = std::move(samples);
    return f;
}

const std::vector<Rgb> kSixteenColours = {{0, 0, 0},       {255, 0, 0},     {0, 255, 0},     {0, 0, 255},
                                          {255, 255, 0},   {0, 255, 255},   {255, 0, 255},   {10, 20, 30},
                                          {40, 50, 60},    {70, 80, 90},    {100, 110, 120}, {130, 140, 150},
                                          {160, 170, 180}, {190, 200, 210}, {220, 230, 240}, {250, 251, 252}};

std::vector<HeaderCase> HeaderCases() {
    std::vector<HeaderCase> cases;
    cases.push_back({"grey1",
                     Fixture(kGrey, 1, {0, 1, 0, 1, 1, 1, 0, 0}),
                     8,
                     0,
                     kPngKindGrey,
                     {0, 255, 0, 255, 255, 255, 0, 0}});
    cases.push_back({"grey2",
                     Fixture(kGrey, 2, {0, 1, 2, 3, 3, 2, 1, 0}),
                     8,
                     0,
                     kPngKindGrey,
                     {0, 85, 170, 255, 255, 170, 85, 0}});
    cases.push_back({"grey4",
                     Fixture(kGrey, 4, {0, 5, 10, 15, 1, 2, 3, 4}),
                     8,
                     0,
                     kPngKindGrey,
                     {0, 85, 170, 255, 17, 34, 51, 68}});
    cases.push_back({"grey8",
                     Fixture(kGrey, 8, {0, 1, 127, 128, 200, 254, 255, 9}),
                     8,
                     0,
                     kPngKindGrey,
                     {0, 1, 127, 128, 200, 254, 255, 9}});
    {
        // libpng could widen a keyed low-bit grey file to grey plus alpha; rows stay one byte a pixel.
        HeaderCase c{"grey2_tRNS", Fixture(kGrey, 2, {0, 1, 2, 3, 3, 2, 1, 0}), 8, 0,
                     kPngKindGrey, {0, 85, 170, 255, 255, 170, 85, 0}};
        c.fixture.transparentGrey = 1;
        cases.push_back(c);
    }
    {
        HeaderCase c{"grey8_tRNS",
                     Fixture(kGrey, 8, {0, 1, 127, 128, 200, 254, 255, 9}),
                     8,
                     0,
                     kPngKindGrey,
                     {0, 1, 127, 128, 200, 254, 255, 9}};
        c.fixture.transparentGrey = 127;
        cases.push_back(c);
    }
    cases.push_back({"grey_alpha8",
                     Fixture(kGreyAlpha, 8, {10, 255, 20, 0, 30, 128, 40, 1, 50, 2, 60, 3, 70, 4, 80, 5}),
                     8,
                     0,
                     kPngKindGrey,
                     {10, 20, 30, 40, 50, 60, 70, 80}});
    {
        HeaderCase c{"palette1",
                     Fixture(kPalette, 1, {0, 1, 1, 0, 1, 1, 1, 0}),
                     8,
                     2,
                     kPngKindPalette,
                     {0, 1, 1, 0, 1, 1, 1, 0}};
        c.fixture.palette = {{1, 2, 3}, {250, 240, 230}};
        c.fixture.paletteAlpha = {0};
        cases.push_back(c);
    }
    {
        HeaderCase c{"palette4_16",
                     Fixture(kPalette, 4, {0, 3, 7, 15, 15, 8, 1, 0}),
                     8,
                     16,
                     kPngKindPalette,
                     {0, 3, 7, 15, 15, 8, 1, 0}};
        c.fixture.palette = kSixteenColours;
        cases.push_back(c);
    }
    {
        HeaderCase c{"palette8_3",
                     Fixture(kPalette, 8, {2, 1, 0, 2, 0, 0, 1, 1}),
                     8,
                     3,
                     kPngKindPalette,
                     {2, 1, 0, 2, 0, 0, 1, 1}};
        c.fixture.palette = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
        cases.push_back(c);
    }
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 24; ++i) rgb.push_back(static_cast<uint8_t>(i * 11));
    cases.push_back({"rgb8", Fixture(kRgb, 8, rgb), 24, 0, kPngKindRgb, rgb});
    {
        HeaderCase c{"rgb8_tRNS_sRGB", Fixture(kRgb, 8, rgb), 24, 0, kPngKindRgb, rgb};
        c.fixture.srgb = true;
        cases.push_back(c);
    }
    {
        HeaderCase c{"rgb8_gamma45455", Fixture(kRgb, 8, rgb), 24, 0, kPngKindRgb, rgb};
        c.fixture.gamma = 0.45455;
        cases.push_back(c);
    }
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> argb;
    for (int p = 0; p < 8; ++p) {
        const uint8_t r = static_cast<uint8_t>(p * 30), g = static_cast<uint8_t>(p * 7 + 1),
                      b = static_cast<uint8_t>(255 - p), a = static_cast<uint8_t>(p * 36);
        rgba.insert(rgba.end(), {r, g, b, a});
        argb.insert(argb.end(), {a, r, g, b});
    }
    cases.push_back({"rgba8", Fixture(kRgba, 8, rgba), 32, 0, kPngKindRgba, argb});
    return cases;
}

using test::PrintTo;

class PngHeaderKinds : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PngHeaderKinds, DecodeToTheImageLayoutWithKnownPixels) {
    const HeaderCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("in.png");
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        PngFixture fixture = c.fixture;
        fixture.interlaced = interlaced;
        ASSERT_TRUE(WritePng(path, fixture));
        RasterImage image;
        int kind = 0;
        ASSERT_TRUE(ReadPng(path, image, &kind));
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(image.Width(), 4);
        EXPECT_EQ(image.Height(), 2);
        EXPECT_EQ(image.Depth(), c.depth);
        EXPECT_EQ(image.PaletteCount(), c.paletteCount);
        EXPECT_EQ(Pixels(image), c.pixels);
        if (c.paletteCount > 0) {
            EXPECT_EQ(PaletteOf(image), c.fixture.palette);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngHeaderKinds, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Larger fixtures against libpng's own decode. ----

PngFixture Noise(int colorType, int bitDepth, uint32_t width, uint32_t height, bool interlaced) {
    PngFixture f;
    f.width = width;
    f.height = height;
    f.colorType = colorType;
    f.bitDepth = bitDepth;
    f.interlaced = interlaced;
    const int maxSample = colorType == kPalette ? 11 : (1 << (bitDepth > 8 ? 8 : bitDepth)) - 1;
    uint32_t state = 12345;
    const size_t count = size_t{width} * height * static_cast<size_t>(Channels(colorType));
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        f.samples.push_back(static_cast<uint8_t>((state >> 16) % static_cast<uint32_t>(maxSample + 1)));
    }
    if (colorType == kPalette) {
        for (int i = 0; i < 12; ++i) {
            f.palette.push_back({static_cast<uint8_t>(i * 20), static_cast<uint8_t>(255 - i * 9),
                                 static_cast<uint8_t>(i * i)});
        }
    }
    return f;
}

TEST(PngReader, AdamSevenFileGivesTheSameImageAsItsProgressiveTwin) {
    ScratchDir scratch;
    const struct {
        int colorType;
        int bitDepth;
    } kinds[] = {{kGrey, 1}, {kGrey, 4}, {kGrey, 8}, {kPalette, 4}, {kPalette, 8}, {kRgb, 8}, {kRgba, 8}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(testing::Message() << "colour type " << k.colorType << ", " << k.bitDepth << " bits");
        // Odd sizes leave some Adam7 passes empty or partial.
        ASSERT_TRUE(WritePng(scratch.File("p.png"), Noise(k.colorType, k.bitDepth, 13, 11, false)));
        ASSERT_TRUE(WritePng(scratch.File("i.png"), Noise(k.colorType, k.bitDepth, 13, 11, true)));
        RasterImage progressive;
        RasterImage interlaced;
        ASSERT_TRUE(ReadPng(scratch.File("p.png"), progressive));
        ASSERT_TRUE(ReadPng(scratch.File("i.png"), interlaced));
        EXPECT_EQ(Pixels(progressive), Pixels(interlaced));
        const OracleImage oracle = DecodeWithLibpng(scratch.File("i.png"));
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(Pixels(interlaced), oracle.pixels);
    }
}

TEST(PngReader, DeclaredGammaCorrectsSamplesButNeverThePalette) {
    ScratchDir scratch;
    // A linear file (gamma 1.0) shown on a 2.2 screen: v' = 255 * (v / 255) ^ (1 / 2.2).
    PngFixture rgb =
        Fixture(kRgb, 8, {0, 64, 128, 192, 255, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    rgb.gamma = 1.0;
    ASSERT_TRUE(WritePng(scratch.File("rgb.png"), rgb));
    RasterImage image;
    ASSERT_TRUE(ReadPng(scratch.File("rgb.png"), image));
    for (int i = 0; i < 6; ++i) {
        const double expected = 255.0 * std::pow(rgb.samples[i] / 255.0, 1.0 / 2.2);
        EXPECT_NEAR(image.Pixels()[i], expected, 1.0) << "sample " << i;
    }

    PngFixture palette = Fixture(kPalette, 8, {0, 1, 2, 0, 1, 2, 0, 1});
    palette.palette = {{0, 64, 128}, {192, 255, 10}, {1, 2, 3}};
    palette.gamma = 1.0;
    ASSERT_TRUE(WritePng(scratch.File("pal.png"), palette));
    ASSERT_TRUE(ReadPng(scratch.File("pal.png"), image));
    EXPECT_EQ(PaletteOf(image), palette.palette);
}

TEST(PngReader, SixteenBitFilesAreRefusedByEveryReader) {
    ScratchDir scratch;
    for (const int colorType : {kGrey, kRgb, kRgba, kGreyAlpha}) {
        SCOPED_TRACE(colorType);
        ASSERT_TRUE(WritePng(scratch.File("deep.png"), Noise(colorType, 16, 5, 3, false)));
        RasterImage image;
        PngCodec codec;
        EXPECT_EQ(codec.BeginRead(scratch.File("deep.png").c_str(), &image, nullptr), 0);
        EXPECT_EQ(codec.Read(), 0);
        EXPECT_EQ(LoadByProbing(scratch.File("deep.png").c_str(), &image, nullptr), VELMORA_NO_READER);
        image.Reset();
        EXPECT_TRUE(scratch.PixelStores().empty());
    }
}

TEST(PngReader, PixelsThatWouldNotFitTheStoreAreRefusedBeforeAnyAllocation) {
    ScratchDir scratch;
    // Within libpng's own size limits, but 70000 x 70000 RGBA is 18 GiB of pixels.
    for (const uint8_t colourType : {uint8_t{6}, uint8_t{0}}) {
        std::vector<uint8_t> file = PngSignature();
        const std::vector<uint8_t> ihdr = {0, 1, 0x11, 0x70, 0, 1, 0x11, 0x70, 8, colourType, 0, 0, 0};
        for (const auto& chunk :
             {MakeChunk("IHDR", ihdr), MakeChunk("IDAT", {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}),
              MakeChunk("IEND", {})}) {
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        WriteBytes(scratch.File("huge.png"), file);
        RasterImage image;
        PngCodec codec;
        EXPECT_EQ(codec.BeginRead(scratch.File("huge.png").c_str(), &image, nullptr), 0);
        EXPECT_EQ(image.Width(), 0);
        EXPECT_EQ(LoadByProbing(scratch.File("huge.png").c_str(), &image, nullptr), VELMORA_NO_READER);
        EXPECT_TRUE(scratch.PixelStores().empty());
    }
}

TEST(PngReader, TruncatedFilesFailCleanlyAtEveryLength) {
    ScratchDir scratch;
    const std::vector<uint8_t> whole = EncodePng(Noise(kRgb, 8, 19, 17, true), scratch.File("whole.png"));
    ASSERT_FALSE(whole.empty());
    const std::string path = scratch.File("cut.png");
    // Every cut before IEND ends decoding early; none may crash, hang or leave a store behind.
    for (size_t length = 0; length + 12 < whole.size(); length += (length < 64 ? 1 : 7)) {
        SCOPED_TRACE(length);
        WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length)));
        RasterImage image;
        EXPECT_EQ(LoadByProbing(path.c_str(), &image, nullptr), VELMORA_NO_READER);
        image.Reset();
        ASSERT_TRUE(scratch.PixelStores().empty());
    }
}

TEST(PngReader, DamagedPixelDataFailsReadAndTheCodecIsIdleAfterwards) {
    ScratchDir scratch;
    std::vector<uint8_t> file = EncodePng(Noise(kRgb, 8, 16, 16, false), scratch.File("x.png"));
    ASSERT_FALSE(file.empty());
    // Flip bytes inside the compressed data (past the zlib header), then fix the CRC so only zlib
    // can notice.
    const std::vector<uint8_t> idat = ChunkData(file, "IDAT");
    ASSERT_GT(idat.size(), 20u);
    std::vector<uint8_t> damaged = idat;
    for (size_t i = 2; i < damaged.size() - 4; i += 3) damaged[i] ^= 0x5A;
    std::vector<uint8_t> rebuilt = PngSignature();
    const auto ihdr = MakeChunk("IHDR", ChunkData(file, "IHDR"));
    const auto data = MakeChunk("IDAT", damaged);
    const auto end = MakeChunk("IEND", {});
    for (const auto* chunk : {&ihdr, &data, &end})
        rebuilt.insert(rebuilt.end(), chunk->begin(), chunk->end());
    WriteBytes(scratch.File("damaged.png"), rebuilt);

    RasterImage image;
    PngCodec codec;
    ASSERT_EQ(codec.BeginRead(scratch.File("damaged.png").c_str(), &image, nullptr), 1);
    EXPECT_EQ(codec.Read(), 0);
    EXPECT_EQ(codec.Kind(), 0);
    EXPECT_EQ(codec.Read(), 0) << "a second Read without BeginRead";
    // The codec is reusable after the failure.
    ASSERT_TRUE(WritePng(scratch.File("good.png"), Noise(kGrey, 8, 3, 3, false)));
    ASSERT_EQ(codec.BeginRead(scratch.File("good.png").c_str(), &image, nullptr), 1);
    EXPECT_EQ(codec.Read(), 1);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

TEST(PngReader, NonPngFilesAndMissingPathsAreRefused) {
    ScratchDir scratch;
    WriteBytes(scratch.File("text.png"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    WriteBytes(scratch.File("empty.png"), {});
    RasterImage image;
    PngCodec codec;
    EXPECT_EQ(codec.BeginRead(scratch.File("text.png").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(scratch.File("empty.png").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(scratch.File("absent.png").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(scratch.Path().c_str(), &image, nullptr), 0) << "a folder";
    EXPECT_EQ(codec.BeginRead(nullptr, &image, nullptr), 0);
    EXPECT_EQ(codec.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

std::vector<std::vector<int>> progressCalls;
void RecordProgress(int direction, int percent, int row, int reserved) {
    progressCalls.push_back({direction, percent, row, reserved});
}

TEST(PngReader, ProgressFollowsEveryRowOfEveryPassAndEndsAtTheLastRow) {
    ScratchDir scratch;
    ASSERT_TRUE(WritePng(scratch.File("i.png"), Noise(kRgb, 8, 3, 9, true)));
    RasterImage image;
    PngCodec codec;
    progressCalls.clear();
    ASSERT_EQ(codec.BeginRead(scratch.File("i.png").c_str(), &image, RecordProgress), 1);
    ASSERT_EQ(codec.Read(), 1);
    ASSERT_EQ(progressCalls.size(), 7u * 9u + 1u);
    EXPECT_EQ(progressCalls.front(), (std::vector<int>{1, 11, 0, 0}));
    EXPECT_EQ(progressCalls.back(), (std::vector<int>{1, 100, 8, 0}));
}

}  // namespace
}  // namespace velmora::test
