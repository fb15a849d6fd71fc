// velmora-convert: pictures converted by the library's commands, for scripts and terminals.
#include <unistd.h>

#include <cstdio>
#include <span>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/progress_line.h"

int main(int argc, char** argv) {
    using namespace velmora::cli;
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    switch (parsed.kind) {
        case ParsedCommandLine::Kind::Help:
            std::printf("%s\n\n%s", kUsageLine, kHelpText);
            return 0;
        case ParsedCommandLine::Kind::Version:
            std::printf("velmora-convert %s\n", VELMORA_VERSION);
            return 0;
        case ParsedCommandLine::Kind::UsageError:
            std::fprintf(stderr, "velmora-convert: %s\n%s\n", parsed.error.c_str(), kUsageLine);
            return kExitUsage;
        case ParsedCommandLine::Kind::Convert:
            break;
    }

    const InterruptGuard interrupt;
    const size_t files = parsed.conversions.size();
    const int workers = WorkerCount(parsed.jobs, files);
    // Progress is for a person watching: never into a file or a pipe.
    const bool draw = !parsed.quiet && ::isatty(STDERR_FILENO) == 1;
    // Rows of several pictures at once would fight over one line; then only files are counted.
    const bool rows = files == 1 || workers == 1;
    BatchOutcome outcome;
    {
        ProgressLine line(STDERR_FILENO, draw, files, rows);
        outcome = RunBatch(parsed.conversions, workers, line);
    }  // the progress line is wiped before the summary takes its place
    if (files > 1 && !parsed.quiet) std::fprintf(stderr, "%s\n", SummaryLine(outcome).c_str());
    return BatchExitStatus(outcome, InterruptGuard::Requested());
}
