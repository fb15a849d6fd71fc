#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/reader_base.h"

namespace velmora {

// The first frame of a GIF (87a or 89a) through giflib, placed on the logical screen. A frame
// that covers the screen and marks no colour transparent becomes an 8-bit indexed image with a
// 256-entry palette (the colour table, then black); otherwise the image is 32-bit with alpha 0
// where the frame is transparent or absent, keeping the transparent index's colour (or the
// background colour outside the frame) so dropping the alpha shows what the file states.
class GifReader final : public ReaderBase {
  public:
    GifReader();
    ~GifReader() override;
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    int Read() override;

    struct Session;

  private:
    void EndSession() override;

    std::unique_ptr<Session> session_;
};

// "GIF87a" or "GIF89a" at the start.
bool ProbeGif(std::span<const uint8_t> head);
std::unique_ptr<ImageReader> MakeGifReader();

}  // namespace velmora
