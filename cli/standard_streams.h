#pragma once

#include <cstdint>
#include <string>

#include "base/holders.h"

namespace velmora::cli {

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string TemporaryFolder();

// A picture from a descriptor (standard input) copied into a file with no name, since the readers
// probe and reopen a file. The file is created unnamed (O_TMPFILE), or unlinked at once where the
// file system lacks that, so nothing is left behind on any exit, even SIGKILL; the readers reach
// it through /proc/self/fd while this object keeps it open.
//
// Only what a picture can need is taken: input whose first bytes no reader claims stops there
// (the conversion then says why), and once a reader has read the header the copy ends where the
// picture's bytes must have ended, so an endless or enormous stream costs neither time nor disk.
class SpooledInput {
  public:
    enum class Result { Done, ReadFailed, TempFolderFailed };

    // Copies from fd as described. On failure `error` says why, and nothing is kept.
    Result Fill(int fd, std::string& error);
    // The path the readers open.
    const std::string& Path() const { return path_; }

  private:
    UniqueFd file_;
    std::string path_;
};

// A target that must not replace anything (-n): a new file in the target's folder, unnamed (or,
// where the file system cannot, under a fresh name that a later run sweeps away if this process
// dies), which the library fills through Path() as a descriptor it writes in place. Publish links
// it under the target's name in one step that fails when the name exists, so -n never replaces a
// file that appeared while the picture was converted.
class PendingTarget {
  public:
    PendingTarget() = default;
    ~PendingTarget();
    PendingTarget(const PendingTarget&) = delete;
    PendingTarget& operator=(const PendingTarget&) = delete;

    bool Create(const std::string& target, std::string& error);
    const std::string& Path() const { return path_; }

    enum class Publish { Done, Exists, Failed };
    Publish PublishIfAbsent(std::string& error);

  private:
    UniqueFd folder_;
    UniqueFd file_;
    std::string targetName_;
    std::string fallbackName_;
    std::string path_;
};

}  // namespace velmora::cli
