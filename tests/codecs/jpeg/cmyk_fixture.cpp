/*
 * Builds ICC profiles in memory for tests and predicts the colours one of them yields. The CMYK
 * profile's grid is filled by sampling a formula that goes from ink through sRGB to Lab, and the
 * prediction repeats that formula directly in 8 bits. The two copies of the formula must change
 * together, or expected and converted colours drift apart.
 */
#include "tests/codecs/jpeg/cmyk_fixture.h"

#include <lcms2.h>

#include <cmath>

namespace velmora::test {

namespace {

// Points along each of the four ink axes, so the grid has 17^4 = 83521 nodes.
constexpr int kGridPoints = 17;

std::vector<uint8_t> Save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // With no buffer this call only reports the size needed.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// Runs once per grid node; inks arrive as 0..65535, and returning 0 would stop the sampling.
int SampleInk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const auto toLab = static_cast<cmsHTRANSFORM>(cargo);
    const double white = 1.0 - in[3] / 65535.0;
    double rgb[3];
    for (int i = 0; i < 3; ++i) rgb[i] = (1.0 - in[i] / 65535.0) * white;
    rgb[2] *= 0.5;
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

}  // namespace

std::vector<uint8_t> MakeBlueHalvingCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_RELATIVE_COLORIMETRIC);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, kGridPoints, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleInk, toLab, 0);
    // A version 4 lutAtoB holds curves, grid, curves: identity curves either side.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    // The pipeline now owns the grid, so cmsPipelineFree releases it too.
    cmsPipelineInsertStage(pipeline, cmsAT_END, grid);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // Perceptual and relative colorimetric intents get the same table.
    for (const cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag}) cmsWriteTag(profile, tag, pipeline);
    std::vector<uint8_t> bytes = Save(profile);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

// Inks 40, 80, 120, 30 give white 225/255 and the result 190, 154, 60.
std::array<uint8_t, 3> BlueHalvingRgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
    const double white = 1.0 - k / 255.0;
    const double levels[3] = {(1.0 - c / 255.0) * white, (1.0 - m / 255.0) * white,
                              (1.0 - y / 255.0) * white * 0.5};
    std::array<uint8_t, 3> rgb{};
    for (int i = 0; i < 3; ++i)
        rgb[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(levels[i] * 255.0));
    return rgb;
}

std::vector<uint8_t> MakeSrgbProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    std::vector<uint8_t> bytes = Save(srgb);
    cmsCloseProfile(srgb);
    return bytes;
}

}  // namespace velmora::test
