#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/reader_base.h"

namespace velmora {

// JPEG XL through libjxl: a bare codestream or the box container, lossy or lossless, 24-bit, or
// 32-bit when the file has alpha; of an animation, the first frame. The pixels stay as stored
// and the codestream's orientation is reported, as for JPEG. The profile of the decoded samples
// (when they are not plain sRGB) and the Exif box (also Brotli-compressed) come along as
// metadata. When ReadOptions::keepCodedJpeg asks and the file holds JPEG reconstruction data,
// the original JPEG's bytes come along too.
class JxlReader final : public ReaderBase {
  public:
    JxlReader() = default;
    ~JxlReader() override = default;
    JxlReader(const JxlReader&) = delete;
    JxlReader& operator=(const JxlReader&) = delete;

    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    int Read() override;

  private:
    void EndSession() override;
    // One pass of libjxl's decoder over the file: the first frame into the pixel store, the Exif
    // box, and with `rebuildJpeg` the JPEG its reconstruction data gives. `pixels`: the store was
    // painted (libjxl paints nothing on a pass that rebuilds a JPEG).
    Status Decode(std::span<const uint8_t> data, bool rebuildJpeg, bool* pixels);

    const ByteSource* source_ = nullptr;
    bool animated_ = false;
};

// A bare codestream (FF 0A) or the container's signature box.
bool ProbeJxl(std::span<const uint8_t> head);
std::unique_ptr<ImageReader> MakeJxlReader();

// The most pixels a JPEG XL file of `fileBytes` bytes can code: past one group, every group of
// a frame costs a table-of-contents entry of at least 12 bits, and a group covers at most
// 1024 x 1024 samples, upsampled 8 times each way.
uint64_t JxlCodablePixels(uint64_t fileBytes);

}  // namespace velmora
