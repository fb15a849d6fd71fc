#pragma once

#include <cstdint>
#include <memory>

#include "base/progress.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// libjpeg's objects, the open stream and the recovery point; defined where libjpeg is included.
struct JpegState;

// Format kinds of the shared numbering that this codec reads and writes.
constexpr int kJpegKindColour = 14;  // three components, 24-bit image
constexpr int kJpegKindGrey = 15;    // one component, 8-bit grey image

// Grey or colour JPEG through libjpeg; written as baseline JFIF in one call (progressive when
// asked).
// Every operation answers 1 or 0; a failed one leaves the codec empty, its stream closed and its
// libjpeg state destroyed.
class JpegCodec {
  public:
    JpegCodec();
    ~JpegCodec();
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // Closes the stream, destroys the libjpeg state and forgets the picture. Returns 1.
    int Reset();
    // Takes a one- or three-component JPEG: opens it, reads the header and starts decompression.
    // 0 (and nothing kept) for anything else, including CMYK/YCCK files; the image is not touched.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    // Decodes every row into the image given to BeginRead (24-bit R,G,B or 8-bit grey).
    // 0 when the data is broken beyond what libjpeg repairs or the picture cannot be held; the
    // image may then be shaped and partly filled.
    int Read();
    // colour 1: three-component RGB file; any other value: one-component grey. The image is never
    // changed. On failure the target path is exactly as it was and no temporary file remains.
    // `metadata` adds the JFIF density, APP1 EXIF and APP2 ICC segments (each only where it fits);
    // null writes the pixels alone, byte for byte what libjpeg makes with the same settings.
    // progressive: a progressive JPEG (libjpeg's standard scan script) instead of a sequential one.
    int Write(const char* path, const RasterImage* image, int quality, int colour, int optimizeCoding,
              int smoothing, ProgressFn progress, const ImageMetadata* metadata = nullptr,
              bool progressive = false);

    // What BeginRead found: kJpegKindColour, kJpegKindGrey, or 0 when empty.
    int Kind() const { return kind_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

  private:
    ProgressFn progress_ = nullptr;
    int kind_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    RasterImage* image_ = nullptr;
    std::unique_ptr<JpegState> state_;
};

}  // namespace velmora
