#pragma once

#include "codecs/webp/webp_settings.h"
#include "codecs/whole_picture_writer.h"

namespace velmora {

// WebP through libwebp, lossy or lossless, 24-bit colour or with alpha; the ICC profile and the
// EXIF block (orientation tag included) go into the extended format's ICCP and EXIF chunks by
// libwebpmux.
class WebpWriter final : public WholePictureWriter {
  public:
    explicit WebpWriter(const WebpSettings& settings) : WholePictureWriter("WebP"), settings_(settings) {}

  private:
    Status Refusal(const RasterImage& pixels) const override;
    Status Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink progress,
                  std::FILE* out) override;

    WebpSettings settings_;
};

}  // namespace velmora
