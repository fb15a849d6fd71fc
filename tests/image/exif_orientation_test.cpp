#include <gtest/gtest.h>

#include <vector>

#include "image/exif_orientation.h"
#include "image/icc_profile.h"
#include "tests/support/metadata_fixtures.h"

namespace velmora {
namespace {

using test::ExifBlock;
using test::kExifOrientationValueAt;

TEST(ExifOrientation, ReadsAndRewritesEveryValueInBothByteOrders) {
    for (bool big : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << orientation);
            std::vector<uint8_t> exif = ExifBlock(orientation, big);
            EXPECT_EQ(ReadExifOrientation(exif), orientation);
            std::vector<uint8_t> expected = exif;
            expected[kExifOrientationValueAt + (big ? 1 : 0)] = 1;
            expected[kExifOrientationValueAt + (big ? 0 : 1)] = 0;
            ASSERT_TRUE(WriteExifOrientation(exif, 1));
            // Only the entry's value changed.
            EXPECT_EQ(exif, expected);
            EXPECT_EQ(ReadExifOrientation(exif), 1);
        }
    }
}

TEST(ExifOrientation, BlocksThatDoNotAddUpHaveNoOrientation) {
    const std::vector<uint8_t> good = ExifBlock(6);
    struct Damage {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const Damage damages[] = {
        {"byte order", 0, 'X'},
        {"magic", 2, 43},
        {"IFD0 past the end", 7, 0x40},
        {"IFD0 offset huge", 4, 0xF0},
        {"entry count past the end", 8, 0x30},
        {"type LONG", 12, 4},
        {"count 2", 14, 2},
        {"value 9", kExifOrientationValueAt, 9},
        {"value 0", kExifOrientationValueAt, 0},
        {"value 0x0106", kExifOrientationValueAt + 1, 1},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> exif = good;
        exif[d.at] = d.value;
        EXPECT_EQ(ReadExifOrientation(exif), 0);
        const std::vector<uint8_t> before = exif;
        const bool rewritten = WriteExifOrientation(exif, 1);
        // A block whose entry is only out of range may be set right; any other damage leaves it alone.
        if (!rewritten) {
            EXPECT_EQ(exif, before);
        }
    }
    // Cut at every length: never read outside the block.
    for (size_t length = 0; length < good.size(); ++length) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
        const int read = ReadExifOrientation(cut);
        // The directory is only trusted whole: header, count and four entries.
        EXPECT_EQ(read, length >= 8 + 2 + 4 * 12 ? 6 : 0) << length;
    }
    EXPECT_TRUE(ExifLayoutValid(good));
    EXPECT_TRUE(ExifLayoutValid(ExifBlock(0, true)));
    std::vector<uint8_t> pastEnd = good;
    pastEnd[4] = 0xF0;
    EXPECT_FALSE(ExifLayoutValid(pastEnd));
    EXPECT_FALSE(ExifLayoutValid(std::vector<uint8_t>(good.begin(), good.begin() + 20)));
    EXPECT_EQ(ReadExifOrientation(ExifBlock(0)), 0);
    std::vector<uint8_t> none = ExifBlock(0);
    EXPECT_FALSE(WriteExifOrientation(none, 1));
    std::vector<uint8_t> exif = good;
    EXPECT_FALSE(WriteExifOrientation(exif, 9));
    EXPECT_EQ(exif, good);
}

TEST(IccProfile, ColourSpaceAndBookkeeping) {
    EXPECT_EQ(ProfileColourSpace(test::IccProfile(200, "RGB ")), IccColourSpace::Rgb);
    EXPECT_EQ(ProfileColourSpace(test::IccProfile(200, "GRAY")), IccColourSpace::Grey);
    EXPECT_EQ(ProfileColourSpace(test::IccProfile(200, "CMYK")), IccColourSpace::Cmyk);
    EXPECT_EQ(ProfileColourSpace(std::vector<uint8_t>(100, 0)), IccColourSpace::Unknown);
    EXPECT_TRUE(ProfileWellFormed(test::IccProfile(300000)));

    const std::vector<uint8_t> good = test::IccProfile(400);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(ProfileWellFormed(longer));
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    EXPECT_FALSE(ProfileWellFormed(shorter));
    const std::pair<size_t, uint8_t> damages[] = {
        {36, 'x'},    // signature
        {20, 'Q'},    // connection space
        {128, 0x7F},  // tag count far past the end
        {137, 0xFF},  // tag offset past the end
        {141, 0xFF},  // tag length past the end
    };
    for (const auto& [at, value] : damages) {
        std::vector<uint8_t> bad = good;
        bad[at] = value;
        EXPECT_FALSE(ProfileWellFormed(bad)) << at;
    }
}

}  // namespace
}  // namespace velmora
