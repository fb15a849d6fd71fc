#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace velmora {

struct FileCloser {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};
// A stdio stream that closes on every path. Writers that must know whether the close
// succeeded release it and call fclose themselves.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// An owned POSIX descriptor; closing twice is harmless.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

}  // namespace velmora
