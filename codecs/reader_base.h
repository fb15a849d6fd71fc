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

// What every reader shares: the options, the header found, the reason of the last failure, and
// the source that the path-taking BeginRead opens for itself.
class ReaderBase : public ImageReader {
  public:
    void SetOptions(const ReadOptions& options) override { options_ = options; }
    const HeaderInfo& Header() const override { return header_; }
    const Status& Failure() const override { return failure_; }

  protected:
    // Opens `path` once and runs BeginRead on it; the reader keeps that source until its read
    // ends. 0 with the open's reason (missing, a folder, no permission) when it cannot be read.
    int BeginReadFromPath(const char* path, RasterImage* image, ProgressFn progress);
    // Closes the source BeginReadFromPath opened, if any.
    void CloseOwnSource() { ownSource_.reset(); }
    void ClearOutcome() {
        header_ = HeaderInfo();
        failure_ = Status();
    }

    ReadOptions options_;
    HeaderInfo header_;
    Status failure_;

  private:
    std::unique_ptr<ByteSource> ownSource_;
};

// A reader that hands the bytes to a decoding library (giflib, libwebp, libheif) and keeps that
// library's state for one read in a session: the read's start, failure and end live here once,
// so every path drops the session and forgets the image.
class SessionReader : public ReaderBase {
  public:
    int Reset() final;

  protected:
    // Reset, then checks that there is an image to read into and that `probe` claims the bytes
    // (else NotMine, "not a <format> file"). On 1 the image and progress are the read's.
    int StartRead(const ByteSource& source, RasterImage* image, ProgressFn progress,
                  bool (*probe)(std::span<const uint8_t>), std::string_view format);
    // Whether BeginRead succeeded and Read has not ended yet.
    bool Reading() const { return image_ != nullptr; }
    // Fills the header for 8-bit samples (one index, R,G,B or A,R,G,B: 8, 24 or 32 bits a pixel);
    // TooLarge when the pixel store cannot hold them.
    Status SetPixelHeader(int width, int height, ColourKind colour, std::string_view format);
    // Ends the read with `why` as the failure; returns 0.
    int Fail(Status why);
    // Ends a read that succeeded; returns 1.
    int Finish();
    // Drops the library's state of the read, if any.
    virtual void EndSession() = 0;

    ProgressFn progress_ = nullptr;
    RasterImage* image_ = nullptr;

  private:
    void EndRead();
};

}  // namespace velmora
