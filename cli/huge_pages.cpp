#include "cli/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace velmora {

namespace {

constexpr std::string_view kHugePagesTunable = "glibc.malloc.hugetlb";
// Where a program marks the start it made, so a failed or ignored setting never loops.
constexpr const char* kStartedAgain = "VELMORA_STARTED_WITH_HUGE_PAGES";

// "always" already gives every large mapping huge pages and "never" gives none: only under
// "madvise" does malloc's asking change anything.
bool KernelGivesHugePagesOnRequest() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(mode, line) && line.find("[madvise]") != std::string::npos;
}

}  // namespace

std::optional<std::string> TunablesWithHugePages(const char* current) {
    const std::string_view given = current != nullptr ? current : "";
    // Tunables are "name=value" pairs joined by ':'.
    size_t start = 0;
    while (start <= given.size()) {
        size_t end = given.find(':', start);
        if (end == std::string_view::npos) end = given.size();
        const std::string_view pair = given.substr(start, end - start);
        if (pair.substr(0, pair.find('=')) == kHugePagesTunable) return std::nullopt;
        start = end + 1;
    }
    std::string value(given);
    if (!value.empty()) value += ':';
    value += kHugePagesTunable;
    value += "=1";
    return value;
}

void StartAgainWithHugePages(char** argv) {
#ifdef __GLIBC__
    if (argv == nullptr || std::getenv(kStartedAgain) != nullptr) return;
    const std::optional<std::string> tunables = TunablesWithHugePages(std::getenv("GLIBC_TUNABLES"));
    if (!tunables || !KernelGivesHugePagesOnRequest()) return;
    const char* before = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0 || ::setenv(kStartedAgain, "1", 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again: carry on as this process, with the environment as it was.
    if (saved) {
        ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
    ::unsetenv(kStartedAgain);
#else
    (void)argv;
#endif
}

}  // namespace velmora
