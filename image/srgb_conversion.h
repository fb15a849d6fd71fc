#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/raster_image.h"

namespace velmora {

// Brings a picture's pixels from the colour space of its ICC profile into sRGB with Little CMS
// (perceptual intent, black point compensation), so it looks the same where profiles are ignored.
// An RGB profile goes to sRGB; a grey one to grey on sRGB's tone curve, so grey stays one channel.
class SrgbConversion {
  public:
    SrgbConversion();
    ~SrgbConversion();
    SrgbConversion(const SrgbConversion&) = delete;
    SrgbConversion& operator=(const SrgbConversion&) = delete;

    // Readies the transform for pixels of `depth` described by `profile`. Empty when ready;
    // otherwise why the colours must be left as they are (a profile Little CMS cannot read, a
    // colour model other than RGB or grey, pixels of a depth without a colour transform).
    std::string Prepare(std::span<const uint8_t> profile, int depth);
    bool Ready() const { return transform_ != nullptr; }
    // The profile that describes the converted pixels: Little CMS's compact sRGB, or its grey
    // counterpart for a grey profile. Empty unless ready.
    const std::vector<uint8_t>& Profile() const { return profile_; }
    // Converts every pixel (or palette entry) in place, a band of rows at a time.
    void Apply(RasterImage& image) const;

    struct Transform;

  private:
    std::unique_ptr<Transform> transform_;
    std::vector<uint8_t> profile_;
};

}  // namespace velmora
