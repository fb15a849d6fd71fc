/*
 * Compares and copies modification times to the nanosecond, following symbolic links, so a link
 * stands for the file it points to.
 */
#include "cli/target_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace velmora::cli {

namespace {

bool Before(const timespec& a, const timespec& b) {
    // Nanoseconds count only within the same second: 5 s + 900 ns is before 6 s + 100 ns.
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool TargetIsOlder(const std::string& source, const std::string& target) {
    struct stat sourceInfo {};
    struct stat targetInfo {};
    if (::stat(source.c_str(), &sourceInfo) != 0 || ::stat(target.c_str(), &targetInfo) != 0) return false;
    // Equal times give false, so a target that KeepModificationTime stamped exactly is not older
    // until its source changes.
    return Before(targetInfo.st_mtim, sourceInfo.st_mtim);
}

std::string KeepModificationTime(const std::string& source, const std::string& target) {
    struct stat sourceInfo {};
    if (::stat(source.c_str(), &sourceInfo) != 0)
        return std::string("cannot read the source's modification time: ") + std::strerror(errno);
    // The access time is left as it is; only the modification time is the source's.
    const timespec times[2] = {{0, UTIME_OMIT}, sourceInfo.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
        return std::string("cannot give the target the source's modification time: ") + std::strerror(errno);
    return {};
}

}  // namespace velmora::cli
