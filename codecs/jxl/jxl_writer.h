#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/jxl/jxl_settings.h"
#include "codecs/whole_picture_writer.h"

namespace velmora {

// The butteraugli distance cjxl 0.7 gives a -q quality: 0.1 at 100 (lossless is separate), 1.0
// at 90, 6.4 at 30, and faster growth below.
float JxlDistanceForQuality(int quality);

// JPEG XL through libjxl, lossy (from the distance of the quality) or lossless, 24-bit colour or
// with alpha, on the conversion's cores. The ICC profile describes the pixels; the EXIF block goes
// into an Exif box and its orientation also into the codestream, which viewers follow. A JPEG given
// as coded (unless `reencode`) keeps its coefficients, with the data to rebuild the file exactly.
class JxlWriter final : public WholePictureWriter {
  public:
    explicit JxlWriter(const JxlSettings& settings) : WholePictureWriter("JPEG XL"), settings_(settings) {}

    std::span<const std::string> Warnings() const override { return warnings_; }
    bool TakesCodedJpeg(const CodedJpeg& /*coded*/) const override { return !settings_.reencode; }
    void UseCodedJpeg(std::shared_ptr<const CodedJpeg> coded) override { coded_ = std::move(coded); }

  private:
    Status Refusal(const RasterImage& pixels) const override;
    Status Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink progress,
                  std::FILE* out) override;

    JxlSettings settings_;
    std::shared_ptr<const CodedJpeg> coded_;
    std::vector<std::string> warnings_;
};

}  // namespace velmora
