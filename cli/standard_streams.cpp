#include "cli/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmora::cli {

namespace {

constexpr size_t kChunkBytes = 1 << 16;

// Writes all of `bytes`, going on after signals that interrupted the call.
bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Copies from one descriptor to another until the end of the first; errno tells a failure.
// readFailed says which side failed.
bool Pump(int from, int to, bool& readFailed) {
    std::array<char, kChunkBytes> chunk;
    for (;;) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readFailed = true;
            return false;
        }
        if (got == 0) return true;
        if (!WriteAll(to, chunk.data(), static_cast<size_t>(got))) {
            readFailed = false;
            return false;
        }
    }
}

// An unnamed file in the folder: O_TMPFILE, else a unique name unlinked straight after creation.
int OpenUnnamed(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/velmora-convert-stdin.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::string TemporaryFolder() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return "/tmp";
}

SpooledInput::~SpooledInput() {
    if (fd_ >= 0) ::close(fd_);
}

bool SpooledInput::Fill(int fd, std::string& error) {
    const std::string folder = TemporaryFolder();
    fd_ = OpenUnnamed(folder);
    if (fd_ < 0) {
        error = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool readFailed = false;
    if (!Pump(fd, fd_, readFailed)) {
        error = readFailed ? std::string("cannot read standard input: ") + std::strerror(errno)
                           : "cannot spool standard input into " + folder + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool PrivateFolder::Create(std::string& error) {
    std::string name = TemporaryFolder() + "/velmora-convert.XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        error = "cannot make a temporary folder in " + TemporaryFolder() + ": " + std::strerror(errno);
        return false;
    }
    path_ = std::move(name);
    return true;
}

bool CopyFileTo(const std::string& path, int fd, std::string& error) {
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        error = std::string("cannot reopen the written picture: ") + std::strerror(errno);
        return false;
    }
    bool readFailed = false;
    const bool copied = Pump(from, fd, readFailed);
    if (!copied) {
        error = readFailed ? std::string("cannot reread the written picture: ") + std::strerror(errno)
                           : std::string("cannot write to standard output: ") + std::strerror(errno);
    }
    ::close(from);
    return copied;
}

Publish PublishIfAbsent(const std::string& path, const std::string& target, std::string& error) {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    std::string hiddenName;
    // 0666 less the umask, as the writers give their targets.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        hiddenName = folder + "/.velmora-convert.XXXXXX";
        fd = ::mkostemp(hiddenName.data(), O_CLOEXEC);
        if (fd >= 0) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
    }
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return Publish::Failed;
    }
    Publish outcome = Publish::Failed;
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool readFailed = false;
    if (from < 0 || !Pump(from, fd, readFailed) || ::fdatasync(fd) != 0) {
        error = std::string("cannot copy the picture into ") + folder + ": " + std::strerror(errno);
    } else {
        const int linked = hiddenName.empty()
                               ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD,
                                          target.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(hiddenName.c_str(), target.c_str());
        if (linked == 0) {
            outcome = Publish::Done;
        } else if (errno == EEXIST) {
            outcome = Publish::Exists;
        } else {
            error = std::string("cannot name the target: ") + std::strerror(errno);
        }
    }
    if (from >= 0) ::close(from);
    if (!hiddenName.empty()) ::unlink(hiddenName.c_str());
    ::close(fd);
    return outcome;
}

}  // namespace velmora::cli
