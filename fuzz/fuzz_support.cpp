#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::fuzz {

namespace {
constexpr rlim_t kFileSizeLimitBytes = 256u << 20;
}  // namespace

const std::string& PrivateFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/velmora-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        ::setenv("TMPDIR", pattern, 1);
        // A header may legitimately claim a picture of up to 4 GiB, and libjpeg fills the rows a
        // short file lacks, so a few hundred bytes can decode into gigabytes. Give every file the
        // room of a small disk instead: such pictures then fail to get their store (the full-disk
        // path) and each input stays quick. Writes past the limit fail with EFBIG, not a signal.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{kFileSizeLimitBytes, kFileSizeLimitBytes};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        return std::string(pattern);
    }();
    return folder;
}

namespace {

int CountEntries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) std::abort();
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::fprintf(stderr, "left behind: %s\n", entry->d_name);
        ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

int CountDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count;
}

void CheckInvariants(int descriptorsBefore) {
    if (CountEntries(PrivateFolder().c_str()) != 0) std::abort();
    const int after = CountDescriptors();
    if (after != descriptorsBefore) {
        std::fprintf(stderr, "descriptors: %d before, %d after\n", descriptorsBefore, after);
        std::abort();
    }
}

void CheckResultCode(int code) {
    if (code != 1 && code != -1 && code != -3 && code != -4 && code != -7) {
        std::fprintf(stderr, "undocumented result code %d\n", code);
        std::abort();
    }
}

}  // namespace velmora::fuzz
