// The journal: one JSON line per file ended, read back by --resume and --report; lines cut by a
// crash are skipped with a warning, a journal that cannot be written stops the batch.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/journal.h"
#include "cli/json_line.h"
#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using cli::JournalEntry;

// A last line without its newline is returned like any other, which the crash test relies on to
// see the cut line. A file that cannot be opened gives no lines.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// Every entry of the journal, in order; a line that does not parse fails the test.
std::vector<JournalEntry> Entries(const std::string& path) {
    std::vector<JournalEntry> entries;
    for (const std::string& line : Lines(path)) {
        // An EXPECT rather than an ASSERT, so the remaining lines are still read; the bad one is
        // left out of the result.
        const std::optional<JournalEntry> entry = cli::ParseJournalLine(line);
        EXPECT_TRUE(entry.has_value()) << line;
        if (entry) entries.push_back(*entry);
    }
    return entries;
}

// Each text is checked twice: against its exact JSON form, and by a round trip through a whole
// journal line, where it must come back byte for byte.
TEST(CliJournal, StringsAreEscapedAndReadBackExactly) {
    struct Case {
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain.png", "\"plain.png\""},
        {"it's \"quoted\".png", "\"it's \\\"quoted\\\".png\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"new\nline\ttab\r", "\"new\\nline\\ttab\\r\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x7f", "\"\\u007f\""},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"latin1 \xe9t\xe9", "\"latin1 \\udce9t\\udce9\""},
        {"\x80\xff\xc3", "\"\\udc80\\udcff\\udcc3\""},
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // an encoded surrogate is no UTF-8
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // nor an overlong form
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::JsonString(c.text), c.json);
        // The same text goes into every free-form string field, so an escape missed in just one of
        // them shows.
        JournalEntry entry;
        entry.source = c.text;
        entry.target = c.text + ".png";
        entry.status = "failed";
        entry.reason = c.text;
        entry.warnings = {c.text, "second"};
        entry.bytesIn = 123;
        entry.milliseconds = 9;
        entry.settings = "0123456789abcdef";
        const std::string line = cli::JournalLine(entry);
        ASSERT_TRUE(line.ends_with("\n"));
        // The only newline may be the closing one. A raw newline from a file name would split the
        // entry in two and break the rule of one line per file.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        // The parser is given the line without its newline, as std::getline delivers it.
        const std::optional<JournalEntry> back = cli::ParseJournalLine(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->source, entry.source);
        EXPECT_EQ(back->target, entry.target);
        EXPECT_EQ(back->reason, entry.reason);
        EXPECT_EQ(back->warnings, entry.warnings);
        EXPECT_EQ(back->bytesIn, 123u);
        // Wherever a crash cuts the line, what is left is no entry.
        for (size_t cut = 0; cut + 1 < line.size(); ++cut)
            EXPECT_FALSE(cli::ParseJournalLine(line.substr(0, cut)).has_value()) << line.substr(0, cut);
    }
}

// The paths of one batch, which RunBatch() turns into a command line; a test may change them in
// between, to add a broken source or move the journal.
struct Batch {
    std::vector<std::string> sources;
    std::string out;
    std::string journal;
};

// Sizes vary with the index: with side 24, file 6 is 30 by 23. The output folder is only named
// here; creating it is left to the program's -d.
Batch MakeBatch(const ScratchDir& scratch, int files, int side = 24) {
    Batch batch;
    fs::create_directories(scratch.Path() / "in");
    for (int i = 0; i < files; ++i) {
        batch.sources.push_back(
            MakeBmp(scratch, "in/p" + std::to_string(i) + ".bmp", side + i % 7, side - i % 5, i));
    }
    batch.out = scratch.File("out");
    batch.journal = scratch.File("journal.jsonl");
    return batch;
}

// The options stand between the fixed arguments and the sources, and a target is named after its
// source: in/p0.bmp becomes out/p0.bmp.png.
Outcome RunBatch(const Batch& batch, std::vector<std::string> options) {
    std::vector<std::string> arguments = {"--to", "png", "-d", batch.out, "--journal", batch.journal};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), batch.sources.begin(), batch.sources.end());
    return RunProgram(arguments);
}

// Counts conversions per source over the whole journal, across all runs appended to it. A source
// never converted has no key, so callers must treat a missing one as zero.
std::map<std::string, int> ConvertedCounts(const std::vector<JournalEntry>& entries) {
    std::map<std::string, int> counts;
    for (const JournalEntry& entry : entries) {
        if (entry.status == "converted") ++counts[entry.source];
    }
    return counts;
}

