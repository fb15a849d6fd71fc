// --keep-mtime and --overwrite never|always|older: what becomes of a target's time and of a
// target that is there already.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

// Writes whole seconds with zero nanoseconds, so a later comparison with the value of Modified is
// exact. A failed ASSERT leaves only this helper; the calling test goes on with the failure
// recorded.
void SetModified(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// EXPECT is used because ASSERT cannot return from a function that yields a value. When stat
// fails, the zeroed struct makes the result 0, with the failure already recorded.
time_t Modified(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim.tv_sec;
}

TEST(CliTargetTimes, KeepMtimeGivesTheTargetTheSourcesTime) {
    ScratchDir scratch;
    const std::string source = MakeBmp(scratch, "old.bmp", 12, 8);
    // A moment in 2001, far behind the clock of a run, so a target stamped on writing is later and
    // one that took over the source's time is equal.
    SetModified(source, 1000000000);
    const std::string kept = scratch.File("kept.png");
    const std::string fresh = scratch.File("fresh.png");
    ASSERT_EQ(RunProgram({source, "-o", kept, "--keep-mtime"}).status, 0);
    ASSERT_EQ(RunProgram({source, "-o", fresh}).status, 0);
    EXPECT_EQ(Modified(kept), 1000000000);
    EXPECT_GT(Modified(fresh), 1000000000);
    // Also where -n puts the picture in place only at the end.
    const std::string published = scratch.File("published.png");
    ASSERT_EQ(RunProgram({source, "-o", published, "-n", "--keep-mtime"}).status, 0);
    EXPECT_EQ(Modified(published), 1000000000);
}

TEST(CliTargetTimes, OverwriteNeverAlwaysOrOlder) {
    ScratchDir scratch;
    const std::string source = MakeBmp(scratch, "in.bmp", 12, 8);
    SetModified(source, 1500000000);
    const std::string target = scratch.File("out.png");
    const std::vector<uint8_t> stale = {'o', 'l', 'd'};
    struct Case {
        std::vector<std::string> options;
        time_t targetTime;
        bool replaced;
        std::string message;
    };
    // The source stands at 1500000000, so 1400000000 is an older target and 1600000000 a newer
    // one. "never" is tried on an older target and "always" on a newer one, where "older" would
    // decide the other way. Equal times count as not older and are skipped. In the last row the
    // later option wins over -n.
    const std::vector<Case> cases = {
        {{"--overwrite", "always"}, 1600000000, true, ""},
        {{}, 1600000000, true, ""},
        {{"--overwrite", "never"}, 1400000000, false, "exists, skipped (-n)"},
        {{"-n"}, 1400000000, false, "exists, skipped (-n)"},
        {{"--overwrite", "older"}, 1400000000, true, ""},
        {{"--overwrite", "older"},
         1600000000,
         false,
         "exists and is not older than its source, skipped (--overwrite older)"},
        {{"--overwrite", "older"}, 1500000000, false, "not older"},
        {{"-n", "--overwrite", "always"}, 1600000000, true, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from the same stale bytes, since the case before may have replaced
        // them, and the time is set after the write because writing changes it.
        WriteBytes(target, stale);
        SetModified(target, c.targetTime);
        std::vector<std::string> arguments = {source, "-o", target};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunProgram(arguments);
        // Several cases share the last word "older", which is why the check on replacement prints
        // the target's time as well.
        const std::string label = c.options.empty() ? "default" : c.options.back();
        EXPECT_EQ(outcome.status, 0) << label << outcome.err;
        EXPECT_EQ(ReadBytes(target) != stale, c.replaced) << label << " " << c.targetTime;
        if (!c.message.empty()) {
            EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        }
    }
    // An unknown word is a usage error with status 2, unlike a skipped target, which ends with
    // status 0.
    EXPECT_EQ(RunProgram({source, "-o", target, "--overwrite", "sometimes"}).status, 2);
}

}  // namespace
}  // namespace velmora::test
