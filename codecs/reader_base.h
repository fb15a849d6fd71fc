#pragma once

#include <memory>

#include "base/byte_source.h"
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

}  // namespace velmora
