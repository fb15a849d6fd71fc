#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/safe_output_file.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::PrintTo;

using test::ScratchDir;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The permissions a target ends with: a new one gets 0666 less the umask, a replaced one keeps its
// own (a private 0600 file must not become readable by others).
struct ModeCase {
    const char* name;
    int existingMode;  // -1: no target yet
    mode_t umask;
    mode_t expected;
};

class SafeOutputFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SafeOutputFileMode, CommitGivesTheTargetItsMode) {
    const ModeCase& c = GetParam();
    ScratchDir dir;
    const std::string target = dir.File("out.bin");
    if (c.existingMode >= 0) {
        test::WriteBytes(target, {9, 9, 9});
        ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    const mode_t oldMask = ::umask(c.umask);
    {
        SafeOutputFile out;
        ASSERT_EQ(out.Open(target.c_str()), 1);
        std::fputs("new", out.Stream());
        if (c.existingMode >= 0) {
            // Until the commit the old target is what readers see.
            EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{9, 9, 9}));
        }
        ASSERT_EQ(out.Commit(), 1);
    }
    ::umask(oldMask);
    EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ModeOf(target), c.expected);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(Modes, SafeOutputFileMode,
                         ::testing::Values(ModeCase{"NewTargetUmask022", -1, 022, 0644},
                                           ModeCase{"NewTargetUmask077", -1, 077, 0600},
                                           ModeCase{"NewTargetUmask002", -1, 002, 0664},
                                           ModeCase{"PrivateTargetStaysPrivate", 0600, 022, 0600},
                                           ModeCase{"GroupWritableTargetStays", 0664, 077, 0664},
                                           ModeCase{"SetIdBitsAreDropped", 04755, 022, 0755}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root replacing another user's file gives it back to that user.
TEST(SafeOutputFile, ReplacingAsRootKeepsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
    ScratchDir dir;
    const std::string target = dir.File("theirs.bin");
    test::WriteBytes(target, {1});
    ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
    SafeOutputFile out;
    ASSERT_EQ(out.Open(target.c_str()), 1);
    std::fputs("new", out.Stream());
    ASSERT_EQ(out.Commit(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
}

// While the file is written it has no name, so a process killed now leaves nothing beside the
// target.
TEST(SafeOutputFile, NothingAppearsBesideTheTargetBeforeCommit) {
    ScratchDir dir;
    const std::string target = dir.File("out.bin");
    test::WriteBytes(target, {1, 2, 3});
    SafeOutputFile out;
    ASSERT_EQ(out.Open(target.c_str()), 1);
    std::fputs("half", out.Stream());
    std::fflush(out.Stream());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
    out.Abandon();
    EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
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

// The longest name a folder entry may have is a legal target: the temporary name must not be
// built from it.
TEST(SafeOutputFile, LongestLegalNamesAreWritten) {
    ScratchDir dir;
    for (const size_t length : {249u, 250u, 255u}) {
        const std::string name(length, 'n');
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (replacing ? " replacing" : " new"));
            SafeOutputFile out;
            ASSERT_EQ(out.Open(dir.File(name).c_str()), 1) << out.Failure().Message();
            std::fputs(replacing ? "second" : "first", out.Stream());
            ASSERT_EQ(out.Commit(), 1) << out.Failure().Message();
        }
        EXPECT_EQ(test::ReadBytes(dir.File(name)), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
    }
    EXPECT_EQ(dir.Entries().size(), 3u);
}

// A descriptor handed to a library writes the same file the commit puts in place.
TEST(SafeOutputFile, DetachedDescriptorWritesTheTarget) {
    ScratchDir dir;
    const std::string target = dir.File("out.tif");
    SafeOutputFile out;
    ASSERT_EQ(out.Open(target.c_str()), 1);
    const int fd = out.DetachDescriptor();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "tiff", 4), 4);
    ASSERT_EQ(::close(fd), 0);
    ASSERT_EQ(out.Commit(), 1);
    EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{'t', 'i', 'f', 'f'}));
}

struct OpenFailureCase {
    const char* name;
    const char* target;  // relative to the scratch folder
    int errnum;
    const char* detail;
};

class SafeOutputFileRefusal : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(SafeOutputFileRefusal, CreatesNothingAndSaysWhy) {
    const OpenFailureCase& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    SafeOutputFile out;
    EXPECT_EQ(out.Open(dir.File(c.target).c_str()), 0);
    EXPECT_EQ(out.Failure().Code(), StatusCode::Io);
    EXPECT_EQ(out.Failure().Errno(), c.errnum);
    EXPECT_EQ(out.Failure().Detail(), c.detail);
    EXPECT_EQ(out.Commit(), 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"folder"});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SafeOutputFileRefusal,
    ::testing::Values(OpenFailureCase{"MissingFolder", "gone/out.bin", ENOENT,
                                      "cannot open the target's folder"},
                      OpenFailureCase{"TargetIsAFolder", "folder", 0, "the target is a folder"},
                      OpenFailureCase{"TrailingSlash", "folder/", 0, "the target is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// The umask is never read by setting it: while other threads create files, none of them may
// catch it at 0 and come out writable by everyone.
TEST(SafeOutputFile, ParallelWritersAllGetTheUmask) {
    ScratchDir dir;
    const mode_t oldMask = ::umask(022);
    constexpr int kThreads = 8;
    constexpr int kFilesEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dir, t] {
            for (int i = 0; i < kFilesEach; ++i) {
                SafeOutputFile out;
                const std::string target = dir.File(std::to_string(t) + "_" + std::to_string(i));
                if (out.Open(target.c_str()) != 1) continue;
                std::fputs("x", out.Stream());
                out.Commit();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ::umask(oldMask);
    int wrongMode = 0;
    const std::vector<std::string> entries = dir.Entries();
    for (const std::string& name : entries) {
        if (ModeOf(dir.File(name)) != 0644) ++wrongMode;
    }
    EXPECT_EQ(entries.size(), size_t{kThreads * kFilesEach});
    EXPECT_EQ(wrongMode, 0);
}

}  // namespace
}  // namespace velmora
