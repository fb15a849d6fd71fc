#pragma once

#include <string>

namespace velmora::cli {

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string TemporaryFolder();

// A picture from a descriptor (standard input) copied into a file with no name, since the readers
// probe and reopen a file. The file is created unnamed (O_TMPFILE), or unlinked at once where the
// file system lacks that, so nothing is left behind on any exit, even SIGKILL; the readers reach
// it through /proc/self/fd while this object keeps it open.
class SpooledInput {
  public:
    SpooledInput() = default;
    ~SpooledInput();
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;

    // Copies everything from fd to its end. On failure `error` says why, and nothing is kept.
    bool Fill(int fd, std::string& error);
    // The path the readers open.
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// A private folder (mode 0700) in the temporary folder for a target bound for standard output: the
// writers put their file beside the target and rename it there. The folder and what is in it go
// when the object does.
class PrivateFolder {
  public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Create(std::string& error);
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Copies the file to fd (standard output) in full. On failure `error` says why.
bool CopyFileTo(const std::string& path, int fd, std::string& error);

// Puts a copy of the file at `target` only if nothing has that name: the copy is made as an unnamed
// file in the target's folder (O_TMPFILE; else a hidden name removed at once after) and linked under
// the name in one step, which fails when the name exists, so -n never replaces a file that appeared
// while the picture was converted. Nothing is left beside the target on any failure.
enum class Publish { Done, Exists, Failed };
Publish PublishIfAbsent(const std::string& path, const std::string& target, std::string& error);

}  // namespace velmora::cli
