#pragma once

#include <cstdint>

#include "base/progress.h"
#include "base/safe_output_file.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// How the strips of a written TIFF are compressed; none is the commands' own choice.
enum class TiffCompression { None, Lzw, Deflate };

// TIFF read through libtiff's RGBA interface, so every flavour that interface decodes becomes a
// 24-bit R,G,B image; written little-endian, in strips (uncompressed unless asked otherwise), as
// 24-bit RGB or as 8-bit grey (a palette file whose colour map is a grey ramp).
class TiffCodec {
  public:
    TiffCodec() = default;
    ~TiffCodec() { Reset(); }
    TiffCodec(const TiffCodec&) = delete;
    TiffCodec& operator=(const TiffCodec&) = delete;

    // Closes any open file and forgets everything. An unfinished write is abandoned: its temporary
    // file is removed and the target stays as it was. Returns 1.
    int Reset();
    // Opens the file and reads its size; does not touch the image. 0 for a file libtiff will not
    // open, a zero width or height, or a picture whose RGBA raster would not fit 32 bits.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    // Makes the image 24-bit of the file's size and decodes into it; always ends with Reset. On 0
    // the image may be shaped and partly filled.
    int Read();
    // depth 8 or 24. Creates a temporary file beside the target; 0 (and nothing created) for a bad
    // depth, an empty image or a target folder that cannot take a new file. `metadata` (kept until
    // Write, which it must outlive) adds the ICC profile and resolution tags; null writes the
    // pixels alone.
    int BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                   const ImageMetadata* metadata = nullptr,
                   TiffCompression compression = TiffCompression::None);
    // Writes the image (never changing it), then puts the file in place of the target. On 0 the
    // target is exactly as it was before BeginWrite.
    int Write();

  private:
    int WriteBody();

    ProgressFn progress_ = nullptr;
    // The libtiff handle, kept opaque so that this header stays free of libtiff's types.
    void* tiff_ = nullptr;
    int32_t readOpen_ = 0;
    int32_t writeOpen_ = 0;
    int32_t depth_ = 0;
    TiffCompression compression_ = TiffCompression::None;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    RasterImage* readImage_ = nullptr;
    const RasterImage* writeImage_ = nullptr;
    const ImageMetadata* metadata_ = nullptr;
    SafeOutputFile output_;
};

// Replaces libtiff's error and warning handlers with ones that do nothing, once per process, so
// that probing files shows and logs nothing. Safe to call from several threads at once.
void SilenceTiffHandlers();

}  // namespace velmora
