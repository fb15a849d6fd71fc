#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/image_reader.h"

namespace velmora {

// WebP through libwebp: lossy, lossless, with or without alpha; of an animation, the first frame
// on its canvas (libwebpdemux). 24-bit, or 32-bit when the file says it has alpha. The ICC profile
// and EXIF block come along as metadata.
class WebpReader final : public ImageReader {
  public:
    WebpReader() = default;
    ~WebpReader() override = default;
    WebpReader(const WebpReader&) = delete;
    WebpReader& operator=(const WebpReader&) = delete;

    int Reset() override;
    void SetOptions(const ReadOptions& options) override { options_ = options; }
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressFn progress) override;
    int Read() override;
    const HeaderInfo& Header() const override { return header_; }
    const Status& Failure() const override { return failure_; }

  private:
    int Fail(Status why);
    Status ReadStill(std::span<const uint8_t> data);
    Status ReadFirstFrame(std::span<const uint8_t> data);

    ReadOptions options_;
    HeaderInfo header_;
    Status failure_;
    ProgressFn progress_ = nullptr;
    const ByteSource* source_ = nullptr;
    RasterImage* image_ = nullptr;
    bool animated_ = false;
};

// "RIFF", a size, "WEBP".
bool ProbeWebp(std::span<const uint8_t> head);
std::unique_ptr<ImageReader> MakeWebpReader();

}  // namespace velmora
