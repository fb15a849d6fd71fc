#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "base/thread_budget.h"
#include "cli/conversion.h"
#include "cli/interrupt.h"
#include "convert/writer_table.h"

namespace velmora::cli {

namespace {

// Everything the workers share; each writes only its own files' slots in `results`.
struct SharedQueue {
    std::span<const ConvertOptions> conversions;
    const BatchSettings& settings;
    std::vector<int>& results;
    ProgressLine& line;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
};

void Work(SharedQueue& queue) {
    // The worker's core stays counted between its files, so a conversion is granted a helper only
    // while some core has no file to convert (never while the other workers are between files),
    // and a core freed at the end of the list goes to the conversions still running.
    const BusyThread busy;
    while (InterruptGuard::Requested() == 0 && !queue.stopped) {
        const size_t index = queue.next.fetch_add(1);
        if (index >= queue.conversions.size()) return;
        const ConvertOptions& conversion = queue.conversions[index];
        FileOutcome outcome;
        {
            RowWatch watch(queue.line, SourceName(conversion), WritingPasses(conversion.request));
            outcome = ConvertFile(conversion, queue.settings.rules, watch.Callback());
        }
        queue.results[index] = outcome.result;
        if (queue.settings.record && !queue.settings.record(conversion, outcome)) queue.stopped = true;
        if (!queue.settings.quiet) {
            for (const std::string& warning : outcome.warnings)
                queue.line.Print(WarningLine(conversion, warning));
        }
        if (outcome.result == 1) {
            if (queue.settings.verbose) queue.line.Print(VerboseLine(conversion, outcome));
        } else if (outcome.result != kSkipped || !queue.settings.quiet) {
            queue.line.Print(FailureLine(conversion, outcome.result, outcome.reason, outcome.reader));
        }
        queue.line.FileDone();
    }
}

}  // namespace

int WorkerCount(int requested, size_t files) {
    size_t workers = requested > 0 ? static_cast<size_t>(requested) : static_cast<size_t>(CoreBudget());
    workers = std::clamp<size_t>(workers, 1, std::max<size_t>(files, 1));
    return static_cast<int>(workers);
}

BatchOutcome Tally(std::vector<int> results) {
    BatchOutcome outcome;
    outcome.results = std::move(results);
    for (const int result : outcome.results) {
        if (result == 1) {
            ++outcome.converted;
        } else if (result == kSkipped) {
            ++outcome.skipped;
        } else if (result == kNotStarted) {
            ++outcome.notStarted;
        } else {
            ++outcome.failed;
        }
    }
    return outcome;
}

BatchOutcome RunBatch(std::span<const ConvertOptions> conversions, const BatchSettings& settings, int workers,
                      ProgressLine& line) {
    std::vector<int> results(conversions.size(), kNotStarted);
    SharedQueue queue{conversions, settings, results, line};
    {
        std::vector<std::jthread> helpers;
        for (int i = 1; i < workers; ++i) {
            try {
                helpers.emplace_back(Work, std::ref(queue));
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones running share the files
            }
        }
        Work(queue);
    }  // the helpers are joined here, before their results are read
    return Tally(std::move(results));
}

int BatchExitStatus(const BatchOutcome& outcome, int interruptSignal) {
    if (interruptSignal != 0 && outcome.notStarted > 0) return 128 + interruptSignal;
    for (const int result : outcome.results) {
        if (result != kNotStarted && ExitStatusFor(result) != 0) return ExitStatusFor(result);
    }
    return 0;
}

std::string SummaryLine(const BatchOutcome& outcome) {
    std::string line =
        "velmora-convert: " + std::to_string(outcome.results.size()) +
        (outcome.results.size() == 1 ? " file: " : " files: ") + std::to_string(outcome.converted) +
        " converted, " +
        (outcome.skipped > 0 ? std::to_string(outcome.skipped) + " skipped, " : std::string()) +
        std::to_string(outcome.failed) + " failed";
    if (outcome.notStarted > 0) line += ", " + std::to_string(outcome.notStarted) + " not started";
    return line;
}

}  // namespace velmora::cli
