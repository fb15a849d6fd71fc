#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_budget.h"
#include "cli/batch.h"
#include "cli/progress_line.h"
#include "tests/support/test_support.h"

namespace velmora::cli {
namespace {

using std::chrono::milliseconds;

// A pipe standing in for stderr; read after the writers are done (the text is small).
class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        CloseWriteEnd();
        ::close(fds_[0]);
    }
    int WriteEnd() const { return fds_[1]; }
    void CloseWriteEnd() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    std::string ReadAll() {
        CloseWriteEnd();
        std::string text;
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(fds_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
        return text;
    }

  private:
    int fds_[2] = {-1, -1};
};

TEST(CliProgress, TextCountsFilesAndFitsTheTerminal) {
    struct Case {
        size_t done;
        size_t total;
        std::string rows;
        size_t columns;
        std::string text;
    };
    const Case cases[] = {
        {0, 24, "", 80, "0/24 files done"},
        {0, 1, "", 80, ""},
        {0, 1, "a.png: reading, 10 rows done (5%)", 80, "a.png: reading, 10 rows done (5%)"},
        {3, 5, "b.bmp: writing", 80, "3/5 files done, b.bmp: writing"},
        // The last column stays free, so the line never wraps.
        {3, 5, "b.bmp: writing", 21, "3/5 files done, b.bm"},
        // Cut by characters, never inside one.
        {0, 1, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {7, 9, "x", 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressText(c.done, c.total, c.rows, c.columns), c.text) << c.rows << " " << c.columns;
    }
}

// Rows appear for a conversion that runs about a second, judged early by its pace; quick ones never.
TEST(CliProgress, RowsAreShownOnlyForSlowPictures) {
    struct Case {
        int beforePhase;
        int inPhase;
        int percent;
        bool shown;
    };
    const Case cases[] = {
        {0, 1000, 1, true},                           // a second has passed
        {600, 400, 100, true}, {0, 999, 100, false},  // done within the second
        {0, 100, 1, false},                           // too early to judge the pace
        {0, 600, 3, false},                           // too little done to judge
        {0, 600, 50, true},                           // half done after 0.6 s: 1.2 s in all
        {0, 600, 70, false},                          // 0.86 s in all
        {400, 150, 10, true},                         // the second phase alone will take 1.5 s
        {400, 150, 50, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WorthShowingRows(milliseconds(c.beforePhase), milliseconds(c.inPhase), c.percent), c.shown)
            << c.beforePhase << " + " << c.inPhase << " ms at " << c.percent << "%";
    }
}

// What the codecs report for a picture of `height` rows read in `readPasses` and written in
// `writePasses` passes, each from row 0 to the last, then the writer's closing 100%.
std::vector<int> WholePercentages(int readPasses, int writePasses, int height) {
    WholePicturePercent whole(writePasses);
    std::vector<int> seen;
    for (int pass = 0; pass < readPasses; ++pass) {
        for (int row = 0; row < height; ++row)
            seen.push_back(whole.Update(kProgressReading, ProgressPercent(row, height), row));
    }
    seen.push_back(whole.Update(kProgressReading, 100, height - 1));
    for (int pass = 0; pass < writePasses; ++pass) {
        for (int row = 0; row < height; ++row)
            seen.push_back(whole.Update(kProgressWriting, ProgressPercent(row, height), row));
    }
    seen.push_back(whole.Update(kProgressWriting, 100, height - 1));
    return seen;
}

// Adam7's seven passes each run from 0 to 100% in the codecs' reports; the line maps them into
// one percentage that only grows, reaching 100 at the end, with each pass weighted by its pixels.
TEST(CliProgress, WholePicturePercentNeverGoesBack) {
    const std::pair<int, int> cases[] = {{1, 1}, {1, 7}, {7, 7}, {7, 1}};
    for (const auto& [readPasses, writePasses] : cases) {
        const std::vector<int> seen = WholePercentages(readPasses, writePasses, 240);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << readPasses << " " << writePasses;
        EXPECT_EQ(seen.back(), 100);
        EXPECT_LE(seen.front(), 1);
    }
    // Reading ends at half way; the last (largest) pass of the writing starts at three quarters.
    const std::vector<int> adam7 = WholePercentages(1, 7, 64);
    EXPECT_EQ(adam7[64], 50);
    EXPECT_EQ(adam7[65 + 6 * 64], 75) << "passes 1-6 hold half of the pixels";
    EXPECT_EQ(adam7[65 + 7 * 64 - 1], 100);
}

TEST(CliProgress, TimeLeftAtThePaceOfTheFilesDone) {
    struct Case {
        size_t done;
        size_t total;
        int elapsedMs;
        std::string text;
    };
    const Case cases[] = {
        {0, 10, 5000, ""},
        {10, 10, 5000, ""},
        {1, 3, 4000, "about 8 s left"},
        {5, 10, 100, "about 1 s left"},
        {2, 62, 4000, "about 2 min left"},
        {1, 100, 3600000, "about 99 h 0 min left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeLeftText(c.done, c.total, milliseconds(c.elapsedMs)), c.text)
            << c.done << "/" << c.total;
    }
    EXPECT_EQ(ProgressText(1, 3, "", 80, "about 8 s left"), "1/3 files done, about 8 s left");
    EXPECT_EQ(ProgressText(0, 1, "a.png: writing, 60%", 80, "about 8 s left"), "a.png: writing, 60%");
}

// Several workers report at once: every failure line arrives whole on its own line, the count ends
// at the total, and the progress is wiped at the end.
TEST(CliProgress, LineIsSharedSafelyByWorkers) {
    constexpr int kWorkers = 4;
    constexpr int kFilesEach = 25;
    Pipe pipe;
    {
        ProgressLine line(pipe.WriteEnd(), true, kWorkers * kFilesEach, false);
        std::vector<std::jthread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&line, w] {
                for (int i = 0; i < kFilesEach; ++i) {
                    if (i % 5 == 0)
                        line.Print("velmora-convert: file" + std::to_string(w * 100 + i) + ": failed");
                    line.FileDone();
                }
            });
        }
    }
    const std::string text = pipe.ReadAll();
    size_t failures = 0;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string chunk = text.substr(start, end - start);
        // What the terminal keeps of the chunk is what follows its last carriage return.
        const std::string shown =
            chunk.substr(chunk.rfind('\r') == std::string::npos ? 0 : chunk.rfind('\r') + 1);
        EXPECT_TRUE(shown.starts_with("velmora-convert: file") && shown.ends_with(": failed")) << shown;
        ++failures;
    }
    EXPECT_EQ(failures, size_t{kWorkers * kFilesEach / 5});
    const std::string tail = text.substr(start);
    EXPECT_NE(tail.find("\r100/100 files done"), std::string::npos) << tail;
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail.back(), '\r');
    const size_t wipeStart = tail.rfind('\r', tail.size() - 2) + 1;
    EXPECT_EQ(tail.substr(wipeStart, tail.size() - 1 - wipeStart), std::string(18, ' '))
        << "the last line drawn is covered by spaces";
}

