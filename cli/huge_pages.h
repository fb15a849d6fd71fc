#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// glibc reads its malloc tunables only when a program starts, so the one that makes malloc ask
// for transparent huge pages (glibc.malloc.hugetlb=1) is set by starting the program again with
// it. The GLIBC_TUNABLES value to start with, keeping the user's own tunables; nothing when the
// user already chose a hugetlb setting, which is then left as it is.
std::optional<std::string> TunablesWithHugePages(const char* current);

// Starts this program again with huge pages for malloc when the kernel gives them only to memory
// that asks (transparent_hugepage "madvise") and they are not set yet. Returns only when it did
// not (already set, not wanted, or exec failed): the conversion then runs as it would have.
// Call it before anything is read or opened besides the standard descriptors.
void StartAgainWithHugePages(char** argv);

}  // namespace velmora
