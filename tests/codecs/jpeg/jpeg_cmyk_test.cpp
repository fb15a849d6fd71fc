#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_cmyk.h"
#include "tests/codecs/jpeg/cmyk_fixture.h"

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

}  // namespace
}  // namespace velmora::test