TEST(CliProgress, WithoutATerminalOnlyWholeLinesAreWritten) {
    Pipe pipe;
    {
        ProgressLine line(pipe.WriteEnd(), false, 3, true);
        EXPECT_FALSE(line.DrawsRows());
        line.FileDone();
        line.Print("velmora-convert: a.png: source file not found");
        line.SetRows("a.png: reading, 1 rows done (50%)");
        line.FileDone();
        RowWatch watch(line, "a.png");
        EXPECT_EQ(watch.Callback(), nullptr) << "no callback costs the codecs nothing";
    }
    EXPECT_EQ(pipe.ReadAll(), "velmora-convert: a.png: source file not found\n");
}

TEST(CliBatch, WorkersFollowJobsButNeverOutnumberFiles) {
    EXPECT_EQ(WorkerCount(0, 1000), CoreBudget());
    EXPECT_EQ(WorkerCount(0, 1), 1);
    EXPECT_EQ(WorkerCount(0, 0), 1);
    EXPECT_EQ(WorkerCount(3, 1000), 3);
    EXPECT_EQ(WorkerCount(64, 5), 5);
}

// With several files the status is that of the first failure in the order given, whatever order
// the workers finished in; an interrupt that left files unstarted gives 128 + the signal.
TEST(CliBatch, ExitStatusAndSummaryFollowTheResults) {
    struct Case {
        std::vector<int> results;
        int signal;
        int status;
        std::string summary;
    };
    const Case cases[] = {
        {{1, 1, 1}, 0, 0, "velmora-convert: 3 files: 3 converted, 0 failed"},
        {{1, -3, -1}, 0, 4, "velmora-convert: 3 files: 1 converted, 2 failed"},
        {{-1, 1, -3}, 0, 3, "velmora-convert: 3 files: 1 converted, 2 failed"},
        {{-4, -7}, 0, 5, "velmora-convert: 2 files: 0 converted, 2 failed"},
        {{-7}, 0, 6, "velmora-convert: 1 file: 0 converted, 1 failed"},
        {{0}, 0, 1, "velmora-convert: 1 file: 0 converted, 1 failed"},
        {{1, -3, kNotStarted}, 2, 130, "velmora-convert: 3 files: 1 converted, 1 failed, 1 not started"},
        {{1, kNotStarted}, 15, 143, "velmora-convert: 2 files: 1 converted, 0 failed, 1 not started"},
        {{1, 1}, 2, 0, "velmora-convert: 2 files: 2 converted, 0 failed"},
    };
    for (const Case& c : cases) {
        const BatchOutcome outcome = Tally(c.results);
        EXPECT_EQ(BatchExitStatus(outcome, c.signal), c.status) << c.summary;
        EXPECT_EQ(SummaryLine(outcome), c.summary);
    }
}

}  // namespace
}  // namespace velmora::cli
