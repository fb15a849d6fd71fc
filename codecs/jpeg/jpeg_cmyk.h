#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmora {

// Turns CMYK samples, as libjpeg delivers them for CMYK and YCCK files, into R,G,B: through the
// file's ICC profile to sRGB (Little CMS) when it carries a CMYK profile, else by the usual naive
// inverse, R = (1 - C) * (1 - K) and so on.
class CmykToRgb {
  public:
    CmykToRgb();
    ~CmykToRgb();
    CmykToRgb(const CmykToRgb&) = delete;
    CmykToRgb& operator=(const CmykToRgb&) = delete;

    // `inverted`: the samples are stored inverted (255 = no ink), as Adobe's writers store them;
    // a file with Adobe's APP14 marker is taken so. `profile`: the file's ICC profile, or empty.
    // Returns why a profile given was not used (not CMYK, damaged), empty when it is used or there
    // is none; the naive inverse then applies.
    std::string Prepare(bool inverted, std::span<const uint8_t> profile);
    // True when Convert goes through the profile.
    bool ThroughProfile() const { return transform_ != nullptr; }
    // `pixels` samples of four bytes from `cmyk` to three bytes at `rgb`.
    void Convert(const uint8_t* cmyk, uint8_t* rgb, size_t pixels) const;

    struct Transform;

  private:
    bool inverted_ = false;
    std::unique_ptr<Transform> transform_;
};

}  // namespace velmora
