#include "cli/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "convert/reader_table.h"

namespace velmora::cli {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHolder = std::unique_ptr<DIR, DirCloser>;

struct Walker {
    bool followLinks;
    const std::vector<FileIdentity>& skip;
    FolderWalk& walk;
    // The folders from the top down to the one being read: a link to any of them is a loop.
    std::vector<FileIdentity> ancestors;

    void Walk(const std::string& path, const std::string& subfolder, const FileIdentity& identity) {
        std::vector<std::string> names;
        {
            errno = 0;
            DirHolder dir(::opendir(path.c_str()));
            if (!dir) {
                walk.problems.push_back(
                    {path, std::string("cannot read the folder: ") + std::strerror(errno)});
                return;
            }
            errno = 0;
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
                errno = 0;
            }
            if (errno != 0) {
                walk.problems.push_back(
                    {path, std::string("cannot read the folder: ") + std::strerror(errno)});
                return;
            }
        }  // closed before going deeper: a deep tree holds no descriptors
        // Name order, so every run and every machine sees the same order.
        std::sort(names.begin(), names.end());
        ancestors.push_back(identity);
        for (const std::string& name : names) {
            const std::string child = path.ends_with('/') ? path + name : path + "/" + name;
            struct stat info {};
            if (::lstat(child.c_str(), &info) != 0) {
                // Gone since the folder was read: nothing to convert. Anything else (a path grown
                // too long deep in a tree) would lose what is there without a word.
                if (errno != ENOENT)
                    walk.problems.push_back(
                        {child, std::string("cannot look at it: ") + std::strerror(errno)});
                continue;
            }
            const bool link = S_ISLNK(info.st_mode);
            if (link && ::stat(child.c_str(), &info) != 0) {
                // A dangling link with a picture's name is reported when its conversion fails.
                if (HasReaderExtension(name)) walk.pictures.push_back({child, subfolder});
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                if (HasReaderExtension(name)) walk.pictures.push_back({child, subfolder});
                continue;
            }
            if (link && !followLinks) continue;
            const FileIdentity folder{info.st_dev, info.st_ino};
            if (std::find(skip.begin(), skip.end(), folder) != skip.end()) continue;
            if (std::find(ancestors.begin(), ancestors.end(), folder) != ancestors.end()) {
                walk.problems.push_back(
                    {child, "not followed: the link leads back to a folder that holds it", false});
                continue;
            }
            Walk(child, subfolder.empty() ? name : subfolder + "/" + name, folder);
        }
        ancestors.pop_back();
    }
};

}  // namespace

bool HasReaderExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // ".png" alone is a hidden file's name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    for (const ReaderFormat& format : ReaderTable()) {
        for (const std::string_view known : format.extensions) {
            if (known.size() == extension.size() &&
                std::equal(known.begin(), known.end(), extension.begin(), [](char a, char b) {
                    return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
                }))
                return true;
        }
    }
    return false;
}

FolderWalk WalkFolder(const std::string& folder, bool followLinks, const std::vector<FileIdentity>& skip) {
    FolderWalk walk;
    Walker walker{followLinks, skip, walk, {}};
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        walk.problems.push_back({folder, std::string("cannot read the folder: ") + std::strerror(errno)});
        return walk;
    }
    walker.Walk(folder, "", {info.st_dev, info.st_ino});
    return walk;
}

}  // namespace velmora::cli
