// BmpCodec's writer with metadata: pixels per metre in the info header, the one thing a BMP holds
// beyond its pixels; every other byte is the file written without metadata.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

// Each byte is widened to uint32_t before its shift, since as an int a byte of 128 or more shifted
// by 24 would reach the sign bit. Four bytes must exist from at onward.
int32_t Le32At(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<int32_t>(uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 |
                                uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24);
}

struct PelsCase {
    const char* name;
    Resolution resolution;
    // Expected pixels per metre; 0 on both axes means no usable resolution.
    int32_t x;
    int32_t y;
};

class BmpMetadataWrite : public testing::TestWithParam<PelsCase> {};

TEST_P(BmpMetadataWrite, PixelsPerMetreAndNothingElse) {
    ScratchDir dir;
    const PelsCase& c = GetParam();
    RasterImage image;
    ASSERT_EQ(image.Create(5, 3, 24, 0), 1);
    for (uint32_t i = 0; i < image.PixelBytes(); ++i) image.Pixels()[i] = static_cast<uint8_t>(i * 7);
    ImageMetadata metadata;
    metadata.resolution = c.resolution;
    // A profile and EXIF have no place in a BMP and change nothing.
    metadata.icc = test::IccProfile(300);
    metadata.exif = test::ExifBlock(6);
    const std::string plain = dir.File("plain.bmp");
    const std::string tagged = dir.File("tagged.bmp");
    BmpCodec codec;
    ASSERT_EQ(codec.BeginWrite(plain.c_str(), &image, 24, nullptr), 1);
    ASSERT_EQ(codec.Write(), 1);
    ASSERT_EQ(codec.BeginWrite(tagged.c_str(), &image, 24, nullptr, &metadata), 1);
    ASSERT_EQ(codec.Write(), 1);

    std::vector<uint8_t> file = test::ReadBytes(tagged);
    ASSERT_EQ(file.size(), test::ReadBytes(plain).size());
    EXPECT_EQ(Le32At(file, 38), c.x);
    EXPECT_EQ(Le32At(file, 42), c.y);
    // With the two resolution fields cleared, all other bytes can be compared with the plain file,
    // whose own fields hold 0.
    for (size_t i = 38; i < 46; ++i) file[i] = 0;
    EXPECT_EQ(file, test::ReadBytes(plain));
}

using test::PrintTo;
// One inch is 0.0254 m and results are rounded: 72 / 0.0254 = 2834.6 gives 2835, and 118.11 per
// centimetre times 100 gives 11811. 1e9 per inch is about 3.9e10 per metre, beyond the int32_t
// limit of 2147483647, and then both axes become 0 although 300 alone would fit. A bare ratio has
// no length, so it gives 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, BmpMetadataWrite,
    testing::Values(PelsCase{"dpi_300", {300, 300, Resolution::Unit::PerInch}, 11811, 11811},
                    PelsCase{"dpi_72_by_96", {72, 96, Resolution::Unit::PerInch}, 2835, 3780},
                    PelsCase{"png_metres", {118.11, 39.37, Resolution::Unit::PerCentimetre}, 11811, 3937},
                    PelsCase{"aspect_only", {2, 1, Resolution::Unit::None}, 0, 0},
                    PelsCase{"unknown", {0, 0, Resolution::Unit::PerInch}, 0, 0},
                    PelsCase{"too_large", {1e9, 300, Resolution::Unit::PerInch}, 0, 0}),
    [](const testing::TestParamInfo<PelsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
