#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/byte_buffer.h"
#include "base/holders.h"
#include "base/status.h"

namespace velmora {

// The way every writer produces its target: the bytes go to a new file in the target's own
// folder, which takes the target's name only in Commit(). Until then, and on every failure, the
// target path stays exactly as it was.
//
// The new file has no name while it is written (O_TMPFILE), so a process killed at any point
// leaves nothing beside the target; Commit links it in under the target's name when there is
// none yet, else under a fresh short name that is at once renamed over the target. Where the file
// system has no unnamed files, a fresh named file stands in and is removed on failure. A fresh
// name that a killed process left behind is removed by the first Open in that folder once its
// process is gone (see pending_file.h). Fresh names never depend on the target name's length, so
// any legal target name can be written.
//
// Targets that are not regular files are never replaced:
// - a symbolic link is written through: the file it names is replaced as above and the link
//   stays (what cp does); a link to nothing is refused, as cp refuses it;
// - a FIFO or a character device (/dev/null, a terminal), and "/dev/stdout", "/dev/stderr",
//   "/dev/fd/N" or "/proc/self/fd/N" (the descriptor itself, at its offset), are written into in
//   place: the picture is made in an unnamed file in the temporary folder and copied in whole by
//   Commit, so a failure sends nothing;
// - a folder, a block device or a socket is refused with the reason.
//
// Mode and owner: a new target gets 0666 less the umask, applied by the kernel when the file is
// created (the umask is never read, as reading it means changing it for every thread). Replacing
// a target keeps its permission bits and, when running as root, its owner and group.
class SafeOutputFile {
  public:
    SafeOutputFile() = default;
    ~SafeOutputFile() { Abandon(); }
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    // Creates the new file for `targetPath`. False when the folder is missing or not writable, or the
    // target is a folder or another kind that is refused; nothing is created then and Failure()
    // says why.
    bool Open(const char* targetPath);
    // The stream to write through; the writer must not close it.
    FILE* Stream() const { return stream_; }
    // For libraries that write through a descriptor of their own (libtiff): closes the stream and
    // returns a new descriptor of the file, which the caller closes; -1 on failure. The file
    // stays owned here until Commit or Abandon.
    int DetachDescriptor();
    // For writers that place parts of the file out of order: writes `bytes` at `offset` after
    // what the stream holds is flushed. False on failure, Failure() saying why.
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Flushes, closes and checks, then puts the file in place of the target (or copies it into a
    // target written in place). False (and the new file gone) when any of those fails; Failure() says
    // which and why.
    bool Commit();
    // Closes and drops the new file; the target is untouched. Safe to call at any time.
    void Abandon();
    bool IsOpen() const { return file_.Valid(); }
    // Why the last Open or Commit failed: Io with errno and a short detail ("cannot create the
    // target's temporary file", "cannot write the target", "cannot replace the target"),
    // TempFolder when the temporary folder refused the file for a target written in place; Ok
    // otherwise.
    const Status& Failure() const { return failure_; }

  private:
    bool Fail(int errnum, const char* detail);
    bool Refuse(std::string reason);
    bool OpenInPlace();
    bool OpenStream();
    bool CopyIntoTarget();
    void CloseStream();

    UniqueFd folder_;
    UniqueFd file_;
    FILE* stream_ = nullptr;
    // Pictures run to tens of megabytes: a large stdio buffer turns thousands of row-sized
    // write calls into a few dozen.
    ByteBuffer streamBuffer_;
    // The target's last path component, looked up in folder_.
    std::string targetName_;
    // The fallback file's name in folder_; empty for an unnamed file.
    std::string tempName_;
    // A target written in place: the descriptor named by the path, or the path to open in Commit.
    bool inPlace_ = false;
    UniqueFd inPlaceFd_;
    std::string inPlacePath_;
    Status failure_;
};

}  // namespace velmora
