// What each target gets beside the pixels, and when the pixels are turned instead of the tag
// travelling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_markers.h"
#include "convert/metadata_plan.h"
#include "image/exif_orientation.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

// The plan for a target of `kind` written with its grey setting (a one-channel JPG, the 8-bit TIF)
// or not, with the samples the target's own writer says it writes.
MetadataPlan PlanTargetMetadata(const ImageMetadata& source, TargetKind kind, bool grey, bool strip,
                                bool autoOrient, std::vector<std::string>& warnings) {
    ConversionRequest request;
    request.kind = kind;
    request.jpg.grey = grey;
    request.tif.eightBit = grey;
    const WriterFormat& format = WriterFormatOf(kind);
    return velmora::PlanTargetMetadata(source, format, format.make(request)->Samples(), strip, autoOrient,
                                       warnings);
}

ImageMetadata Phone(int orientation) {
    ImageMetadata metadata;
    metadata.icc = test::IccProfile(1000);
    metadata.exif = test::ExifBlock(orientation);
    metadata.orientation = orientation;
    metadata.resolution = {300, 200, Resolution::Unit::PerInch};
    return metadata;
}

struct PlanCase {
    const char* name;
    TargetKind kind;
    bool grey;
    bool strip;
    bool autoOrient;
    // Expected:
    int turn;
    bool icc;
    bool exif;
    int exifOrientation;  // in the block handed to the writer; 0 when no block
    double resolutionX;   // 0: none
};

class PlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, SideOrientedPhonePicture) {
    const PlanCase& c = GetParam();
    std::vector<std::string> warnings;
    const ImageMetadata source = Phone(6);
    const MetadataPlan plan = PlanTargetMetadata(source, c.kind, c.grey, c.strip, c.autoOrient, warnings);
    EXPECT_EQ(plan.turn, c.turn);
    EXPECT_EQ(!plan.metadata.icc.empty(), c.icc);
    if (c.icc) {
        EXPECT_EQ(plan.metadata.icc, source.icc);
    }
    EXPECT_EQ(!plan.metadata.exif.empty(), c.exif);
    EXPECT_EQ(ReadExifOrientation(plan.metadata.exif), c.exifOrientation);
    if (c.exif) {
        // Nothing but the orientation entry's value differs from the source's block.
        std::vector<uint8_t> expected = source.exif;
        expected[test::kExifOrientationValueAt] = static_cast<uint8_t>(c.exifOrientation);
        EXPECT_EQ(plan.metadata.exif, expected);
    }
    EXPECT_EQ(plan.metadata.orientation, c.turn == 1 && !c.strip ? 6 : 1);
    EXPECT_EQ(plan.metadata.resolution.x, c.resolutionX);
    if (c.resolutionX != 0) {
        // Turned a quarter, the picture's width is the source's height.
        EXPECT_EQ(plan.metadata.resolution.y, c.turn == 6 ? 300 : 200);
    }
}

