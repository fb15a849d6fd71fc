#pragma once

#include <optional>

#include "base/safe_output_file.h"
#include "codecs/image_writer.h"
#include "codecs/webp/webp_settings.h"

namespace velmora {

// WebP through libwebp, lossy or lossless, 24-bit colour; the ICC profile and the EXIF block
// (orientation tag included) go into the extended format's ICCP and EXIF chunks by libwebpmux.
// The encoder needs the whole picture, so rows are taken once every one is there.
class WebpWriter final : public ImageWriter {
  public:
    explicit WebpWriter(const WebpSettings& settings) : settings_(settings) {}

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

    WebpSettings settings_;
    std::optional<SafeOutputFile> output_;
    const RasterImage* pixels_ = nullptr;
    const ImageMetadata* metadata_ = nullptr;
    ProgressFn progress_ = nullptr;
    Status failure_;
};

}  // namespace velmora
