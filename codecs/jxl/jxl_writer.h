#pragma once

#include <optional>

#include "base/safe_output_file.h"
#include "codecs/image_writer.h"
#include "codecs/jxl/jxl_settings.h"

namespace velmora {

// The butteraugli distance cjxl 0.7 gives a -q quality: 0.1 at 100 (lossless is separate), 1.0
// at 90, 6.4 at 30, and faster growth below.
float JxlDistanceForQuality(int quality);

// JPEG XL through libjxl, lossy (from the distance of the quality) or lossless, 24-bit colour,
// on the conversion's cores. The ICC profile describes the pixels; the EXIF block goes into an
// Exif box and its orientation also into the codestream, which viewers follow.
class JxlWriter final : public ImageWriter {
  public:
    explicit JxlWriter(const JxlSettings& settings) : settings_(settings) {}

    PixelLayout LayoutFor(PixelLayout /*decoded*/) const override { return {24, 0}; }
    RowOrder Order() const override { return RowOrder::WholePicture; }
    SamplesWritten Samples() const override { return SamplesWritten::Rgb; }
    bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
               ProgressFn progress, const RowGate* gate) override;
    bool Commit() override;
    void Abandon() override;
    const Status& Failure() const override { return failure_; }

  private:
    bool Fail(Status why);

    JxlSettings settings_;
    std::optional<SafeOutputFile> output_;
    const RasterImage* pixels_ = nullptr;
    const ImageMetadata* metadata_ = nullptr;
    ProgressFn progress_ = nullptr;
    Status failure_;
};

}  // namespace velmora
