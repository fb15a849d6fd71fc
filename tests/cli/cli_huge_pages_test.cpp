#include "cli/huge_pages.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The user's own tunables travel on, and a hugetlb choice of theirs is never overridden.
TEST(HugePages, TunablesKeepTheUsersOwnAndNeverOverrideTheirChoice) {
    struct Case {
        const char* current;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", std::nullopt},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
        // A longer name that starts the same is another tunable.
        {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TunablesWithHugePages(c.current), c.expected) << (c.current ? c.current : "(unset)");
    }
}

}  // namespace
}  // namespace velmora
