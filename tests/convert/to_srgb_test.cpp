// Colours brought into sRGB: a chart in Adobe RGB and in Display P3 (profiles made here with Little
// CMS from their primaries, white point and tone curves) lands within a fraction of a just
// noticeable difference of Little CMS's own floating-point transform; a picture without profile,
// or with one Little CMS cannot read, keeps its bytes; grey stays grey.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/conversion_request.h"
#include "convert/probing_loader.h"
#include "convert/writer_table.h"
#include "image/srgb_conversion.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

Profile Open(cmsHPROFILE profile) {
    return Profile(profile, cmsCloseProfile);
}

std::vector<uint8_t> Saved(cmsHPROFILE profile) {
    cmsUInt32Number bytes = 0;
    cmsSaveProfileToMem(profile, nullptr, &bytes);
    std::vector<uint8_t> saved(bytes);
    cmsSaveProfileToMem(profile, saved.data(), &bytes);
    return saved;
}

// An RGB profile from its primaries, D65 white and one tone curve for the three channels.
Profile RgbProfile(cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile = Open(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    return profile;
}

// Adobe RGB (1998): gamma 563/256.
Profile AdobeRgb() {
    return RgbProfile({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                      cmsBuildGamma(nullptr, 563.0 / 256.0));
}

// Display P3: the DCI-P3 primaries under D65 with sRGB's tone curve.
Profile DisplayP3() {
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return RgbProfile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                      cmsBuildParametricToneCurve(nullptr, 4, srgb));
}

constexpr int kChartSide = 40;

// A chart over the cube: every channel in steps, saturated corners and greys included.
std::vector<uint8_t> Chart() {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < kChartSide * kChartSide; ++i) {
        const int r = i % 11, g = (i / 11) % 11, b = (i / 121) % 11;
        for (const int c : {r, g, b}) rgb.push_back(static_cast<uint8_t>(c * 255 / 10));
    }
    return rgb;
}

// A PNG of `rgb` (kChartSide square) carrying `icc`, written by the PNG writer.
void WritePng(const std::string& path, const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& icc) {
    RasterImage image;
    ASSERT_EQ(image.Create(kChartSide, kChartSide, 24, 0), 1);
    std::memcpy(image.Pixels(), rgb.data(), rgb.size());
    ImageMetadata metadata;
    metadata.icc = icc;
    ConversionRequest request;
    request.kind = TargetKind::Png;
    request.png.interlace = false;
    const std::unique_ptr<ImageWriter> writer = WriterFormatOf(TargetKind::Png).make(request);
    ASSERT_TRUE(writer->Begin(path.c_str(), image, icc.empty() ? nullptr : &metadata, nullptr, nullptr));
    ASSERT_TRUE(writer->Commit());
}

ConversionReport ConvertPng(const std::string& source, const std::string& target, bool toSrgb,
                            bool strip = false) {
    ConversionRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    request.kind = TargetKind::Png;
    request.toSrgb = toSrgb;
    request.stripMetadata = strip;
    ConversionReport report;
    Convert(request, &report);
    return report;
}

std::vector<uint8_t> ProfileIn(const std::string& path) {
    RasterImage image;
    LoadOutcome loaded;
    if (LoadByProbing(path.c_str(), &image, ReadOptions(), nullptr, &loaded) != 1) return {};
    return loaded.header.metadata.icc;
}

