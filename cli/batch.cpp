#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "cli/conversion.h"
#include "cli/interrupt.h"

namespace velmora::cli {

namespace {

// Everything the workers share; each writes only its own files' slots in `results`.
struct SharedQueue {
    std::span<const ConvertOptions> conversions;
    std::vector<int>& results;
    ProgressLine& line;
    std::atomic<size_t> next{0};
};

void Work(SharedQueue& queue) {
    while (InterruptGuard::Requested() == 0) {
        const size_t index = queue.next.fetch_add(1);
        if (index >= queue.conversions.size()) return;
        const ConvertOptions& conversion = queue.conversions[index];
        ConversionReport report;
        {
            const RowWatch watch(queue.line, conversion.source);
            RunConversion(conversion, watch.Callback(), &report);
        }
        const int result = report.code;
        queue.results[index] = result;
        if (result != 1) queue.line.Print(FailureLine(conversion, report));
        queue.line.FileDone();
    }
}

}  // namespace

int WorkerCount(int requested, size_t files) {
    size_t workers = requested > 0 ? static_cast<size_t>(requested) : std::thread::hardware_concurrency();
    workers = std::clamp<size_t>(workers, 1, std::max<size_t>(files, 1));
    return static_cast<int>(workers);
}

BatchOutcome Tally(std::vector<int> results) {
    BatchOutcome outcome;
    outcome.results = std::move(results);
    for (const int result : outcome.results) {
        if (result == 1) {
            ++outcome.converted;
        } else if (result == kNotStarted) {
            ++outcome.notStarted;
        } else {
            ++outcome.failed;
        }
    }
    return outcome;
}

BatchOutcome RunBatch(std::span<const ConvertOptions> conversions, int workers, ProgressLine& line) {
    std::vector<int> results(conversions.size(), kNotStarted);
    SharedQueue queue{conversions, results, line};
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
        if (result != 1 && result != kNotStarted) return ExitStatusFor(result);
    }
    return 0;
}

std::string SummaryLine(const BatchOutcome& outcome) {
    std::string line = "velmora-convert: " + std::to_string(outcome.results.size()) +
                       (outcome.results.size() == 1 ? " file: " : " files: ") +
                       std::to_string(outcome.converted) + " converted, " + std::to_string(outcome.failed) +
                       " failed";
    if (outcome.notStarted > 0) line += ", " + std::to_string(outcome.notStarted) + " not started";
    return line;
}

}  // namespace velmora::cli
