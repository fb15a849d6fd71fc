/*
 * Answers questions about paths through stat and lstat, and builds candidate names for temporary
 * files. MakeTempName chains the helpers: TempFolder picks the folder, IsDirectory checks it,
 * AddTrailingSeparator readies it for joining, and lstat then probes one counter after another. No
 * function here creates a file or keeps state between calls.
 */
#include "base/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace velmora {

int FileExists(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    struct stat info;
    return ::stat(path, &info) == 0 ? 1 : 0;
}

int FileExists(const TextBuffer& path) {
    return FileExists(path.Text());
}

int IsDirectory(const TextBuffer& path) {
    TextBuffer copy;
    // Stripping edits its argument, so it works on a copy; a failed copy reads as "not a folder".
    if (!copy.Assign(path)) return 0;
    StripTrailingSeparator(copy);
    // "/" itself strips to nothing; the root is a folder all the same.
    const char* text = copy.Empty() ? "/" : copy.Text();
    struct stat info;
    if (::stat(text, &info) != 0) return 0;
    return S_ISDIR(info.st_mode) ? 1 : 0;
}

int DeleteIfExists(const char* path) {
    if (path == nullptr || path[0] == '\0') return 1;
    struct stat info;
    // lstat: a dangling symlink is an entry too, and unlink removes the link, never its target.
    if (::lstat(path, &info) != 0) return 1;
    return ::unlink(path) == 0 ? 1 : 0;
}

int DeleteIfExists(const TextBuffer& path) {
    return DeleteIfExists(path.Text());
}

uint32_t FileSize(FILE* stream) {
    if (stream == nullptr) return 0;
    if (::fseeko(stream, 0, SEEK_END) != 0) return 0;
    const off_t end = ::ftello(stream);
    ::fseeko(stream, 0, SEEK_SET);
    // Tested before the cast below, which would turn -1 into a huge length.
    if (end < 0) return 0;
    // Without this, 5 GiB would wrap to 1 GiB in the cast.
    if (static_cast<uint64_t>(end) > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(end);
}

bool TempFolder(TextBuffer& out) {
    const char* fromEnvironment = std::getenv("TMPDIR");
    const char* folder =
        (fromEnvironment != nullptr && fromEnvironment[0] != '\0') ? fromEnvironment : "/tmp";
    return out.Assign(folder) != 0;
}

int MakeTempName(TextBuffer& out, const char* prefix) {
    TextBuffer folder;
    if (!TempFolder(folder)) return 0;
    if (!IsDirectory(folder)) return 0;
    AddTrailingSeparator(folder);
    for (long counter = 0; counter <= kMaxTempCounter; ++counter) {
        // Built afresh each round, so no digits carry over: prefix "px" gives px0.tmp, then
        // px1.tmp.
        TextBuffer candidate;
        if (!candidate.Assign(folder)) return 0;
        if (prefix != nullptr && prefix[0] != '\0' && !candidate.Append(prefix)) return 0;
        if (!candidate.AppendNumber(counter) || !candidate.Append(".tmp")) return 0;
        struct stat info;
        // lstat, so a dangling symlink counts as taken.
        if (::lstat(candidate.Text(), &info) == 0) continue;
        // Any answer but "no such entry" (a folder we may not search) will not change by counting on.
        if (errno != ENOENT) return 0;
        out = std::move(candidate);
        return 1;
    }
    return 0;
}

int AddTrailingSeparator(TextBuffer& path) {
    TextBuffer last;
    if (path.Right(last, 1) && last.Equals("/", true)) return 1;
    if (path.Empty()) {
        path.Assign("/");
    } else {
        path.Append("/");
    }
    return 1;
}

int StripTrailingSeparator(TextBuffer& path) {
    if (path.CharCount() == 0) return 0;
    TextBuffer last;
    if (path.Right(last, 1) && last.Equals("/", false)) {
        // "/tmp/" becomes "/tmp", while a lone "/" becomes empty, which IsDirectory turns back
        // into the root.
        if (path.CharCount() == 1) {
            path.Clear();
        } else {
            path.Left(path, path.CharCount() - 1);
        }
    }
    return 1;
}

bool NoUnnamedFiles(int errnum) {
    // Kernels that predate O_TMPFILE see the O_DIRECTORY bit within it and refuse to open a folder
    // for writing, hence EISDIR. EACCES is not listed, so CreateExclusive reports it instead of
    // trying a named file.
    return errnum == EOPNOTSUPP || errnum == EISDIR || errnum == EINVAL || errnum == ENOSYS;
}

}  // namespace velmora
