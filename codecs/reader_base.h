#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/status.h"
#include "codecs/image_reader.h"

namespace velmora {

// What every reader shares: the options, the header found, the reason of the last failure, the
// source that the path-taking BeginRead opens for itself, and the life of one read. The read's
// start, failure and end live here once, so every path drops the reader's own state of the read
// (a decoding library's session, a parsed header) and forgets the image.
class ReaderBase : public ImageReader {
  public:
    // Ends any read and forgets the header and the reason. Returns 1. A codec that also writes
    // drops its unfinished write too.
    int Reset() override;
    void SetOptions(const ReadOptions& options) override { options_ = options; }
    const HeaderInfo& Header() const override { return header_; }
    const Status& Failure() const override { return failure_; }

  protected:
    // Opens `path` once and runs BeginRead on it; the reader keeps that source until its read
    // ends. 0 with the open's reason (missing, a folder, no permission) when it cannot be read.
    int BeginReadFromPath(const char* path, RasterImage* image, ProgressSink progress);
    // Reset, then checks that there is an image to read into and, given a probe, that it claims
    // the bytes (else NotMine, "not a <what>"); without one the reader's own parse decides. On
    // true the image and progress are the read's; on false the read has failed.
    bool StartRead(const ByteSource& source, RasterImage* image, ProgressSink progress,
                   bool (*probe)(std::span<const uint8_t>), std::string_view what);
    // Whether BeginRead succeeded and Read has not ended yet.
    bool Reading() const { return image_ != nullptr; }
    // Fills the header for 8-bit samples (one index or grey level, R,G,B or A,R,G,B: 8, 24 or 32
    // bits a pixel); TooLarge when the pixel store cannot hold them.
    Status SetPixelHeader(int width, int height, ColourKind colour, std::string_view format);
    // Ends the read with `why` as the failure; returns 0.
    int Fail(Status why);
    // Read without an open read: the reason the failed BeginRead gave stands, else "no picture to
    // read". Returns 0.
    int FailUnopened();
    // Ends a read that succeeded; returns 1.
    int Finish();
    // Drops the reader's own state of the read, if any.
    virtual void EndSession() = 0;

    ReadOptions options_;
    HeaderInfo header_;
    Status failure_;
    ProgressSink progress_ = nullptr;
    RasterImage* image_ = nullptr;

  private:
    void EndRead();

    std::unique_ptr<ByteSource> ownSource_;
};

}  // namespace velmora