TEST(CliJournal, ResumeConvertsOnlyWhatIsMissingOrDifferent) {
    ScratchDir scratch;
    const Batch batch = MakeBatch(scratch, 6);
    const Outcome first = RunBatch(batch, {"-j", "2"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<JournalEntry> entries = Entries(batch.journal);
    ASSERT_EQ(entries.size(), 6u);
    // With two workers the entries may come in either order, so each is checked against the files
    // it names and not against a position in the batch.
    for (const JournalEntry& entry : entries) {
        EXPECT_EQ(entry.status, "converted");
        EXPECT_EQ(entry.bytesOut, fs::file_size(entry.target)) << entry.target;
        EXPECT_EQ(entry.bytesIn, fs::file_size(entry.source)) << entry.source;
        EXPECT_EQ(entry.settings.size(), 16u);
    }

    // Nothing to do: nothing converted, nothing appended.
    const Outcome again = RunBatch(batch, {"--resume"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("6 files were converted already (--resume)"), std::string::npos) << again.err;
    EXPECT_EQ(Lines(batch.journal).size(), 6u);

    // A target gone and a target of another size are converted again; the rest are not.
    const auto targetOf = [&](size_t i) {
        return batch.out + "/" + fs::path(batch.sources[i]).filename().string() + ".png";
    };
    fs::remove(targetOf(1));
    // One appended byte changes the size and leaves the file in place, unlike the removal above.
    // The temporary stream closes at the end of this statement, so the byte is written before the
    // program starts.
    std::ofstream(targetOf(4), std::ios::app) << "x";
    const Outcome resumed = RunBatch(batch, {"--resume", "-j", "2"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // Files 1 and 4 have an entry from the first run and one from this run, the others just the
    // first. The map is not const because operator[] is used to read it, giving 0 for a missing
    // source.
    std::map<std::string, int> counts = ConvertedCounts(Entries(batch.journal));
    for (size_t i = 0; i < batch.sources.size(); ++i)
        EXPECT_EQ(counts[batch.sources[i]], i == 1 || i == 4 ? 2 : 1) << batch.sources[i];

    // Other settings make other targets: everything again.
    const Outcome other = RunBatch(batch, {"--resume", "--png-level", "1"});
    EXPECT_EQ(other.status, 0) << other.err;
    // Six entries from the first run, none from the second, two from the repaired targets and six
    // from the new settings: 14 in all.
    EXPECT_EQ(Entries(batch.journal).size(), 6u + 2u + 6u);
}

TEST(CliJournal, ALineCutByACrashIsIgnoredWithAWarning) {
    ScratchDir scratch;
    const Batch batch = MakeBatch(scratch, 3);
    ASSERT_EQ(RunBatch(batch, {"-j", "1"}).status, 0);
    std::vector<std::string> lines = Lines(batch.journal);
    ASSERT_EQ(lines.size(), 3u);
    // The last line as a crash leaves it: cut in the middle, no newline.
    std::ofstream(batch.journal, std::ios::trunc | std::ios::binary)
        << lines[0] << "\n"
        << lines[1] << "\n"
        << lines[2].substr(0, lines[2].size() / 2);
    const Outcome resumed = RunBatch(batch, {"--resume"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find(batch.journal + ": warning: line 3 is cut short or damaged; ignored"),
              std::string::npos)
        << resumed.err;
    // The file of the cut line is converted again, and its new line starts on a line of its own.
    lines = Lines(batch.journal);
    // Two whole lines, the cut one and the new one. The cut line stays in the file, and had the
    // new entry been appended straight after it, both would form one unreadable line and the count
    // would be 3.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(cli::ParseJournalLine(lines[2]).has_value());
    const std::optional<JournalEntry> added = cli::ParseJournalLine(lines[3]);
    ASSERT_TRUE(added.has_value()) << lines[3];
    EXPECT_EQ(added->source, batch.sources[2]);
}

TEST(CliJournal, ReportCountsTheFilesAndNamesEachFailure) {
    ScratchDir scratch;
    Batch batch = MakeBatch(scratch, 3);
    const std::string broken = scratch.File("in/broken.png");
    // The full eight-byte PNG signature followed by two bytes, too few for even the first chunk's
    // length field, so the file looks like a PNG but cannot be read as one.
    WriteBytes(broken, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    batch.sources.push_back(broken);
    EXPECT_EQ(RunBatch(batch, {}).status, 4);
    const Outcome report = RunProgram({"--journal", batch.journal, "--report"});
    // The report itself succeeds with 0 even though the batch it describes ended with 4.
    EXPECT_EQ(report.status, 0) << report.err;
    const std::string expected = batch.journal +
                                 ": 4 files: 3 converted, 0 skipped, 1 failed\nfailed: " + broken +
                                 ": no reader takes this file";
    // Only the start is compared, as more text may follow the reason; the line count then rules
    // out any further lines.
    EXPECT_TRUE(report.out.starts_with(expected)) << report.out;
    EXPECT_EQ(LineCount(report.out), 2u) << report.out;

    // Usage errors, all with status 2: a report without a journal, a report given a source to
    // convert, and --resume without a journal to resume from.
    for (const std::vector<std::string>& refused : {std::vector<std::string>{"--report"},
                                                    {"--journal", batch.journal, "--report", "x.png"},
                                                    {"x.png", "--to", "png", "--resume"}}) {
        EXPECT_EQ(RunProgram(refused).status, 2) << refused[0];
    }
}

TEST(CliJournal, AJournalThatCannotBeWrittenStopsTheBatch) {
    ScratchDir scratch;
    Batch batch = MakeBatch(scratch, 4);
    batch.journal = scratch.File("missing/journal.jsonl");
    const Outcome unopened = RunBatch(batch, {});
    EXPECT_EQ(unopened.status, 5);
    EXPECT_NE(unopened.err.find("cannot open the journal: No such file or directory"), std::string::npos)
        << unopened.err;
    // Holds when the output folder is missing as well as when it is empty; what matters is that no
    // target was written before the journal failed to open.
    EXPECT_FALSE(fs::exists(batch.out) && !fs::is_empty(batch.out));

    // Writes to /dev/full fail with "No space left on device" although opening it works, so this
    // half reaches the failure while appending. The skip comes after the checks above, which need
    // no such device.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    batch.journal = "/dev/full";
    const Outcome full = RunBatch(batch, {"-j", "1"});
    EXPECT_EQ(full.status, 5);
    EXPECT_NE(full.err.find("/dev/full: cannot write the journal: No space left on device; no further file "
                            "was started"),
              std::string::npos)
        << full.err;
    size_t targets = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(batch.out)) ++targets;
    // The first file is converted before its line is due, so its target exists when the write
    // fails. With one worker, the other three are then never started.
    EXPECT_EQ(targets, 1u);
}

// kill -9 at ten random points of a -j 2 batch, then --resume: every file converted exactly once
// by the journal's account, every target there, nothing else in the folder and no pixel store
// left in the temporary folder.
TEST(CliJournal, AKilledBatchResumedConvertsEachFileOnce) {
    ScratchDir scratch;
    const Batch batch = MakeBatch(scratch, 40, 160);
    std::vector<std::string> arguments = {"--to",        "png", "-d", batch.out, "--journal",
                                          batch.journal, "-j",  "2",  "-q"};
    arguments.insert(arguments.end(), batch.sources.begin(), batch.sources.end());
    // The fixed seed repeats the same delays in each run of the test, though where a kill lands
    // still depends on the machine's speed.
    std::mt19937 random(27);
    for (int round = 0; round < 10; ++round) {
        std::vector<std::string> run = arguments;
        // The first round starts the journal; every later one picks up whatever the killed rounds
        // before it recorded.
        if (round > 0) run.push_back("--resume");
        const Child child = Spawn(VELMORA_CONVERT_PROGRAM, run);
        // Waits 20 to 139 milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 120));
        ::kill(child.pid, SIGKILL);
        // The child's outcome is collected before the next round, so two runs do not append to the
        // same journal at once. Its status is ignored: it may have been killed or already done.
        Finish(child);
    }
    std::vector<std::string> resume = arguments;
    resume.push_back("--resume");
    // This run is left to finish, completing whatever the killed rounds did not.
    const Outcome last = RunProgram(resume);
    ASSERT_EQ(last.status, 0) << last.err;
    const std::map<std::string, int> counts = ConvertedCounts(Entries(batch.journal));
    std::vector<std::string> expected;
    for (const std::string& source : batch.sources) {
        // A file whose target was written but whose line was lost to the kill is converted again
        // and still counts once, because the journal lines are what is counted.
        EXPECT_EQ(counts.count(source) ? counts.at(source) : 0, 1) << source;
        expected.push_back(fs::path(source).filename().string() + ".png");
    }
    std::vector<std::string> present;
    for (const auto& entry : fs::directory_iterator(batch.out))
        present.push_back(entry.path().filename().string());
    std::sort(present.begin(), present.end());
    std::sort(expected.begin(), expected.end());
    // Directory order is unspecified, hence the sorting. Comparing the full lists catches a
    // missing target and a stray temporary file alike.
    EXPECT_EQ(present, expected);
    EXPECT_EQ(scratch.PixelStores(), std::vector<std::string>());
}

}  // namespace
}  // namespace velmora::test
