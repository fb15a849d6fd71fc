#include "image/srgb_conversion.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "image/icc_profile.h"
#include "image/lcms_handles.h"

namespace velmora {

struct SrgbConversion::Transform : LcmsHandles {
    // The profile is RGB (else grey).
    bool rgb = false;
    // The pixels go through the transform as they are (24 or 32 bits and an RGB profile); the
    // rest, grey levels or samples, through `levels`.
    bool colour = false;
    int depth = 0;
    std::array<uint8_t, 256> levels{};
};

namespace {

std::string WithReason(std::string what, const std::string& error) {
    return error.empty() ? what : what + " (" + error + ")";
}

// Grey on sRGB's own tone curve under D65, what a grey picture for the web is taken to be.
cmsHPROFILE GreySrgbProfile(cmsContext context) {
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, srgbCurve);
    if (curve == nullptr) return nullptr;
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsHPROFILE profile = cmsCreateGrayProfileTHR(context, &d65, curve);
    cmsFreeToneCurve(curve);
    if (profile == nullptr) return nullptr;
    cmsMLU* description = cmsMLUalloc(context, 1);
    if (description != nullptr) {
        cmsMLUsetASCII(description, "en", "US", "Grey with the sRGB tone curve");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    return profile;
}

std::vector<uint8_t> SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number bytes = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &bytes) || bytes == 0) return {};
    std::vector<uint8_t> saved(bytes);
    if (!cmsSaveProfileToMem(profile, saved.data(), &bytes)) return {};
    saved.resize(bytes);
    return saved;
}

// Pixels per cmsDoTransform call: whole rows, about a megapixel, so the band stays in cache
// pages already touched and the count fits Little CMS's 32 bits.
int RowsPerBand(int width) {
    constexpr int kBandPixels = 1 << 20;
    return std::max(1, kBandPixels / std::max(1, width));
}

}  // namespace

SrgbConversion::SrgbConversion() = default;
SrgbConversion::~SrgbConversion() = default;

std::string SrgbConversion::Prepare(std::span<const uint8_t> profile, int depth) {
    transform_.reset();
    profile_.clear();
    const IccColourSpace space = ProfileColourSpace(profile);
    if (space != IccColourSpace::Rgb && space != IccColourSpace::Grey)
        return "the ICC profile describes neither RGB nor grey pixels";
    if (depth != 8 && depth != 24 && depth != 32)
        return "pixels of depth " + std::to_string(depth) + " have no colour transform";
    auto t = std::make_unique<Transform>();
    if (!t->OpenContext()) return "no memory for colour management";
    t->input =
        cmsOpenProfileFromMemTHR(t->context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (t->input == nullptr) return WithReason("Little CMS cannot read the ICC profile", t->error);
    const bool rgb = cmsGetColorSpace(t->input) == cmsSigRgbData;
    if (!rgb && cmsGetColorSpace(t->input) != cmsSigGrayData)
        return "the ICC profile describes neither RGB nor grey pixels";
    t->output = rgb ? cmsCreate_sRGBProfileTHR(t->context) : GreySrgbProfile(t->context);
    if (t->output == nullptr) return WithReason("no sRGB profile could be made", t->error);
    t->rgb = rgb;
    t->colour = depth != 8 && rgb;
    t->depth = depth;
    // 32-bit pixels are A,R,G,B; the alpha is copied as it is.
    const cmsUInt32Number format = !rgb ? TYPE_GRAY_8 : depth == 32 ? TYPE_ARGB_8 : TYPE_RGB_8;
    const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | (depth == 32 ? cmsFLAGS_COPY_ALPHA : 0);
    t->transform =
        cmsCreateTransformTHR(t->context, t->input, format, t->output, format, INTENT_PERCEPTUAL, flags);
    if (t->transform == nullptr) return WithReason("the ICC profile cannot convert to sRGB", t->error);
    if (!t->colour) {
        // Grey levels (or grey samples on three channels) go through a table of the 256 levels;
        // an RGB profile over grey levels maps each level as the colour (v, v, v).
        std::array<uint8_t, 256 * 3> in{};
        std::array<uint8_t, 256 * 3> out{};
        for (int v = 0; v < 256; ++v)
            in[static_cast<size_t>(v) * 3] = in[v * 3 + 1] = in[v * 3 + 2] = static_cast<uint8_t>(v);
        if (rgb) {
            cmsDoTransform(t->transform, in.data(), out.data(), 256);
            for (int v = 0; v < 256; ++v)
                t->levels[v] = static_cast<uint8_t>((out[v * 3] + out[v * 3 + 1] + out[v * 3 + 2] + 1) / 3);
        } else {
            for (int v = 0; v < 256; ++v) in[v] = static_cast<uint8_t>(v);
            cmsDoTransform(t->transform, in.data(), t->levels.data(), 256);
        }
    }
    profile_ = SavedProfile(t->output);
    if (profile_.empty()) return WithReason("the sRGB profile could not be written", t->error);
    transform_ = std::move(t);
    return {};
}

void SrgbConversion::Apply(RasterImage& image) const {
    if (transform_ == nullptr || image.Pixels() == nullptr || image.Depth() != transform_->depth) return;
    const Transform& t = *transform_;
    if (image.Depth() == 8 && image.PaletteCount() > 0) {
        ColorEntry* entries = image.PaletteEntries();
        const uint32_t count = image.Palette()->Count();
        for (uint32_t i = 0; i < count; ++i) {
            ColorEntry& e = entries[i];
            if (t.rgb) {
                uint8_t rgb[3] = {e.red, e.green, e.blue};
                cmsDoTransform(t.transform, rgb, rgb, 1);
                e.red = rgb[0];
                e.green = rgb[1];
                e.blue = rgb[2];
            } else {
                e.red = t.levels[e.red];
                e.green = t.levels[e.green];
                e.blue = t.levels[e.blue];
            }
        }
        return;
    }
    const int width = image.Width();
    const int band = RowsPerBand(width);
    const size_t rowBytes = static_cast<size_t>(image.RowBytes());
    for (int y = 0; y < image.Height(); y += band) {
        const int rows = std::min(band, image.Height() - y);
        uint8_t* first = image.Row(y);
        if (t.colour) {
            cmsDoTransform(t.transform, first, first, static_cast<cmsUInt32Number>(width) * rows);
            continue;
        }
        // Grey levels, or the colour channels of grey samples; an alpha keeps its value.
        const size_t bytes = rowBytes * static_cast<size_t>(rows);
        const size_t step = image.Depth() / 8;
        const size_t skip = image.Depth() == 32 ? 1 : 0;
        for (size_t i = 0; i < bytes; i += step) {
            for (size_t c = skip; c < step; ++c) first[i + c] = t.levels[first[i + c]];
        }
    }
    image.Flush();
}

}  // namespace velmora
