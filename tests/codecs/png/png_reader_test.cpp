/*
 * Exercises PngCodec's reading, alone and through LoadByProbing, on files made during each test.
 * Fixtures come from libpng or are assembled chunk by chunk, and results are compared with fixed
 * tables, formulas or libpng's own decode. A read takes two calls, BeginRead for the header and
 * then Read for the rows, with 1 as success. Refused, truncated and damaged files must also leave
 * no pixel store in the scratch folder, so tests reset an image that may hold pixels before they
 * look there.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "convert/probing_loader.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Copies all the bytes the image holds, so comparing with a table checks the size too: 4 x 2
// pixels at 24 bits must give 24 bytes, with no padding between rows.
std::vector<uint8_t> Pixels(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

// Copies just the three colours by field name, so a comparison says nothing about the other fields
// of a ColorEntry.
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
    // Asked between the two calls, while the codec knows the header. After a failed Read the kind
    // is 0 again, as the damaged-data test below checks.
    if (kind != nullptr) *kind = codec.Kind();
    return codec.Read() == 1;
}

// ---- How each PNG header maps onto an image, with the pixels it must give. ----

struct HeaderCase {
    const char* name;
    PngFixture fixture;
    // Bits per pixel of the decoded image, not of the file: a 1-bit grey file still gives 8.
    int depth;
    int paletteCount;
    // The codec's own classification of the file, read between BeginRead and Read.
    int kind;
    std::vector<uint8_t> pixels;
};

// The size is fixed at 4 x 2, so a full picture takes eight samples per channel. WritePng fills
// missing ones with 0 instead of failing.
PngFixture Fixture(int colorType, int bitDepth, std::vector<uint8_t> samples) {
    PngFixture f;
    f.width = 4;
    f.height = 2;
    f.colorType = colorType;
    f.bitDepth = bitDepth;
    f.samples = std::move(samples);
    return f;
}

// Sixteen entries are the most a 4-bit index can address, so index 15 in the palette4_16 case is
// in range.
const std::vector<Rgb> kSixteenColours = {{0, 0, 0},       {255, 0, 0},     {0, 255, 0},     {0, 0, 255},
                                          {255, 255, 0},   {0, 255, 255},   {255, 0, 255},   {10, 20, 30},
                                          {40, 50, 60},    {70, 80, 90},    {100, 110, 120}, {130, 140, 150},
                                          {160, 170, 180}, {190, 200, 210}, {220, 230, 240}, {250, 251, 252}};

std::vector<HeaderCase> HeaderCases() {
    std::vector<HeaderCase> cases;
    // Low-bit grey levels are spread over the full range: times 255 at 1 bit, times 85 at 2 bits
    // and times 17 at 4 bits, so the 4-bit level 10 must become 170.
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
        // Level 1 occurs twice in the samples. Both pixels must still read as plain 85, exactly as
        // in the grey2 case without a key.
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
        // The key matches the third sample, which must still come out as 127.
        c.fixture.transparentGrey = 127;
        cases.push_back(c);
    }
    // The samples are grey and alpha in turn. Alpha is dropped rather than blended: the second
    // pixel has alpha 0 and keeps its grey of 20.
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
        // Entry 0 is fully transparent, yet the default read keeps indices and a two-entry
        // palette.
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
        // Three entries where 8-bit indices could address 256: the image must report the stored
        // count, not the largest one possible.
        c.fixture.palette = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
        cases.push_back(c);
    }
    std::vector<uint8_t> rgb;
    // 4 x 2 pixels of 3 bytes make 24 samples. The largest is 23 * 11 = 253, so no value wraps.
    for (int i = 0; i < 24; ++i) rgb.push_back(static_cast<uint8_t>(i * 11));
    cases.push_back({"rgb8", Fixture(kRgb, 8, rgb), 24, 0, kPngKindRgb, rgb});
    {
        HeaderCase c{"rgb8_tRNS_sRGB", Fixture(kRgb, 8, rgb), 24, 0, kPngKindRgb, rgb};
        // sRGB is treated like a gamma of 0.45455, which a 2.2 screen cancels out, so the same
        // pixels are expected as without the chunk.
        c.fixture.srgb = true;
        cases.push_back(c);
    }
    {
        HeaderCase c{"rgb8_gamma45455", Fixture(kRgb, 8, rgb), 24, 0, kPngKindRgb, rgb};
        // 0.45455 * 2.2 is about 1, so declaring this gamma must not move any sample.
        c.fixture.gamma = 0.45455;
        cases.push_back(c);
    }
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> argb;
    for (int p = 0; p < 8; ++p) {
        const uint8_t r = static_cast<uint8_t>(p * 30), g = static_cast<uint8_t>(p * 7 + 1),
                      b = static_cast<uint8_t>(255 - p), a = static_cast<uint8_t>(p * 36);
        // The file stores R,G,B,A and the image A,R,G,B, with the colours not multiplied by alpha.
        // Pixel 1 is 30, 8, 254, 36 in the file and 36, 30, 8, 254 in the image.
        rgba.insert(rgba.end(), {r, g, b, a});
        argb.insert(argb.end(), {a, r, g, b});
    }
    cases.push_back({"rgba8", Fixture(kRgba, 8, rgba), 32, 0, kPngKindRgba, argb});
    return cases;
}

using test::PrintTo;

class PngHeaderKinds : public ::testing::TestWithParam<HeaderCase> {};

// Each header is written with and without Adam7, and both files must give the same pixels, since
// interlacing changes the order of the data and not the picture.
TEST_P(PngHeaderKinds, DecodeToTheImageLayoutWithKnownPixels) {
    const HeaderCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("in.png");
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        // The parameter is const and shared by both rounds, so the interlace flag is set on a
        // copy.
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
            // The palette must arrive in file order, because the pixels are indices into it.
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
    // The largest sample the file can hold: 1 at one bit, 15 at four, and 255 from eight bits up,
    // as samples are bytes. Palette files stop at 11 because the palette below has twelve entries,
    // so they need a bit depth of at least 4.
    const int maxSample = colorType == kPalette ? 11 : (1 << (bitDepth > 8 ? 8 : bitDepth)) - 1;
    // The seed is fixed, so two calls with the same type, depth and size give the same samples.
    // The interlaced comparison below depends on that.
    uint32_t state = 12345;
    const size_t count = size_t{width} * height * static_cast<size_t>(Channels(colorType));
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // The value is taken from bit 16 upward, because the low bits of this kind of generator
        // repeat after very short cycles.
        f.samples.push_back(static_cast<uint8_t>((state >> 16) % static_cast<uint32_t>(maxSample + 1)));
    }
    if (colorType == kPalette) {
        // No component wraps: entry 11 is 220, 156, 121.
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
        // Equal twins alone could hide a mistake made in both reads, which is why the interlaced
        // image is also compared with libpng's decode below.
        EXPECT_EQ(Pixels(progressive), Pixels(interlaced));
        const OracleImage oracle = DecodeWithLibpng(scratch.File("i.png"));
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(Pixels(interlaced), oracle.pixels);
    }
}

// Asked to keep alpha (a conversion that blends onto a background), every PNG with transparency
// gives A,R,G,B: grey with alpha, and a tRNS key on grey or palette files. The colours are those of
// the default read (a palette's as stored, even under a declared gamma), so only the alpha is new.
struct KeptAlphaCase {
    const char* name;
    PngFixture fixture;
    std::vector<uint8_t> argb;  // the first four pixels
};
// gtest finds this overload through the type's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const KeptAlphaCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<KeptAlphaCase> KeptAlphaCases() {
    std::vector<KeptAlphaCase> cases;
    // Grey is repeated for the three colours and alpha goes first. A fully transparent pixel keeps
    // its colour: 20 with alpha 0 gives 0, 20, 20, 20.
    cases.push_back({"grey_alpha8",
                     Fixture(kGreyAlpha, 8, {10, 255, 20, 0, 30, 128, 40, 1, 50, 2, 60, 3, 70, 4, 80, 5}),
                     {255, 10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 1, 40, 40, 40}});
    {
        // Low-bit grey: the key is the stored level, compared before spreading it over 0..255.
        KeptAlphaCase c{"grey2_tRNS",
                        Fixture(kGrey, 2, {0, 1, 2, 3, 3, 2, 1, 0}),
                        {255, 0, 0, 0, 0, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255}};
        // Only the second pixel of the four compared has level 1, so it gets alpha 0 while the
        // others get 255.
        c.fixture.transparentGrey = 1;
        cases.push_back(c);
    }
    {
        KeptAlphaCase c{"palette8_tRNS_gamma1",
                        Fixture(kPalette, 8, {2, 1, 0, 2, 0, 0, 1, 1}),
                        {255, 3, 2, 1, 128, 6, 5, 4, 0, 9, 8, 7, 255, 3, 2, 1}};
        c.fixture.palette = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
        // Two alphas for three entries: index 0 gets 0, index 1 gets 128, and index 2 has none and
        // is opaque. The first four pixels are indices 2, 1, 0 and 2, so their alphas are 255,
        // 128, 0 and 255.
        c.fixture.paletteAlpha = {0, 128};
        // A gamma of 1.0 would brighten ordinary samples. The expected colours are the stored
        // ones, so a correction applied to the palette would fail the case.
        c.fixture.gamma = 1.0;
        cases.push_back(c);
    }
    return cases;
}

class PngKeptAlpha : public ::testing::TestWithParam<KeptAlphaCase> {};

TEST_P(PngKeptAlpha, GivesArgbWhereTheDefaultDropsIt) {
    const KeptAlphaCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.File("in.png");
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        PngFixture fixture = c.fixture;
        fixture.interlaced = interlaced;
        ASSERT_TRUE(WritePng(path, fixture));
        RasterImage image;
        PngCodec codec;
        ReadOptions options;
        options.keepAlpha = true;
        // The options are set ahead of BeginRead because they change the image's layout: the
        // palette case must give 32 bits and no palette, where the default read gives 8-bit
        // indices.
        codec.SetOptions(options);
        ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1);
        ASSERT_EQ(codec.Read(), 1);
        EXPECT_EQ(image.Depth(), 32);
        EXPECT_EQ(image.PaletteCount(), 0);
        std::vector<uint8_t> pixels = Pixels(image);
        // The tables list four pixels of four bytes, so the second row of the picture is cut off
        // before comparing.
        pixels.resize(16);
        EXPECT_EQ(pixels, c.argb);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngKeptAlpha, ::testing::ValuesIn(KeptAlphaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngReader, DeclaredGammaCorrectsSamplesButNeverThePalette) {
    ScratchDir scratch;
    // A linear file (gamma 1.0) shown on a 2.2 screen: v' = 255 * (v / 255) ^ (1 / 2.2).
    PngFixture rgb =
        Fixture(kRgb, 8, {0, 64, 128, 192, 255, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // At gamma 1.0 the samples are proportional to light and have to be brightened for the screen.
    rgb.gamma = 1.0;
    ASSERT_TRUE(WritePng(scratch.File("rgb.png"), rgb));
    RasterImage image;
    ASSERT_TRUE(ReadPng(scratch.File("rgb.png"), image));
    // Checks the six leading samples; the rest are 0. Black and 255 map to themselves, while 64
    // becomes 255 * (64 / 255) ^ (1 / 2.2), about 136.
    for (int i = 0; i < 6; ++i) {
        const double expected = 255.0 * std::pow(rgb.samples[i] / 255.0, 1.0 / 2.2);
        // One level of tolerance leaves room for the decoder's own rounding.
        EXPECT_NEAR(image.Pixels()[i], expected, 1.0) << "sample " << i;
    }

    PngFixture palette = Fixture(kPalette, 8, {0, 1, 2, 0, 1, 2, 0, 1});
    palette.palette = {{0, 64, 128}, {192, 255, 10}, {1, 2, 3}};
    palette.gamma = 1.0;
    ASSERT_TRUE(WritePng(scratch.File("pal.png"), palette));
    // Reads into the image that still holds the RGB picture, so BeginRead has to replace its
    // earlier contents.
    ASSERT_TRUE(ReadPng(scratch.File("pal.png"), image));
    // Corrected entries would differ clearly, 64 turning into about 136, so equality shows that
    // the stored colours came through.
    EXPECT_EQ(PaletteOf(image), palette.palette);
}

// ---- 16-bit samples. ----

// Words whose accurate scaling (v * 255 / 65535, rounded) differs from keeping the high byte.
const std::vector<uint16_t> kWords = {0x0000, 0xFFFF, 0x01FF, 0x12FF, 0x40FF, 0x8000,
                                      0x7F7F, 0xFE80, 0x00FF, 0xA5A5, 0x0080, 0xC3FF};

uint8_t Scaled(uint16_t word) {
    // Adding 32767, just under half the divisor, rounds to the nearest value. 0x01FF is 511: 511 *
    // 255 + 32767 = 163072, and dividing by 65535 gives 2, while the high byte alone is 1.
    return static_cast<uint8_t>((uint32_t{word} * 255 + 32767) / 65535);
}

struct DeepCase {
    const char* name;
    int colorType;
    bool interlaced;
    int depth;
    // What Header() reports about the file, not the decoded layout: GreyAlpha is expected even
    // though the image drops alpha and has 8 bits per pixel.
    ColourKind colour;
};
void PrintTo(const DeepCase& c, std::ostream* out) {
    *out << c.name;
}

class PngSixteenBit : public ::testing::TestWithParam<DeepCase> {};

TEST_P(PngSixteenBit, SamplesAreScaledToEightBitsWithRounding) {
    const DeepCase& c = GetParam();
    ScratchDir scratch;
    PngFixture f;
    f.width = 3;
    f.height = 2;
    f.colorType = c.colorType;
    f.bitDepth = 16;
    f.interlaced = c.interlaced;
    const size_t channels = static_cast<size_t>(Channels(c.colorType));
    // Steps of five through twelve words visit each word once before repeating, as 5 and 12 share
    // no factor. The 18 RGB samples therefore cover the whole list, while the 6 grey ones cover
    // half of it.
    for (size_t i = 0; i < channels * 6; ++i) f.words.push_back(kWords[(i * 5) % kWords.size()]);
    const std::string path = scratch.File("deep.png");
    ASSERT_TRUE(WritePng(path, f));

    // The image's layout: grey alone (alpha dropped), R,G,B, or A,R,G,B.
    std::vector<uint8_t> expected;
    for (size_t p = 0; p < 6; ++p) {
        // Points at the first word of pixel p; alpha is the last word of its pixel, as in the
        // file.
        const uint16_t* w = &f.words[p * channels];
        switch (c.colorType) {
            case kGrey:
            case kGreyAlpha:
                expected.push_back(Scaled(w[0]));
                break;
            case kRgb:
                expected.insert(expected.end(), {Scaled(w[0]), Scaled(w[1]), Scaled(w[2])});
                break;
            default:
                // Reached for RGBA alone among the cases below: alpha moves from fourth place to
                // first and is scaled like the colours.
                expected.insert(expected.end(), {Scaled(w[3]), Scaled(w[0]), Scaled(w[1]), Scaled(w[2])});
                break;
        }
    }
    RasterImage image;
    PngCodec codec;
    ASSERT_EQ(codec.BeginRead(path.c_str(), &image, nullptr), 1) << codec.Failure().Message();
    // The header keeps the file's own depth, although the image made from it has eight bits per
    // sample.
    EXPECT_EQ(codec.Header().bitsPerSample, 16);
    EXPECT_EQ(codec.Header().colour, c.colour);
    ASSERT_EQ(codec.Read(), 1) << codec.Failure().Message();
    EXPECT_EQ(image.Depth(), c.depth);
    EXPECT_EQ(image.PaletteCount(), 0);
    EXPECT_EQ(Pixels(image), expected);
    // The whole loader takes it too, and no store is left.
    RasterImage loaded;
    EXPECT_EQ(LoadByProbing(path.c_str(), &loaded, nullptr), VELMORA_OK);
    EXPECT_EQ(Pixels(loaded), expected);
    // Both images give up their pixels first, so that a store found afterwards is one that was
    // left behind.
    image.Reset();
    loaded.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngSixteenBit,
                         ::testing::Values(DeepCase{"Rgb", kRgb, false, 24, ColourKind::Rgb},
                                           DeepCase{"Grey", kGrey, false, 8, ColourKind::Grey},
                                           DeepCase{"GreyAlpha", kGreyAlpha, false, 8, ColourKind::GreyAlpha},
                                           DeepCase{"Rgba", kRgba, false, 32, ColourKind::Rgba},
                                           DeepCase{"RgbAdam7", kRgb, true, 24, ColourKind::Rgb},
                                           DeepCase{"GreyAlphaAdam7", kGreyAlpha, true, 8,
                                                    ColourKind::GreyAlpha}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- libpng's messages: the failure reason and the header's warnings, never stderr. ----

std::vector<uint8_t> WithChunkAfterHeader(std::vector<uint8_t> file, const std::vector<uint8_t>& chunk) {
    constexpr std::ptrdiff_t kAfterHeader = 8 + 25;  // signature and IHDR
    // Inserting past the end of a vector is undefined, so a file without a full signature and IHDR
    // gives an empty result. IHDR's 25 bytes are 4 of length, 4 of type, 13 of data and 4 of CRC.
    if (file.size() < static_cast<size_t>(kAfterHeader)) return {};
    file.insert(file.begin() + kAfterHeader, chunk.begin(), chunk.end());
    return file;
}

TEST(PngReader, LibpngWarningsReachTheHeaderAndNothingReachesStderr) {
    ScratchDir scratch;
    const std::vector<uint8_t> good = EncodePng(Noise(kRgb, 8, 6, 4, false), scratch.File("x.png"));
    ASSERT_FALSE(good.empty());
    // An ancillary chunk whose CRC is wrong: libpng drops it with a warning, the picture is read.
    std::vector<uint8_t> text = MakeChunk("tEXt", {'K', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'});
    // Changes the last byte of the CRC and leaves length and type intact, so libpng can still step
    // over the chunk to the next one.
    text.back() ^= 0xFF;
    const std::string path = scratch.File("warned.png");
    WriteBytes(path, WithChunkAfterHeader(good, text));
    RasterImage image;
    LoadOutcome outcome;
    testing::internal::CaptureStderr();
    const int result = LoadByProbing(path.c_str(), &image, ReadOptions(), nullptr, &outcome);
    // The capture ends before the first check, so that a failing check's own output is not
    // swallowed by it.
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, VELMORA_OK);
    EXPECT_EQ(printed, "");
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(outcome.header.warnings.size(), 1u);
    EXPECT_NE(outcome.header.warnings[0].find("CRC"), std::string::npos) << outcome.header.warnings[0];
}

TEST(PngReader, LibpngErrorsBecomeTheReasonAndNothingReachesStderr) {
    ScratchDir scratch;
    const std::vector<uint8_t> good = EncodePng(Noise(kRgb, 8, 16, 16, false), scratch.File("x.png"));
    ASSERT_FALSE(good.empty());
    // A critical chunk with a wrong CRC, and compressed data zlib rejects.
    std::vector<uint8_t> badCrc = good;
    // Offset 32 is the last byte of IHDR, whose 25 bytes follow the 8 of the signature.
    badCrc[8 + 25 - 1] ^= 0xFF;  // last byte of IHDR's CRC
    std::vector<uint8_t> badData = PngSignature();
    std::vector<uint8_t> idat = ChunkData(good, "IDAT");
    // Starts behind the two-byte zlib header and stops before the four bytes of the Adler-32, so
    // the damage lies in the deflate data itself. MakeChunk then computes a matching CRC, which
    // leaves zlib as the one to object. The bound is written as i + 4 so that a short chunk cannot
    // make it wrap.
    for (size_t i = 2; i + 4 < idat.size(); i += 3) idat[i] ^= 0x5A;
    for (const auto& chunk :
         {MakeChunk("IHDR", ChunkData(good, "IHDR")), MakeChunk("IDAT", idat), MakeChunk("IEND", {})})
        badData.insert(badData.end(), chunk.begin(), chunk.end());
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* words;  // libpng's own, in the reason
    } cases[] = {{"IHDR CRC", badCrc, "CRC error"}, {"damaged IDAT", badData, "PNG data damaged after"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File("bad.png");
        WriteBytes(path, c.bytes);
        RasterImage image;
        LoadOutcome outcome;
        testing::internal::CaptureStderr();
        const int result = LoadByProbing(path.c_str(), &image, ReadOptions(), nullptr, &outcome);
        const std::string printed = testing::internal::GetCapturedStderr();
        // Both kinds of damage give the same result code; what tells them apart is the detail in
        // outcome.status.
        EXPECT_EQ(result, VELMORA_NO_READER);
        EXPECT_EQ(printed, "");
        EXPECT_NE(outcome.status.Detail().find(c.words), std::string::npos) << outcome.status.Detail();
        image.Reset();
    }
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// ---- Claimed size against the compressed data. ----

// A valid signature and IHDR, a few bytes of real deflate data and IEND.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, uint8_t colourType, uint8_t interlace) {
    std::vector<uint8_t> file = PngSignature();
    std::vector<uint8_t> ihdr;
    for (const uint32_t v : {width, height}) {
        // IHDR stores width and height with the highest byte first.
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(v >> shift));
    }
    // The bytes after the size are bit depth 8, the colour type, compression and filter method 0,
    // and the interlace method.
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, interlace});
    for (const auto& chunk : {MakeChunk("IHDR", ihdr),
                              MakeChunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00}), MakeChunk("IEND", {})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// The picture below fits the pixel store (65535 x 65535 grey is just under 4 GiB), so before the
// check the store was made and gigabytes reserved before the first row turned out missing. Run in a
// child under a 512 MiB address-space limit: a store or a big buffer fails there instead of
// succeeding silently, and the watchdog turns a hang into a failure.
TEST(PngReader, SmallFileClaimingAHugePictureIsRefusedBeforeAnyStore) {
    ScratchDir scratch;
    // Deflate can expand its input about 1032 times at best, so the six bytes of IDAT could yield
    // some 6 KB. Even the smallest claim, one row of 1000000 RGB pixels, needs 3 MB.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"grey", PngClaiming(65535, 65535, 0, 0)},
                 {"grey Adam7", PngClaiming(65535, 65535, 0, 1)},
                 {"RGB one row", PngClaiming(1000000, 1, 2, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File("claim.png");
        WriteBytes(path, c.bytes);
        // One child per case, so the memory limit and the alarm stay out of the test process, and
        // the exit code tells which check failed.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20);
            const rlimit limit{512u << 20, 512u << 20};
            // Sanitizers reserve huge address ranges for their own use, so the limit is left out
            // under them.
            if (!kUnderSanitizer && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
            RasterImage image;
            PngCodec codec;
            // The codec is tried alone first and must refuse in BeginRead, before Read could ask
            // for rows. Leaving through _exit skips the destructors and exit handlers the child
            // copied from its parent.
            if (codec.BeginRead(path.c_str(), &image, nullptr) != 0) ::_exit(101);
            if (codec.Failure().Detail().find("compressed data can hold") == std::string::npos) ::_exit(102);
            if (LoadByProbing(path.c_str(), &image, nullptr) != VELMORA_NO_READER) ::_exit(103);
            ::_exit(image.Width() == 0 ? 0 : 104);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child stopped by the alarm or by a crash has no exit code, and the signal number in
        // the message shows which it was.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// Deflate's best case, a picture of one colour at the strongest level, is still read: the bound is
// what deflate can do, not a guess.
TEST(PngReader, PictureCompressedAsFarAsDeflateGoesIsStillRead) {
    ScratchDir scratch;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        PngFixture f;
        f.width = 3000;
        f.height = 2000;
        f.colorType = kGrey;
        f.interlaced = interlaced;
        f.compressionLevel = 9;
        // Six million zero bytes, plus one filter byte per row, shrink to no less than about 5.8
        // KB at 1032 to 1. The file comes close to that, so a bound set too low would refuse it.
        f.samples.assign(size_t{3000} * 2000, 0);
        const std::vector<uint8_t> file = EncodePng(f, scratch.File("x.png"));
        ASSERT_FALSE(file.empty());
        const std::string path = scratch.File("flat.png");
        WriteBytes(path, file);
        RasterImage image;
        ASSERT_TRUE(ReadPng(path, image));
        EXPECT_EQ(image.Width(), 3000);
        const std::vector<uint8_t> pixels = Pixels(image);
        // Checks the contents as well as the size, since a read that stopped early could still
        // report the right width.
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0; }));
        // The ratio reached, for the record: close to deflate's limit of 1032.
        RecordProperty(interlaced ? "ratio_adam7" : "ratio",
                       static_cast<int>(6000000 / ChunkData(file, "IDAT").size()));
    }
}

TEST(PngReader, PixelsThatWouldNotFitTheStoreAreRefusedBeforeAnyAllocation) {
    ScratchDir scratch;
    // Within libpng's own size limits, but 70000 x 70000 RGBA is 18 GiB of pixels.
    for (const uint8_t colourType : {uint8_t{6}, uint8_t{0}}) {
        std::vector<uint8_t> file = PngSignature();
        // The bytes 0, 1, 0x11, 0x70 are 70000 with the highest byte first. The grey variant needs
        // 70000 * 70000 = 4.9 billion bytes, still more than the 4294967296 that 32 bits can
        // count.
        const std::vector<uint8_t> ihdr = {0, 1, 0x11, 0x70, 0, 1, 0x11, 0x70, 8, colourType, 0, 0, 0};
        for (const auto& chunk :
             {MakeChunk("IHDR", ihdr), MakeChunk("IDAT", {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}),
              MakeChunk("IEND", {})}) {
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        WriteBytes(scratch.File("huge.png"), file);
        RasterImage image;
        PngCodec codec;
        // The refusal has to come from BeginRead, where the header alone settles it, and must
        // leave the image without a size.
        EXPECT_EQ(codec.BeginRead(scratch.File("huge.png").c_str(), &image, nullptr), 0);
        EXPECT_EQ(image.Width(), 0);
        EXPECT_EQ(LoadByProbing(scratch.File("huge.png").c_str(), &image, nullptr), VELMORA_NO_READER);
        EXPECT_TRUE(scratch.PixelStores().empty());
    }
}

TEST(PngReader, TruncatedFilesFailCleanlyAtEveryLength) {
    ScratchDir scratch;
    // Interlaced and of odd size, so that the cuts fall inside different passes, some of them with
    // partial rows.
    const std::vector<uint8_t> whole = EncodePng(Noise(kRgb, 8, 19, 17, true), scratch.File("whole.png"));
    ASSERT_FALSE(whole.empty());
    // Lengths below 64 are tried one by one, which covers the signature, IHDR and the start of the
    // next chunk; after that every seventh is enough. IEND is the last 12 bytes, and the loop
    // stops short of a file that lacks nothing else.
    const std::string path = scratch.File("cut.png");
    // Every cut before IEND ends decoding early; none may crash, hang or leave a store behind.
    for (size_t length = 0; length + 12 < whole.size(); length += (length < 64 ? 1 : 7)) {
        SCOPED_TRACE(length);
        WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length)));
        RasterImage image;
        EXPECT_EQ(LoadByProbing(path.c_str(), &image, nullptr), VELMORA_NO_READER);
        image.Reset();
        // An ASSERT, so the loop ends at the first length that leaves a store, with that length in
        // the trace.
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
    // Also guards the loop below, where size() - 4 would wrap for a shorter vector.
    ASSERT_GT(idat.size(), 20u);
    std::vector<uint8_t> damaged = idat;
    // Leaves the last four bytes alone: they hold the Adler-32, and the damage is meant for the
    // data before it.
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
    // The header is intact, so BeginRead must succeed and the failure must come from Read.
    ASSERT_EQ(codec.BeginRead(scratch.File("damaged.png").c_str(), &image, nullptr), 1);
    EXPECT_EQ(codec.Read(), 0);
    // The failed Read has to end the operation itself: the kind is back to 0, and another Read is
    // refused rather than resumed.
    EXPECT_EQ(codec.Kind(), 0);
    EXPECT_EQ(codec.Read(), 0) << "a second Read without BeginRead";
    // The codec is reusable after the failure.
    ASSERT_TRUE(WritePng(scratch.File("good.png"), Noise(kGrey, 8, 3, 3, false)));
    // Uses the same codec and the same image, so neither may keep anything from the failed read
    // that gets in the way.
    ASSERT_EQ(codec.BeginRead(scratch.File("good.png").c_str(), &image, nullptr), 1);
    EXPECT_EQ(codec.Read(), 1);
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// Damage to the compressed bytes fails the read whichever checksum sees it first: the zlib stream's
// Adler-32 or the chunk's CRC-32. Where the CRC was rewritten to match (a file edited by hand, or a
// tool that recomputes CRCs) only the Adler-32 is left, so it must stay checked even though it
// costs a twelfth of the decode.
TEST(PngReader, DamagedCompressedBytesAreCaughtByEitherChecksum) {
    ScratchDir scratch;
    const std::vector<uint8_t> good = EncodePng(Noise(kRgb, 8, 24, 20, false), scratch.File("x.png"));
    ASSERT_FALSE(good.empty());
    // ChunkData returns the first IDAT. The offsets below take its last byte for the end of the
    // zlib stream, which holds because the 24 * 20 * 3 + 20 = 1460 raw bytes fit into one chunk.
    const std::vector<uint8_t> idat = ChunkData(good, "IDAT");
    ASSERT_GT(idat.size(), 20u);
    // Finds where the chunk's data lies in the file, so that single bytes can be changed in place
    // without rebuilding the rest.
    const auto found = std::search(good.begin(), good.end(), idat.begin(), idat.end());
    ASSERT_NE(found, good.end());
    const size_t start = static_cast<size_t>(found - good.begin());
    const struct {
        const char* name;
        size_t offset;  // in the chunk's data
        bool crcRewritten;
    } cases[] = {
        {"deflate data", idat.size() / 2, false},
        {"stream checksum", idat.size() - 1, false},
        {"stream checksum, CRC rewritten", idat.size() - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // Flips a single bit, the smallest damage a checksum has to notice.
        bytes[start + c.offset] ^= 0x10;
        if (c.crcRewritten) {
            const std::vector<uint8_t> data(bytes.begin() + static_cast<long>(start),
                                            bytes.begin() + static_cast<long>(start + idat.size()));
            const std::vector<uint8_t> chunk = MakeChunk("IDAT", data);
            // Of the rebuilt chunk only the last four bytes are used, the new CRC; it goes right
            // behind the data, and length and type have not changed.
            std::copy(chunk.end() - 4, chunk.end(), bytes.begin() + static_cast<long>(start + idat.size()));
        }
        const std::string path = scratch.File("damaged.png");
        WriteBytes(path, bytes);
        RasterImage image;
        LoadOutcome outcome;
        EXPECT_EQ(LoadByProbing(path.c_str(), &image, ReadOptions(), nullptr, &outcome), VELMORA_NO_READER);
        EXPECT_EQ(outcome.status.Code(), StatusCode::Corrupt);
        // rfind with position 0 can match only at the start, so this tests for a prefix; the text
        // after it may vary.
        EXPECT_EQ(outcome.status.Detail().rfind("PNG data damaged", 0), 0u) << outcome.status.Detail();
        image.Reset();
    }
    EXPECT_TRUE(scratch.PixelStores().empty());
}

TEST(PngReader, NonPngFilesAndMissingPathsAreRefused) {
    ScratchDir scratch;
    // The name ends in .png but the content is text, so the refusal must come from the content.
    WriteBytes(scratch.File("text.png"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    WriteBytes(scratch.File("empty.png"), {});
    RasterImage image;
    PngCodec codec;
    EXPECT_EQ(codec.BeginRead(scratch.File("text.png").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(scratch.File("empty.png").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(scratch.File("absent.png").c_str(), &image, nullptr), 0);
    EXPECT_EQ(codec.BeginRead(scratch.Path().c_str(), &image, nullptr), 0) << "a folder";
    EXPECT_EQ(codec.BeginRead(nullptr, &image, nullptr), 0);
    // None of the refused BeginRead calls may leave a half-open state that Read would act on.
    EXPECT_EQ(codec.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// RecordProgress has no parameter for user data, so its calls are gathered at file level; a test
// clears the vector before it starts.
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
    // Seven Adam7 passes over nine rows give 63 calls, and one more makes 64. At width 3 the
    // second pass holds no pixels, as it starts at column 4 counting from 0, yet its nine rows are
    // expected in the count too.
    ASSERT_EQ(progressCalls.size(), 7u * 9u + 1u);
    // The first call reports row 0 at 11 percent, one row of nine in whole percent, so the figure
    // includes the row just reported.
    EXPECT_EQ(progressCalls.front(), (std::vector<int>{1, 11, 0, 0}));
    // The last call names row 8, the ninth counting from 0, and must reach exactly 100.
    EXPECT_EQ(progressCalls.back(), (std::vector<int>{1, 100, 8, 0}));
}

}  // namespace
}  // namespace velmora::test
