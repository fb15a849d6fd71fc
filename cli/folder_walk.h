#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// A file or folder as the file system knows it, whatever path reaches it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A picture found below a folder given with -r.
struct FoundPicture {
    std::string path;       // the folder as given, joined with the path below it
    std::string subfolder;  // its folder relative to the one given ("" at the top, else "a/b")
};

// A folder that could not be read, or a link that was not followed, and why.
struct WalkProblem {
    std::string folder;
    std::string reason;
    bool unreadable = true;  // false for a loop left out, which loses no picture
};

struct FolderWalk {
    std::vector<FoundPicture> pictures;  // in name order, folder by folder, depth first
    std::vector<WalkProblem> problems;
};

// Whether the name ends in an extension of a row of the reader table, in any case.
bool HasReaderExtension(std::string_view name);

// Every file below `folder` whose name has a reader's extension (a link to a file counts as the
// file). Links to folders are walked only with `followLinks`, and then a link back to a folder
// being walked is a loop, reported and not entered. A folder that cannot be read is reported
// and the walk goes on with the rest. `skip` (the -d folder, when inside the tree) is never
// entered: the targets of an earlier run are not sources.
FolderWalk WalkFolder(const std::string& folder, bool followLinks, const std::vector<FileIdentity>& skip);

}  // namespace velmora::cli
