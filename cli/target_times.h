#pragma once

#include <string>

namespace velmora::cli {

// Whether `target` was last modified before `source` (--overwrite older); false when either
// cannot be looked at, so a doubtful target is left alone.
bool TargetIsOlder(const std::string& source, const std::string& target);

// Gives `target` the modification time of `source` (--keep-mtime); the reason in words when that
// failed, or empty.
std::string KeepModificationTime(const std::string& source, const std::string& target);

}  // namespace velmora::cli
