#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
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
        ASSERT_TRUE(out.Open(target.c_str()));
        std::fputs("new", out.Stream());
        if (c.existingMode >= 0) {
            // Until the commit the old target is what readers see.
            EXPECT_EQ(test::ReadBytes(target), (std::vector<uint8_t>{9, 9, 9}));
        }
        ASSERT_TRUE(out.Commit());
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
    ASSERT_TRUE(out.Open(target.c_str()));
    std::fputs("new", out.Stream());
    ASSERT_TRUE(out.Commit());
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
    ASSERT_TRUE(out.Open(target.c_str()));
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
        ASSERT_TRUE(out.Open(target.c_str()));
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
            ASSERT_TRUE(out.Open(dir.File(name).c_str())) << out.Failure().Message();
            std::fputs(replacing ? "second" : "first", out.Stream());
            ASSERT_TRUE(out.Commit()) << out.Failure().Message();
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
    ASSERT_TRUE(out.Open(target.c_str()));
    const int fd = out.DetachDescriptor();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "tiff", 4), 4);
    ASSERT_EQ(::close(fd), 0);
    ASSERT_TRUE(out.Commit());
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
    EXPECT_FALSE(out.Open(dir.File(c.target).c_str()));
    EXPECT_EQ(out.Failure().Code(), StatusCode::Io);
    EXPECT_EQ(out.Failure().Errno(), c.errnum);
    EXPECT_EQ(out.Failure().Detail(), c.detail);
    EXPECT_FALSE(out.Commit());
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
                if (!out.Open(target.c_str())) continue;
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

// Writes "picture" to `target` through the file, committed; the failure's message when it fails.
std::string WritePicture(const std::string& target) {
    SafeOutputFile out;
    if (!out.Open(target.c_str())) return out.Failure().Message();
    std::fputs("picture", out.Stream());
    if (!out.Commit()) return out.Failure().Message();
    return "";
}

const std::vector<uint8_t> kPicture = {'p', 'i', 'c', 't', 'u', 'r', 'e'};

// A symbolic link is written through, as cp does: the file it names gets the picture, in its own
// folder, and the link stays a link. A link to nothing is refused and nothing is created.
TEST(SafeOutputFileTargetKind, SymbolicLinkIsWrittenThrough) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string file = dir.File("real/photo.png");
    test::WriteBytes(file, {1, 2, 3});
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real/photo.png", dir.File("link.png").c_str()), 0);
    EXPECT_EQ(WritePicture(dir.File("link.png")), "");
    struct stat info {};
    ASSERT_EQ(::lstat(dir.File("link.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(test::ReadBytes(file), kPicture);
    EXPECT_EQ(ModeOf(file), 0640u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.png", "real"}));

    ASSERT_EQ(::symlink("real/missing.png", dir.File("dangling.png").c_str()), 0);
    EXPECT_NE(WritePicture(dir.File("dangling.png")).find("symbolic link to nothing"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("real/missing.png")));
    ASSERT_EQ(::lstat(dir.File("dangling.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A FIFO is written into once the picture is complete and stays a FIFO; so is a character device.
TEST(SafeOutputFileTargetKind, FifoAndDeviceAreWrittenInPlace) {
    ScratchDir dir;
    const std::string fifo = dir.File("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        uint8_t chunk[64];
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
            received.insert(received.end(), chunk, chunk + got);
        ::close(fd);
    });
    EXPECT_EQ(WritePicture(fifo), "");
    reader.join();
    EXPECT_EQ(received, kPicture);
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe.png"}) << "no temporary file left";

    EXPECT_EQ(WritePicture("/dev/null"), "");
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// "/dev/fd/N" is the descriptor itself: the bytes go where it points, at its offset.
TEST(SafeOutputFileTargetKind, NamedDescriptorIsWrittenAtItsOffset) {
    ScratchDir dir;
    const std::string file = dir.File("out.bin");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head:", 5), 5);
    EXPECT_EQ(WritePicture("/dev/fd/" + std::to_string(fd)), "");
    ::close(fd);
    EXPECT_EQ(test::ReadBytes(file),
              (std::vector<uint8_t>{'h', 'e', 'a', 'd', ':', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
}

// A fresh name left by a process killed between linking and renaming is removed by the next
// write into that folder once no one holds it; a live writer's, a recent one, another user's
// kind of name, and anything that is not such a file are left alone.
TEST(SafeOutputFileTargetKind, LeftoverFreshNamesAreSweptAway) {
    ScratchDir dir;
    const auto make = [&](const std::string& name, bool old) {
        test::WriteBytes(dir.File(name), {7});
        if (old) {
            const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0), 0);
        }
    };
    make(".velmora-A1b2C3d4E5", true);   // left by a killed process
    make(".velmora-Z9y8X7w6V5", true);   // held by a live one
    make(".velmora-Q1w2E3r4T5", false);  // just created
    make(".velmora-short", true);        // not one of our names
    make("photo.png", true);
    const int held = ::open(dir.File(".velmora-Z9y8X7w6V5").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(WritePicture(dir.File("photo.png")), "");
    ::close(held);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{".velmora-Q1w2E3r4T5", ".velmora-Z9y8X7w6V5",
                                                       ".velmora-short", "photo.png"}));
    EXPECT_EQ(test::ReadBytes(dir.File("photo.png")), kPicture);
}

}  // namespace
}  // namespace velmora
