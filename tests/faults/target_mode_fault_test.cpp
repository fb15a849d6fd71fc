// What replacing a target does to what surrounds its bytes: permissions and owner stay, a batch of
// parallel conversions gives every new target the same mode, and any legal target name is
// written.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/commands.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Every command replacing a private (0600) target, owned by someone else when we are root: the
// new target is just as private and still theirs.
TEST(FaultTargetMode, ReplacingKeepsModeAndOwner) {
    ScratchDir dir;
    const std::string source = dir.File("source.bmp");
    WriteScatteredBmp(source, 24, 16, 2);
    const bool root = ::geteuid() == 0;
    for (const NamedCommand& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        const std::string target = dir.File(std::string("private.") + command.name);
        WriteBytes(target, {'o', 'l', 'd'});
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
        }
        EXPECT_EQ(RunCommand(command.command, command.cells(source.c_str(), target.c_str())), 1);
        const struct stat info = StatOf(target);
        EXPECT_GT(info.st_size, 3);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (root) {
            EXPECT_EQ(info.st_uid, 1234u);
            EXPECT_EQ(info.st_gid, 5678u);
        }
    }
}

// A target name of the longest length a folder entry may have (255 bytes), and the lengths just
// below where "<name>.XXXXXX" used to overflow: written, with nothing else beside them.
TEST(FaultTargetMode, LongestTargetNamesAreWritten) {
    ScratchDir dir;
    const std::string source = dir.File("s.bmp");
    WriteScatteredBmp(source, 8, 8, 1);
    for (const size_t length : {249u, 255u}) {
        for (const NamedCommand& command : AllCommands()) {
            SCOPED_TRACE(std::string(command.name) + " " + std::to_string(length));
            const std::string name = std::string(length - 4, 'x') + "." + command.name;
            ASSERT_EQ(name.size(), length);
            EXPECT_EQ(RunCommand(command.command, command.cells(source.c_str(), dir.File(name).c_str())), 1);
            EXPECT_TRUE(fs::exists(dir.File(name)));
        }
    }
    EXPECT_EQ(dir.Entries().size(), 1 + 2 * AllCommands().size());
}

// Many conversions at once in one process: none of them may see the umask at 0 because another
// was busy reading it.
TEST(FaultTargetMode, ParallelBatchGivesEveryTargetTheUmask) {
    ScratchDir dir;
    constexpr int kFiles = 300;
    std::vector<std::string> arguments = {VELMORA_CONVERT_PROGRAM, "--to", "bmp", "-j", "8", "-q"};
    const std::string first = dir.File("s0.bmp");
    WriteScatteredBmp(first, 4, 3, 1);
    for (int i = 0; i < kFiles; ++i) {
        const std::string source = dir.File("s" + std::to_string(i) + ".bmp");
        if (i > 0) fs::copy_file(first, source);
        arguments.push_back(source);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const mode_t oldMask = ::umask(022);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    ::umask(oldMask);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int targets = 0;
    std::vector<std::string> wrong;
    for (const std::string& name : dir.Entries()) {
        if (!name.ends_with(".bmp.bmp")) continue;
        ++targets;
        if ((StatOf(dir.File(name)).st_mode & 0777) != 0644) wrong.push_back(name);
    }
    EXPECT_EQ(targets, kFiles);
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::test
