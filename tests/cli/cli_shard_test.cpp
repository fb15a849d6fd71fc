// --shard K/N: every source in exactly one part, the same parts on every machine, and the
// recipes that hand each machine (GNU parallel) or each array task a part.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/shard.h"
#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Checks each text twice, by ParseShard alone and as the value of --shard on a full command line,
// so the two cannot disagree on what is valid. With N parts K runs from 0 to N-1: 3/4 is the last
// part and 4/4 is refused.
TEST(CliShard, PartsAreKOfNCountedFromZero) {
    struct Case {
        std::string text;
        bool valid;
        uint64_t index;
        uint64_t count;
    };
    // The two numbers of an invalid case are placeholders and are not compared.
    const std::vector<Case> cases = {
        {"0/1", true, 0, 1},  {"0/4", true, 0, 4},    {"3/4", true, 3, 4},   {"4/4", false, 0, 0},
        {"5/4", false, 0, 0}, {"0/0", false, 0, 0},   {"-1/4", false, 0, 0}, {"1/", false, 0, 0},
        {"/3", false, 0, 0},  {"1/4x", false, 0, 0},  {"a/b", false, 0, 0},  {"2", false, 0, 0},
        {"", false, 0, 0},    {"1/2/3", false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<cli::Shard> shard = cli::ParseShard(c.text);
        EXPECT_EQ(shard.has_value(), c.valid) << c.text;
        if (shard && c.valid) {
            EXPECT_EQ(shard->index, c.index);
            EXPECT_EQ(shard->count, c.count);
        }
        const char* arguments[] = {"in.bmp", "--to", "png", "--shard", c.text.c_str()};
        const cli::ParsedCommandLine parsed = cli::ParseCommandLine(arguments);
        EXPECT_EQ(parsed.kind == cli::ParsedCommandLine::Kind::UsageError, !c.valid) << c.text;
    }
}

// Builds paths only and creates no files: number 4 becomes root/sub1/p4.jpg. Spreading the names
// over three subfolders leaves `root` itself as the longest folder they share, which the
// CommonRoot check relies on.
std::vector<cli::ConvertOptions> Sources(const std::string& root, int count) {
    std::vector<cli::ConvertOptions> conversions(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        conversions[static_cast<size_t>(i)].source =
            root + "/sub" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg";
    return conversions;
}

// Cuts by length without comparing, so `root` must be the one the sources were built with. The
// leading slash stays: "/sub1/p4.jpg".
std::vector<std::string> Relative(const std::vector<cli::ConvertOptions>& conversions,
                                  const std::string& root) {
    std::vector<std::string> names;
    for (const cli::ConvertOptions& c : conversions) names.push_back(c.source.substr(root.size()));
    return names;
}

TEST(CliShard, EverySourceFallsInOnePartTheSameUnderAnyRoot) {
    const std::vector<cli::ConvertOptions> all = Sources("/data/pictures", 200);
    EXPECT_EQ(cli::CommonRoot(all), "/data/pictures");
    // A multiset keeps repeats. A total of 200 together with 200 distinct names means each source
    // was taken exactly once; one taken twice while another was missed would still total 200 but
    // give only 199 names.
    std::multiset<std::string> seen;
    for (uint64_t k = 0; k < 4; ++k) {
        // KeepShard trims the list in place, so each part has to start from a full copy.
        std::vector<cli::ConvertOptions> part = all;
        cli::KeepShard(part, {k, 4});
        // Roughly even: a hash, not a count.
        EXPECT_GT(part.size(), 20u) << k;
        // The same list mounted elsewhere splits the same way.
        std::vector<cli::ConvertOptions> elsewhere = Sources("/mnt/nfs/archive", 200);
        cli::KeepShard(elsewhere, {k, 4});
        EXPECT_EQ(Relative(part, "/data/pictures"), Relative(elsewhere, "/mnt/nfs/archive"));
        for (const std::string& name : Relative(part, "/data/pictures")) seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 200u);
}

// Tries the folders of PATH in order and returns the first executable match, or an empty string.
// For "/a:/b" it tries 0 to 2, then 3 to 5, and ends when `start` reaches 6.
std::string FindInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// The README's recipe: one list, each host of GNU parallel (here -S :, this machine) converting
// its own part with its own journal. Together the parts are the whole batch, each file once, the
// same bytes as one local batch.
TEST(CliShard, ParallelHandsEachHostAPart) {
    if (FindInPath("parallel").empty())
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    ScratchDir scratch;
    fs::create_directories(scratch.Path() / "in");
    std::ofstream list(scratch.File("list.txt"));
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        // Widths run from 10 to 21, so no two pictures are alike and a result stored under
        // another's name fails the comparison at the end.
        list << MakeBmp(scratch, "in/" + name, 10 + i, 9, i) << "\n";
        names.push_back(name + ".png");
    }
    // Writes out what the stream still buffers; the programs started below read this list from
    // disk.
    list.close();
    const std::string shards = scratch.File("shards");
    const std::string local = scratch.File("local");
    // GNU parallel puts each value after ":::" in place of {}, so the three jobs take parts 0/3,
    // 1/3 and 2/3 and write separate journals, while all of them share one target folder.
    const std::string command = std::string(VELMORA_CONVERT_PROGRAM) + " --files-from " +
                                scratch.File("list.txt") + " --to png -q -d " + shards +
                                " --shard {}/3 --journal " + scratch.File("journal-{}.jsonl");
    const Outcome recipe =
        Finish(Spawn(FindInPath("parallel"), {"-S", ":", "-j", "1", command, ":::", "0", "1", "2"}));
    // GNU parallel exits with a nonzero status when jobs fail, so 0 covers all three parts.
    ASSERT_EQ(recipe.status, 0) << recipe.out << recipe.err;
    ASSERT_EQ(RunProgram({"--files-from", scratch.File("list.txt"), "--to", "png", "-q", "-d", local}).status,
              0);
    size_t journalLines = 0;
    for (int k = 0; k < 3; ++k) {
        std::ifstream journal(scratch.File("journal-" + std::to_string(k) + ".jsonl"));
        std::string line;
        while (std::getline(journal, line)) ++journalLines;
    }
    // One journal line per picture over all parts. This catches a picture converted by two parts,
    // which the byte comparison would miss because the second result simply replaces an equal
    // first one.
    EXPECT_EQ(journalLines, names.size());
    for (const std::string& name : names)
        EXPECT_EQ(ReadBytes(shards + "/" + name), ReadBytes(local + "/" + name)) << name;
}

}  // namespace
}  // namespace velmora::test
