#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/safe_output_file.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

TEST(SafeOutputFile, CommitReplacesTheTargetWithPlainFileMode) {
    ScratchDir dir;
    const std::string target = dir.File("out.bin");
    test::WriteBytes(target, {9, 9, 9});
    const mode_t oldMask = ::umask(022);
    {
        SafeOutputFile out;
        ASSERT_EQ(out.Open(target.c_str()), 1);
        std::fputs("new", out.Stream());
        // Until the commit the old target is what readers see.
        EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{9, 9, 9}));
        ASSERT_EQ(out.Commit(), 1);
    }
    ::umask(oldMask);
    EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
}

TEST(SafeOutputFile, AbandonLeavesTheTargetAsItWas) {
    ScratchDir dir;
    const std::string target = dir.File("out.bin");
    test::WriteBytes(target, {1, 2, 3});
    {
        SafeOutputFile out;
        ASSERT_EQ(out.Open(target.c_str()), 1);
        std::fputs("half", out.Stream());
    }
    EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
}

TEST(SafeOutputFile, MissingFolderCreatesNothing) {
    ScratchDir dir;
    SafeOutputFile out;
    EXPECT_EQ(out.Open(dir.File("gone/out.bin").c_str()), 0);
    EXPECT_EQ(out.Commit(), 0);
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace velmora
