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

}  // namespace velmora::cli
