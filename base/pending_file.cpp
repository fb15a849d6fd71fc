#include "base/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/file_ops.h"

namespace velmora {

namespace {

constexpr std::string_view kFreshPrefix = ".velmora-";
// Fresh names are the prefix and this many random letters: short whatever the target's name,
// and with 62^10 choices a clash is a matter of retrying, which these tries leave no doubt about.
constexpr int kFreshNameLetters = 10;
constexpr int kFreshNameTries = 64;
constexpr char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// A leftover must be this old before a sweep takes it: a fallback file is locked right after it is
// created, and this covers that instant many times over.
constexpr time_t kStaleSeconds = 5;

std::string FreshName() {
    unsigned char noise[kFreshNameLetters] = {};
    size_t got = 0;
    while (got < sizeof noise) {
        const ssize_t n = ::getrandom(noise + got, sizeof noise - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    // Without random bytes the pid and the address of a local still differ between callers;
    // O_EXCL and the retries settle the rest.
    if (got < sizeof noise) {
        uint64_t mix =
            static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&got);
        for (unsigned char& byte : noise) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte ^= static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string name(kFreshPrefix);
    for (const unsigned char byte : noise) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

bool IsFreshName(std::string_view name) {
    if (name.size() != kFreshPrefix.size() + kFreshNameLetters || !name.starts_with(kFreshPrefix))
        return false;
    for (const char c : name.substr(kFreshPrefix.size())) {
        if (std::string_view(kLetters).find(c) == std::string_view::npos) return false;
    }
    return true;
}

void Lock(int fd) {
    // Only ever contended by a sweep, which does not wait; a file system without locks leaves
    // the file unlocked, and the sweep then cannot lock it either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

UniqueFd CreatePendingFile(int folderFd, int mode, std::string& name) {
    name.clear();
    UniqueFd file(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.Valid()) {
        Lock(file.Get());
        return file;
    }
    if (!NoUnnamedFiles(errno)) return file;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        std::string fresh = FreshName();
        file = UniqueFd(::openat(folderFd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 static_cast<mode_t>(mode)));
        if (file.Valid()) {
            Lock(file.Get());
            name = std::move(fresh);
            return file;
        }
        if (errno != EEXIST) return file;
    }
    errno = EEXIST;
    return file;
}

bool LinkPendingFile(int fd, int folderFd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool LinkPendingFileFresh(int fd, int folderFd, std::string& name) {
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        name = FreshName();
        if (LinkPendingFile(fd, folderFd, name)) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void SweepStalePendingFiles(int folderFd) {
    // A folder is known by its device, inode and, where the file system keeps it, its birth time:
    // a folder removed and made anew may get the same inode number.
    struct statx folder {};
    if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &folder) != 0) return;
    const bool born = (folder.stx_mask & STATX_BTIME) != 0;
    using FolderKey = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>;
    const FolderKey key(folder.stx_dev_major, folder.stx_dev_minor, folder.stx_ino,
                        born ? folder.stx_btime.tv_sec : 0, born ? folder.stx_btime.tv_nsec : 0);
    {
        static std::mutex mutex;
        static std::set<FolderKey> swept;
        const std::lock_guard<std::mutex> lock(mutex);
        try {
            if (!swept.insert(key).second) return;
        } catch (...) {
            return;  // without memory to remember the folder, sweeping it can wait
        }
    }
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* const listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsFreshName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid() ||
            now - info.st_mtime < kStaleSeconds) {
            continue;
        }
        const UniqueFd file(
            ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!file.Valid() || ::fstat(file.Get(), &opened) != 0 || opened.st_ino != info.st_ino ||
            opened.st_dev != info.st_dev) {
            continue;
        }
        // A live writer holds the lock; a free lock means its process is gone.
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace velmora
