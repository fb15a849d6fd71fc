#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/safe_output_file.h"
#include "codecs/image_writer.h"

namespace velmora {

// What the writers built on encoder libraries that take the whole picture at once (WebP, JPEG XL,
// AVIF, HEIC) share: 24-bit colour or, where the picture has it, alpha; the checks made before the
// target exists; the target's temporary file from Begin to Commit. A writer adds its format's
// checks and its encoder.
class WholePictureWriter : public ImageWriter {
  public:
    // Colour, and alpha where the decoded picture has it (depth 32): an encoder that holds alpha
    // keeps it unless the conversion flattened the picture first.
    PixelLayout LayoutFor(PixelLayout decoded) const override;
    RowOrder Order() const override { return RowOrder::WholePicture; }
    SamplesWritten Samples() const override { return SamplesWritten::Rgb; }
    bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
               ProgressSink progress, const RowFeed* feed) final;
    bool Commit() final;
    void Abandon() final;
    const Status& Failure() const final { return failure_; }

  protected:
    // `format` names the target in reasons ("WebP").
    explicit WholePictureWriter(const char* format) : format_(format) {}

    // Why the settings or the picture's size cannot be written; Ok otherwise. Asked before the
    // target exists, so a refusal creates nothing.
    virtual Status Refusal(const RasterImage& pixels) const = 0;
    // Codes the picture with its metadata (null: pixels only) into `out`, the target's temporary
    // file. The writer reports its own progress; the last row is reported once the file is in place.
    virtual Status Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink progress,
                          std::FILE* out) = 0;

  private:
    bool Fail(Status why);

    const char* format_;
    std::optional<SafeOutputFile> output_;
    const RasterImage* pixels_ = nullptr;
    const ImageMetadata* metadata_ = nullptr;
    ProgressSink progress_ = nullptr;
    Status failure_;
};

// Hands the picture's rows to `take` from the top, each packed R,G,B (depth 24) or R,G,B,A (depth
// 32, alpha not multiplied in), fetched from the pixel store a band at a time. Stops at the first
// failure, the store's or the one `take` returns.
Status ForEachPackedRow(const RasterImage& image,
                        const std::function<Status(int y, std::span<const uint8_t> row)>& take);

// The whole picture packed as ForEachPackedRow gives it, row after row; `encoder` names the
// library in the reason when there is no memory for it.
Status PackPicture(const RasterImage& image, const char* encoder, std::vector<uint8_t>& packed);

// Writes `bytes` to the target's temporary file; the reason carries errno.
Status WriteAll(std::FILE* out, std::span<const uint8_t> bytes);

}  // namespace velmora
