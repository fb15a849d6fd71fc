#include "codecs/jpeg/jpeg_cmyk.h"

#include "image/lcms_handles.h"

namespace velmora {

struct CmykToRgb::Transform : LcmsHandles {};

namespace {

uint8_t Product(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a * b + 127u) / 255u);
}

}  // namespace

CmykToRgb::CmykToRgb() = default;
CmykToRgb::~CmykToRgb() = default;

std::string CmykToRgb::Prepare(bool inverted, std::span<const uint8_t> profile) {
    inverted_ = inverted;
    transform_.reset();
    if (profile.empty()) return {};
    auto t = std::make_unique<Transform>();
    if (!t->OpenContext()) return "no memory for colour management";
    t->input =
        cmsOpenProfileFromMemTHR(t->context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (t->input == nullptr) return "damaged ICC profile" + (t->error.empty() ? "" : ": " + t->error);
    if (cmsGetColorSpace(t->input) != cmsSigCmykData) return "the ICC profile is not a CMYK profile";
    t->output = cmsCreate_sRGBProfileTHR(t->context);
    // The intent the profile names, when it can serve it; black point compensation keeps the
    // darkest ink black in sRGB, as Photoshop converts by default.
    cmsUInt32Number intent = cmsGetHeaderRenderingIntent(t->input);
    if (!cmsIsIntentSupported(t->input, intent, LCMS_USED_AS_INPUT)) intent = INTENT_PERCEPTUAL;
    // TYPE_CMYK_8_REV: 0 means full ink, Adobe's way of storing the samples.
    t->transform = cmsCreateTransformTHR(t->context, t->input, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                         t->output, TYPE_RGB_8, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (t->transform == nullptr) {
        return "the ICC profile cannot convert to sRGB" + (t->error.empty() ? "" : ": " + t->error);
    }
    transform_ = std::move(t);
    return {};
}

void CmykToRgb::Convert(const uint8_t* cmyk, uint8_t* rgb, size_t pixels) const {
    if (transform_ != nullptr) {
        cmsDoTransform(transform_->transform, cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
        return;
    }
    for (size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        // What is left of white: the stored value when inverted, 255 minus it otherwise.
        const unsigned k = inverted_ ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) rgb[c] = Product(inverted_ ? cmyk[c] : 255u - cmyk[c], k);
    }
}

}  // namespace velmora
