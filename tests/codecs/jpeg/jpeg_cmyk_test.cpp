#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_cmyk.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "convert/probing_loader.h"
#include "image/raster_image.h"
#include "tests/codecs/jpeg/cmyk_fixture.h"
#include "tests/codecs/jpeg/jpeg_oracle.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// Ink amounts (0 none, 255 full) covering the corners and the middle of the cube.
const std::vector<std::array<uint8_t, 4>> kInks = {
    {0, 0, 0, 0},      {255, 0, 0, 0},    {0, 255, 0, 0},       {0, 0, 255, 0},      {0, 0, 0, 255},
    {40, 80, 120, 30}, {200, 10, 90, 60}, {128, 128, 128, 128}, {255, 255, 255, 255}};

std::vector<uint8_t> Stored(bool inverted) {
    std::vector<uint8_t> samples;
    for (const auto& ink : kInks) {
        for (const uint8_t amount : ink)
            samples.push_back(inverted ? static_cast<uint8_t>(255 - amount) : amount);
    }
    return samples;
}

std::vector<uint8_t> Convert(const CmykToRgb& converter, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> rgb(samples.size() / 4 * 3);
    converter.Convert(samples.data(), rgb.data(), samples.size() / 4);
    return rgb;
}

TEST(CmykToRgb, NaiveInverseForPlainAndAdobeSamples) {
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "Adobe, inverted" : "plain");
        CmykToRgb converter;
        EXPECT_EQ(converter.Prepare(inverted, {}), "");
        EXPECT_FALSE(converter.ThroughProfile());
        const std::vector<uint8_t> rgb = Convert(converter, Stored(inverted));
        for (size_t i = 0; i < kInks.size(); ++i) {
            const auto& ink = kInks[i];
            for (int c = 0; c < 3; ++c) {
                // (255 - ink) * (255 - black) / 255, rounded.
                const int want = ((255 - ink[static_cast<size_t>(c)]) * (255 - ink[3]) + 127) / 255;
                EXPECT_EQ(rgb[3 * i + static_cast<size_t>(c)], want) << "ink " << i << " channel " << c;
            }
        }
    }
}

TEST(CmykToRgb, ConvertsThroughTheFilesCmykProfile) {
    const std::vector<uint8_t> profile = MakeBlueHalvingCmykProfile();
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "Adobe, inverted" : "plain");
        CmykToRgb converter;
        EXPECT_EQ(converter.Prepare(inverted, profile), "");
        ASSERT_TRUE(converter.ThroughProfile());
        const std::vector<uint8_t> rgb = Convert(converter, Stored(inverted));
        for (size_t i = 0; i < kInks.size(); ++i) {
            const auto& ink = kInks[i];
            // No ink at all is the paper: Little CMS maps it onto sRGB white whatever tint the
            // profile gives it.
            const bool paper = ink == std::array<uint8_t, 4>{0, 0, 0, 0};
            const auto want = paper ? std::array<uint8_t, 3>{255, 255, 255}
                                    : BlueHalvingRgb(ink[0], ink[1], ink[2], ink[3]);
            for (int c = 0; c < 3; ++c) {
                // The profile's grid and its Lab encoding round by a level or two.
                EXPECT_NEAR(rgb[3 * i + static_cast<size_t>(c)], want[static_cast<size_t>(c)], 3)
                    << "ink " << i << " channel " << c;
            }
        }
    }
}

TEST(CmykToRgb, UnusableProfilesFallBackToTheNaiveInverse) {
    std::vector<uint8_t> damaged = MakeBlueHalvingCmykProfile();
    damaged.resize(200);
    for (const auto& [name, profile] : {std::pair{"sRGB", MakeSrgbProfile()}, std::pair{"cut", damaged},
                                        std::pair{"junk", std::vector<uint8_t>(64, 0xEE)}}) {
        SCOPED_TRACE(name);
        CmykToRgb converter;
        EXPECT_NE(converter.Prepare(true, profile), "");
        EXPECT_FALSE(converter.ThroughProfile());
        CmykToRgb naive;
        naive.Prepare(true, {});
        EXPECT_EQ(Convert(converter, Stored(true)), Convert(naive, Stored(true)));
    }
}

// ---- the reader ----------------------------------------------------------------------------------

// Blocks of flat ink, 8 x 8 each, so a quality-100 file keeps them to a level or so; no block is
// bare paper, which a profile maps to white whatever the grid says.
OraclePicture InkBlocks(bool inverted) {
    constexpr int kSide = 8;
    const int count = static_cast<int>(kInks.size()) - 1;
    OraclePicture picture{kSide * count, kSide, 4, {}};
    for (int y = 0; y < kSide; ++y) {
        for (int i = 1; i <= count; ++i) {
            for (int x = 0; x < kSide; ++x) {
                for (const uint8_t amount : kInks[static_cast<size_t>(i)])
                    picture.pixels.push_back(inverted ? static_cast<uint8_t>(255 - amount) : amount);
            }
        }
    }
    return picture;
}

struct ReadCmyk {
    int read = 0;
    Status failure;
    HeaderInfo header;
    std::vector<uint8_t> rgb;
    int depth = 0;
};

