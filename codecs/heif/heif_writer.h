#pragma once

#include "codecs/heif/heif_settings.h"
#include "codecs/whole_picture_writer.h"

namespace velmora {

// AVIF (AV1, libheif's aom encoder) or HEIC (HEVC, libheif's x265 encoder) through the libheif
// opened at run time, 24-bit colour or with alpha, on the conversion's cores. The ICC profile goes
// into a colr box, the EXIF block into an Exif item; the orientation travels as the format's own
// transform properties (irot, imir), which viewers follow, so the pixels stay as stored.
class HeifWriter final : public WholePictureWriter {
  public:
    enum class Codec { Av1, Hevc };

    HeifWriter(Codec codec, const HeifSettings& settings);

  private:
    Status Refusal(const RasterImage& pixels) const override;
    Status Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink progress,
                  std::FILE* out) override;

    Codec codec_;
    HeifSettings settings_;
};

}  // namespace velmora