using test::PrintTo;
INSTANTIATE_TEST_SUITE_P(
    Targets, PlanTable,
    testing::Values(
        PlanCase{"jpg_tag_travels", TargetKind::Jpg, false, false, false, 1, true, true, 6, 300},
        PlanCase{"png_tag_travels", TargetKind::Png, false, false, false, 1, true, true, 6, 300},
        PlanCase{"jpg_auto_orient", TargetKind::Jpg, false, false, true, 6, true, true, 1, 200},
        PlanCase{"png_auto_orient", TargetKind::Png, false, false, true, 6, true, true, 1, 200},
        PlanCase{"grey_jpg_drops_rgb_profile", TargetKind::Jpg, true, false, false, 1, false, true, 6, 300},
        PlanCase{"tif_turns_keeps_profile_and_exif", TargetKind::Tif, false, false, false, 6, true, true, 1,
                 200},
        PlanCase{"bmp_turns_resolution_only", TargetKind::Bmp, false, false, false, 6, false, false, 0, 200},
        PlanCase{"strip_writes_as_stored", TargetKind::Jpg, false, true, false, 1, false, false, 0, 0},
        PlanCase{"strip_with_auto_orient_turns", TargetKind::Png, false, true, true, 6, false, false, 0, 0},
        // The transform property turns the picture; the EXIF entry says upright.
        PlanCase{"avif_transform_property", TargetKind::Avif, false, false, false, 1, true, true, 1, 300},
        PlanCase{"heic_transform_property", TargetKind::Heic, false, false, false, 1, true, true, 1, 300},
        PlanCase{"heic_auto_orient", TargetKind::Heic, false, false, true, 6, true, true, 1, 200}),
    [](const testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

TEST(MetadataPlan, OrientationWithoutACarryingBlockTurnsThePixels) {
    std::vector<std::string> warnings;
    // A TIFF's own Orientation tag, no EXIF block.
    ImageMetadata source;
    source.orientation = 8;
    for (TargetKind kind : {TargetKind::Jpg, TargetKind::Png, TargetKind::Tif, TargetKind::Bmp})
        EXPECT_EQ(PlanTargetMetadata(source, kind, false, false, false, warnings).turn, 8);
    // A transform property needs no block.
    for (TargetKind kind : {TargetKind::Avif, TargetKind::Heic}) {
        const MetadataPlan plan = PlanTargetMetadata(source, kind, false, false, false, warnings);
        EXPECT_EQ(plan.turn, 1);
        EXPECT_EQ(plan.metadata.orientation, 8);
    }
    // A block without an Orientation entry goes as it is; the pixels are turned.
    source.exif = test::ExifBlock(0);
    const MetadataPlan plan = PlanTargetMetadata(source, TargetKind::Jpg, false, false, false, warnings);
    EXPECT_EQ(plan.turn, 8);
    EXPECT_EQ(plan.metadata.exif, source.exif);
    // An EXIF block too large for APP1 cannot carry it into a JPG.
    ImageMetadata big = Phone(3);
    big.exif.resize(kJpegMaxExifBytes + 1);
    warnings.clear();
    const MetadataPlan bigPlan = PlanTargetMetadata(big, TargetKind::Jpg, false, false, false, warnings);
    EXPECT_EQ(bigPlan.turn, 3);
    EXPECT_TRUE(bigPlan.metadata.exif.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("EXIF"), std::string::npos);
    // Into a PNG the same block travels.
    EXPECT_EQ(PlanTargetMetadata(big, TargetKind::Png, false, false, false, warnings).turn, 1);
}

TEST(MetadataPlan, ProfilesThatDoNotFitAreLeftOutWithAReason) {
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
        TargetKind kind;
        bool grey;
        bool kept;
    };
    std::vector<uint8_t> broken = test::IccProfile(400);
    broken[0] = 9;  // declared size no longer the block's
    const Case cases[] = {
        {"grey profile, grey jpg", test::IccProfile(400, "GRAY"), TargetKind::Jpg, true, true},
        {"grey profile, colour png", test::IccProfile(400, "GRAY"), TargetKind::Png, false, false},
        {"cmyk profile, tif", test::IccProfile(400, "CMYK"), TargetKind::Tif, false, false},
        {"broken bookkeeping", broken, TargetKind::Png, false, false},
        {"rgb profile, 8-bit tif", test::IccProfile(400), TargetKind::Tif, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageMetadata source;
        source.icc = c.icc;
        std::vector<std::string> warnings;
        const MetadataPlan plan = PlanTargetMetadata(source, c.kind, c.grey, false, false, warnings);
        EXPECT_EQ(!plan.metadata.icc.empty(), c.kept);
        EXPECT_EQ(warnings.size(), c.kept ? 0u : 1u);
    }
}

TEST(MetadataPlan, InvalidOrientationIsTakenAsUpright) {
    std::vector<std::string> warnings;
    ImageMetadata source;
    source.orientation = 42;
    const MetadataPlan plan = PlanTargetMetadata(source, TargetKind::Bmp, false, false, true, warnings);
    EXPECT_EQ(plan.turn, 1);
    EXPECT_EQ(plan.metadata.orientation, 1);
}

}  // namespace
}  // namespace velmora
