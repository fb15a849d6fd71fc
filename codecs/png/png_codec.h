#pragma once

#include <cstdint>
#include <memory>

#include "base/holders.h"
#include "base/progress.h"
#include "base/safe_output_file.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// Format kind codes shared with the other codecs; the PNG codec records one for every picture.
constexpr int kPngKindGrey = 31;
constexpr int kPngKindRgb = 33;
constexpr int kPngKindRgba = 34;
constexpr int kPngKindPalette = 38;

// How a PNG is written; the defaults are the commands' own.
struct PngWriteOptions {
    bool interlaced = true;     // Adam7; false: rows in order
    int compressionLevel = -1;  // zlib's 0..9; -1: the encoder's default, 6, as libpng's
};

// PNG of up to 8 bits per sample through libpng; written interlaced (Adam7) unless asked not to.
//
// Reading: grey (1..8 bits) gives depth 8 grey levels, palette (1..8 bits) depth 8 indices with
// the PLTE colours, RGB depth 24 R,G,B, RGBA depth 32 A,R,G,B. Grey with alpha is read without
// its alpha. Files with 16-bit samples, or whose pixels would not fit the pixel store, are
// refused by BeginRead.
//
// Writing: depth 8 (with 1..256 palette entries), 24 or 32; an image of another shape is
// converted into a private copy first, and the caller's image is never changed. The target is
// replaced only when the whole file was written; on any failure it stays as it was.
class PngCodec {
  public:
    PngCodec();
    ~PngCodec();
    PngCodec(const PngCodec&) = delete;
    PngCodec& operator=(const PngCodec&) = delete;

    // Releases the libpng state, the stream and any unfinished target. Returns 1.
    int Reset();
    // Reads the signature and the header chunks; does not touch the image. 0 for a file that is
    // not a PNG this reader takes.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress);
    // Shapes the image and decodes every row into it; ends with Reset. On failure the image keeps
    // the rows decoded so far.
    int Read();
    // Checks the arguments and opens a temporary file beside the target; 0 on a bad depth or
    // palette count, an empty image, or a target that cannot be created (nothing is created).
    // `metadata` (kept until Write, which it must outlive) adds iCCP, eXIf and pHYs; null writes
    // the pixels alone.
    int BeginWrite(const char* path, const RasterImage* image, int depth, int paletteCount,
                   ProgressFn progress, const ImageMetadata* metadata = nullptr,
                   const PngWriteOptions& options = {});
    // Encodes the image and puts the file in place of the target; ends with Reset. On failure the
    // target is untouched and no temporary file is left.
    int Write();

    // The kind code of the picture being read or written (0 when idle).
    int Kind() const { return kind_; }

  private:
    struct LibState;

    ProgressFn progress_ = nullptr;
    FileHandle file_;
    SafeOutputFile output_;
    int readOpen_ = 0;
    int writeOpen_ = 0;
    uint32_t headerWidth_ = 0;
    uint32_t headerHeight_ = 0;
    int colorType_ = 0;
    int bitDepth_ = 0;
    int interlaceType_ = 0;
    int filterType_ = 0;
    int compressionType_ = 0;
    std::unique_ptr<LibState> lib_;
    int depth_ = 0;
    int kind_ = 0;
    int paletteCount_ = 0;
    PngWriteOptions writeOptions_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    RasterImage* target_ = nullptr;
    const RasterImage* source_ = nullptr;
    const ImageMetadata* metadata_ = nullptr;
};

}  // namespace velmora
