#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "cli/conversion.h"
#include "cli/options.h"
#include "cli/progress_line.h"

namespace velmora::cli {

// The result slot of a file that was never started; no command stores it.
constexpr int kNotStarted = std::numeric_limits<int>::min();

// What became of a run over the files; results are in the order the files were given.
struct BatchOutcome {
    std::vector<int> results;  // each file's result code, or kNotStarted
    size_t converted = 0;
    size_t skipped = 0;  // -n found the target there
    size_t failed = 0;
    size_t notStarted = 0;  // left over after an interrupt
};

// Counts the results, in the order the files were given.
BatchOutcome Tally(std::vector<int> results);

// The workers to start: the -j value, or one per core when it was not given, never more than the
// files (at least one).
int WorkerCount(int requested, size_t files);

// What every file of the run shares besides its conversion settings.
struct BatchSettings {
    TargetRules rules;
    bool quiet = false;    // no line for a skipped file
    bool verbose = false;  // a line for each file converted
    // Told each file that ended, on its worker's thread; false stops the batch from starting more.
    std::function<bool(const ConvertOptions&, const FileOutcome&)> record;
};

// Converts every file with up to `workers` threads taking the next file from a shared counter, and
// stops starting files once InterruptGuard::Requested(). Each failure goes to `line` as one line.
// The commands keep all their state per call; libtiff's global handlers are set before any
// worker starts, so the threads share nothing but the temporary folder.
BatchOutcome RunBatch(std::span<const ConvertOptions> conversions, const BatchSettings& settings, int workers,
                      ProgressLine& line);

// The process exit status: 128 + the signal when an interrupt left files unstarted; else 0 when
// every file was converted or skipped, or the status of the first file, in the order given, that failed.
int BatchExitStatus(const BatchOutcome& outcome, int interruptSignal);

// "velmora-convert: 24 files: 22 converted, 2 failed" (and how many were skipped or never started).
std::string SummaryLine(const BatchOutcome& outcome);

}  // namespace velmora::cli
