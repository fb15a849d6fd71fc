#pragma once

#include <cstdio>

#include "base/byte_buffer.h"
#include "base/status.h"
#include "base/text_buffer.h"

namespace velmora {

// The way every writer produces its target: the bytes go to a new file created exclusively in the
// target's own folder, which is renamed over the target only by Commit(). Until then, and on every
// failure, the target path stays exactly as it was; an uncommitted temporary file is removed.
class SafeOutputFile {
  public:
    SafeOutputFile() = default;
    ~SafeOutputFile() { Abandon(); }
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    // Creates "<target>.XXXXXX" with the mode a plain fopen would give (0666 less the umask).
    // 0 when the folder is missing or not writable; nothing is created then.
    int Open(const char* targetPath);
    // The stream to write through; the writer must not close it.
    FILE* Stream() const { return stream_; }
    // For libraries that open files themselves (libtiff): the temporary file's path.
    const char* TempPath() const { return tempPath_.Text(); }
    // Hands the stream's descriptor over to a caller that closes it itself (libtiff's fd open);
    // the temporary file stays owned until Commit or Abandon.
    int DetachDescriptor();
    // Flushes, closes and checks, then renames over the target. 0 (and the temporary removed)
    // when any of those fails.
    int Commit();
    // Closes and removes the temporary file; the target is untouched. Safe to call at any time.
    void Abandon();
    bool IsOpen() const { return !tempPath_.Empty(); }
    // Why the last Open or Commit failed, with the errno of the failing step ("cannot create a
    // file beside the target: No space left on device"); Ok after a success.
    const Status& Failure() const { return failure_; }

  private:
    void CloseStream();

    FILE* stream_ = nullptr;
    // Pictures run to tens of megabytes: a large stdio buffer turns thousands of row-sized
    // write calls into a few dozen.
    ByteBuffer streamBuffer_;
    TextBuffer tempPath_;
    TextBuffer targetPath_;
    Status failure_;
};

}  // namespace velmora
