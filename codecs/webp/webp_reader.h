#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/reader_base.h"

namespace velmora {

// WebP through libwebp: lossy, lossless, with or without alpha; of an animation, the first frame
// on its canvas (libwebpdemux). 24-bit, or 32-bit when the file says it has alpha. The ICC profile
// and EXIF block come along as metadata.
class WebpReader final : public ReaderBase {
  public:
    WebpReader() = default;
    ~WebpReader() override = default;
    WebpReader(const WebpReader&) = delete;
    WebpReader& operator=(const WebpReader&) = delete;

    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    int Read() override;

  private:
    void EndSession() override;
    // Sets a reduced decode size when ReadOptions::leastSize allows one.
    void ChooseReduction();
    Status ReadStill(std::span<const uint8_t> data);
    Status ReadFirstFrame(std::span<const uint8_t> data);

    const ByteSource* source_ = nullptr;
    bool animated_ = false;
};

// "RIFF", a size, "WEBP".
bool ProbeWebp(std::span<const uint8_t> head);
std::unique_ptr<ImageReader> MakeWebpReader();

}  // namespace velmora