ReadCmyk ReadWithReader(const std::string& path) {
    ReadCmyk outcome;
    RasterImage image;
    JpegCodec codec;
    if (codec.BeginRead(path.c_str(), &image, nullptr) == 1) outcome.read = codec.Read();
    outcome.failure = codec.Failure();
    outcome.header = codec.Header();
    outcome.depth = image.Depth();
    if (outcome.read == 1) outcome.rgb.assign(image.Pixels(), image.Pixels() + image.PixelBytes());
    return outcome;
}

struct CmykFileCase {
    const char* name;
    OracleColour colour;
    bool progressive;
    bool withProfile;
};

class CmykJpegReader : public ::testing::TestWithParam<CmykFileCase> {};

// libjpeg writes CMYK and YCCK with Adobe's APP14 segment, which says the samples are stored
// inverted (255 = no ink), as Photoshop stores them; the fixture stores them so. The rows come
// out as R,G,B: through the file's CMYK profile when it has one, else by the naive inverse; the
// profile never travels on with the RGB rows.
TEST_P(CmykJpegReader, ConvertsToRgbAndDropsTheProfile) {
    const CmykFileCase& c = GetParam();
    ScratchDir dir;
    OracleEncoding encoding;
    encoding.colour = c.colour;
    encoding.quality = 100;
    encoding.progressive = c.progressive;
    OracleExtras extras;
    if (c.withProfile) extras.icc = MakeBlueHalvingCmykProfile();
    const std::string path = dir.File("cmyk.jpg");
    ASSERT_TRUE(OracleEncode(path, InkBlocks(true), encoding, extras));

    const ReadCmyk outcome = ReadWithReader(path);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(outcome.depth, 24);
    EXPECT_EQ(outcome.header.colour, c.colour == OracleColour::Ycck ? ColourKind::Ycck : ColourKind::Cmyk);
    EXPECT_TRUE(outcome.header.metadata.icc.empty()) << "a CMYK profile does not describe RGB rows";
    EXPECT_TRUE(outcome.header.warnings.empty()) << outcome.header.warnings.front();

    // libjpeg's own decode of the samples, turned to R,G,B independently of the reader's code.
    OraclePicture samples;
    ASSERT_TRUE(OracleDecode(path, &samples));
    ASSERT_EQ(samples.components, 4);
    ASSERT_EQ(outcome.rgb.size(), samples.pixels.size() / 4 * 3);
    int worst = 0;
    for (size_t p = 0; p < samples.pixels.size() / 4; ++p) {
        const uint8_t* stored = &samples.pixels[4 * p];
        std::array<int, 3> want{};
        if (c.withProfile) {
            const auto rgb =
                BlueHalvingRgb(static_cast<uint8_t>(255 - stored[0]), static_cast<uint8_t>(255 - stored[1]),
                               static_cast<uint8_t>(255 - stored[2]), static_cast<uint8_t>(255 - stored[3]));
            want = {rgb[0], rgb[1], rgb[2]};
        } else {
            for (size_t i = 0; i < 3; ++i)
                want[i] = static_cast<int>(std::lround(stored[i] * stored[3] / 255.0));
        }
        for (size_t i = 0; i < 3; ++i) worst = std::max(worst, std::abs(outcome.rgb[3 * p + i] - want[i]));
    }
    // The profile's grid and Lab encoding round by a level or two; the inverse by at most one.
    EXPECT_LE(worst, c.withProfile ? 3 : 1);

    RasterImage image;
    EXPECT_EQ(LoadByProbing(path.c_str(), &image), 1);
    EXPECT_EQ(image.Depth(), 24);
}

INSTANTIATE_TEST_SUITE_P(Files, CmykJpegReader,
                         ::testing::Values(CmykFileCase{"Cmyk", OracleColour::Cmyk, false, false},
                                           CmykFileCase{"Ycck", OracleColour::Ycck, false, false},
                                           CmykFileCase{"ProgressiveCmyk", OracleColour::Cmyk, true, false},
                                           CmykFileCase{"CmykWithProfile", OracleColour::Cmyk, false, true},
                                           CmykFileCase{"YcckWithProfile", OracleColour::Ycck, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A profile that cannot convert CMYK (here an RGB one) is not used: the naive inverse applies, the
// caller reads why, and the profile is dropped all the same.
TEST(CmykJpegReaderProfile, AnRgbProfileIsNotUsed) {
    ScratchDir dir;
    OracleEncoding encoding;
    encoding.colour = OracleColour::Cmyk;
    encoding.quality = 100;
    const std::string plain = dir.File("plain.jpg");
    ASSERT_TRUE(OracleEncode(plain, InkBlocks(true), encoding));
    OracleExtras extras;
    extras.icc = MakeSrgbProfile();
    const std::string tagged = dir.File("tagged.jpg");
    ASSERT_TRUE(OracleEncode(tagged, InkBlocks(true), encoding, extras));
    const ReadCmyk expected = ReadWithReader(plain);
    const ReadCmyk outcome = ReadWithReader(tagged);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(outcome.rgb, expected.rgb);
    EXPECT_TRUE(outcome.header.metadata.icc.empty());
    ASSERT_EQ(outcome.header.warnings.size(), 1u);
    EXPECT_NE(outcome.header.warnings[0].find("not a CMYK profile"), std::string::npos)
        << outcome.header.warnings[0];
}

}  // namespace
}  // namespace velmora::test