// The mean CIEDE2000 between `written` read as sRGB and Little CMS's own floating-point transform
// of `chart` from `source` to sRGB (clipped to sRGB's gamut, as any 8-bit sRGB picture is).
double MeanDeltaE(cmsHPROFILE source, const std::vector<uint8_t>& chart,
                  const std::vector<uint8_t>& written) {
    Profile srgb = Open(cmsCreate_sRGBProfile());
    Profile lab = Open(cmsCreateLab4Profile(nullptr));
    cmsHTRANSFORM toSrgb = cmsCreateTransform(source, TYPE_RGB_8, srgb.get(), TYPE_RGB_DBL, INTENT_PERCEPTUAL,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM exactToLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM writtenToLab = cmsCreateTransform(srgb.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL,
                                                    INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    const size_t pixels = chart.size() / 3;
    std::vector<double> exact(pixels * 3);
    std::vector<cmsCIELab> a(pixels), b(pixels);
    cmsDoTransform(toSrgb, chart.data(), exact.data(), static_cast<cmsUInt32Number>(pixels));
    for (double& v : exact) v = std::clamp(v, 0.0, 1.0);
    cmsDoTransform(exactToLab, exact.data(), a.data(), static_cast<cmsUInt32Number>(pixels));
    cmsDoTransform(writtenToLab, written.data(), b.data(), static_cast<cmsUInt32Number>(pixels));
    for (cmsHTRANSFORM t : {toSrgb, exactToLab, writtenToLab}) cmsDeleteTransform(t);
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i) sum += cmsCIE2000DeltaE(&a[i], &b[i], 1, 1, 1);
    return sum / static_cast<double>(pixels);
}

struct WideCase {
    const char* name;
    Profile (*make)();
};

class ToSrgbWide : public testing::TestWithParam<WideCase> {};

TEST_P(ToSrgbWide, ChartLandsWithinAFractionOfAJustNoticeableDifference) {
    const test::ScratchDir scratch;
    const Profile profile = GetParam().make();
    ASSERT_NE(profile, nullptr);
    const std::vector<uint8_t> chart = Chart();
    WritePng(scratch.File("chart.png"), chart, Saved(profile.get()));
    const ConversionReport report = ConvertPng(scratch.File("chart.png"), scratch.File("out.png"), true);
    ASSERT_EQ(report.code, 1) << report.status.Message();
    EXPECT_TRUE(report.warnings.empty());
    const std::vector<uint8_t> written = test::PngPixels(scratch.File("out.png"));
    ASSERT_EQ(written.size(), chart.size());
    EXPECT_LT(MeanDeltaE(profile.get(), chart, written), 1.0);
    // The chart really moved: wide-gamut values read as sRGB would be far off.
    EXPECT_GT(MeanDeltaE(profile.get(), chart, chart), 2.0);

    // The target says what its colours are now: sRGB, which Little CMS reads.
    const std::vector<uint8_t> carried = ProfileIn(scratch.File("out.png"));
    Profile target =
        Open(cmsOpenProfileFromMem(carried.data(), static_cast<cmsUInt32Number>(carried.size())));
    ASSERT_NE(target, nullptr);
    EXPECT_LT(MeanDeltaE(target.get(), written, written), 0.01);

    // --strip writes the converted colours with no profile at all.
    ASSERT_EQ(ConvertPng(scratch.File("chart.png"), scratch.File("bare.png"), true, true).code, 1);
    EXPECT_TRUE(ProfileIn(scratch.File("bare.png")).empty());
    EXPECT_EQ(test::PngPixels(scratch.File("bare.png")), written);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ToSrgbWide,
                         testing::Values(WideCase{"adobe_rgb", AdobeRgb}, WideCase{"display_p3", DisplayP3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a profile the source is sRGB already, and a profile Little CMS refuses leaves the colours
// (with a warning): either way the target is the file written without the option.
TEST(ToSrgb, LeavesPicturesItCannotOrNeedNotConvert) {
    const test::ScratchDir scratch;
    const std::vector<uint8_t> chart = Chart();
    struct {
        const char* name;
        std::vector<uint8_t> icc;
        bool warns;
    } cases[] = {{"no_profile", {}, false}, {"unreadable_profile", test::IccProfile(400), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritePng(scratch.File("in.png"), chart, c.icc);
        ASSERT_EQ(ConvertPng(scratch.File("in.png"), scratch.File("plain.png"), false).code, 1);
        const ConversionReport report = ConvertPng(scratch.File("in.png"), scratch.File("srgb.png"), true);
        ASSERT_EQ(report.code, 1) << report.status.Message();
        EXPECT_EQ(test::ReadBytes(scratch.File("srgb.png")), test::ReadBytes(scratch.File("plain.png")));
        const bool warned = std::any_of(
            report.warnings.begin(), report.warnings.end(),
            [](const std::string& w) { return w.find("colours left as they are") != std::string::npos; });
        EXPECT_EQ(warned, c.warns);
    }
}

// A grey profile keeps one channel: grey levels, a grey palette and grey samples in colour
// pixels all follow the same tone curve, and an alpha keeps its value.
TEST(ToSrgb, GreyStaysGrey) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // The profile keeps a copy of the curve.
    Profile grey = Open(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    ASSERT_NE(grey, nullptr);
    const std::vector<uint8_t> icc = Saved(grey.get());
    for (const int depth : {8, 24, 32}) {
        SCOPED_TRACE(depth);
        RasterImage image;
        ASSERT_EQ(image.Create(256, 1, depth, 0), 1);
        const int step = depth / 8;
        for (int x = 0; x < 256; ++x) {
            for (int c = 0; c < step; ++c) image.Row(0)[x * step + c] = static_cast<uint8_t>(x);
            if (depth == 32) image.Row(0)[x * step] = 77;
        }
        SrgbConversion conversion;
        ASSERT_EQ(conversion.Prepare(icc, depth), "");
        conversion.Apply(image);
        int previous = -1;
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = image.Row(0) + x * step;
            if (depth == 32) {
                EXPECT_EQ(p[0], 77);
            }
            for (int c = depth == 32 ? 2 : 1; c < step; ++c) EXPECT_EQ(p[c], p[c - 1]);
            EXPECT_GE(p[step - 1], previous);
            previous = p[step - 1];
        }
        // Gamma 1.8 is lighter than sRGB's curve, so a mid level rises.
        EXPECT_GT(image.Row(0)[128 * step + step - 1], 128);
        EXPECT_EQ(image.Row(0)[step - 1], 0);
        EXPECT_EQ(image.Row(0)[255 * step + step - 1], 255);
    }
    SrgbConversion conversion;
    ASSERT_EQ(conversion.Prepare(icc, 8), "");
    Profile carried = Open(cmsOpenProfileFromMem(conversion.Profile().data(),
                                                 static_cast<cmsUInt32Number>(conversion.Profile().size())));
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(cmsGetColorSpace(carried.get()), cmsSigGrayData);
}

// A palette's entries are its colours: they convert, the indexes stay.
TEST(ToSrgb, PaletteEntriesConvert) {
    Profile adobe = AdobeRgb();
    const std::vector<uint8_t> icc = Saved(adobe.get());
    RasterImage image;
    ASSERT_EQ(image.Create(2, 1, 8, 2), 1);
    image.PaletteEntries()[0] = {0, 255, 0, 0, 0};
    image.PaletteEntries()[1] = {128, 128, 128, 0, 0};
    image.Row(0)[0] = 1;
    SrgbConversion conversion;
    ASSERT_EQ(conversion.Prepare(icc, 8), "");
    conversion.Apply(image);
    EXPECT_EQ(image.Row(0)[0], 1);
    // Adobe RGB's green lies outside sRGB: clipped to full green with the red and blue gone.
    EXPECT_EQ(image.PaletteEntries()[0].green, 255);
    EXPECT_LT(image.PaletteEntries()[0].red, 30);
    // A mid grey stays grey.
    EXPECT_EQ(image.PaletteEntries()[1].red, image.PaletteEntries()[1].green);
    EXPECT_EQ(image.PaletteEntries()[1].green, image.PaletteEntries()[1].blue);
}

// What cannot be converted says why.
TEST(ToSrgb, RefusalsSayWhy) {
    Profile adobe = AdobeRgb();
    const std::vector<uint8_t> icc = Saved(adobe.get());
    SrgbConversion conversion;
    EXPECT_NE(conversion.Prepare(icc, 16).find("depth 16"), std::string::npos);
    // A profile whose header adds up but holds no colour tags.
    EXPECT_NE(conversion.Prepare(test::IccProfile(300), 24), "");
    EXPECT_NE(conversion.Prepare(test::IccProfile(300, "CMYK"), 24).find("neither RGB nor grey"),
              std::string::npos);
    EXPECT_FALSE(conversion.Ready());
}

}  // namespace
}  // namespace velmora
