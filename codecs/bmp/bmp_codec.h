#pragma once

#include <cstdint>

#include "base/byte_buffer.h"
#include "base/holders.h"
#include "base/progress.h"
#include "base/safe_output_file.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// Uncompressed 24-bit BMP. Reads the Windows info header (any declared size, compression 0 or 3)
// and the 12-byte OS/2 core header; writes a 40-byte info header and rows bottom-up.
class BmpCodec {
  public:
    BmpCodec() = default;
    ~BmpCodec() { Reset(); }
    BmpCodec(const BmpCodec&) = delete;
    BmpCodec& operator=(const BmpCodec&) = delete;

    // Closes the source, abandons an unfinished target (its temporary file is removed) and forgets
    // everything. Returns 1.
    int Reset();
    // 1 when the file is a 24-bit uncompressed bitmap; 0 (and the codec empty) otherwise. The image
    // is not touched.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    // Shapes the image and fills every row. On 0 the image may be shaped and hold the rows read
    // before the failure. Always ends empty.
    int Read();
    // Refuses an empty image, an image whose depth is not 24 and any depth but 24; otherwise opens
    // a temporary file beside the target. On 0 nothing was created and the target is untouched.
    // `metadata` gives the pixels per metre, the one thing a BMP holds beyond pixels; null leaves
    // them 0.
    int BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                   const ImageMetadata* metadata = nullptr);
    // The same for a depth-8 image (indices with their palette, or grey levels without one),
    // written as 24-bit rows: byte for byte the file BeginWrite gives for the image converted to
    // depth 24, without a converted copy of the picture. Refuses any other depth.
    int BeginWriteExpanding(const char* path, const RasterImage* image, ProgressFn progress,
                            const ImageMetadata* metadata = nullptr);
    // Writes headers and rows and only then replaces the target. On 0 the target is as it was and
    // no temporary file is left. Always ends empty.
    int Write();

  private:
    int RefuseRead();
    int OpenTarget(const char* path, const RasterImage* image, ProgressFn progress,
                   const ImageMetadata* metadata);
    int FailRead();

    ProgressFn progress_ = nullptr;
    FileHandle file_;
    SafeOutputFile output_;
    bool readReady_ = false;
    bool writeReady_ = false;
    ByteBuffer headerBlock_;
    uint32_t pixelDataOffset_ = 0;
    bool coreHeader_ = false;
    uint32_t compression_ = 0;
    int bitCount_ = 0;
    bool bottomUp_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t xPelsPerMeter_ = 0;
    int32_t yPelsPerMeter_ = 0;
    RasterImage* image_ = nullptr;
    const RasterImage* source_ = nullptr;
};

}  // namespace velmora
