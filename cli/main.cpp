// velmora-convert: pictures converted by the library's commands, for scripts and terminals.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/interrupt.h"
#include "cli/journal_run.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "cli/shard.h"

namespace {

using namespace velmora::cli;

// The names in a --files-from list: one per line, or each ended by NUL with -0. Empty names are
// skipped (a final newline, blank lines). False, with errno, when the list cannot be read.
bool ReadNameList(const std::string& list, bool nulSeparated, std::vector<std::string>& names) {
    const bool fromStandardInput = list == kStandardStream;
    FILE* stream = fromStandardInput ? stdin : std::fopen(list.c_str(), "rb");
    if (stream == nullptr) return false;
    const char separator = nulSeparated ? '\0' : '\n';
    std::string name;
    int c;
    while ((c = std::getc(stream)) != EOF) {
        if (static_cast<char>(c) == separator) {
            if (!name.empty()) names.push_back(std::move(name));
            name.clear();
        } else {
            name += static_cast<char>(c);
        }
    }
    if (!name.empty()) names.push_back(std::move(name));
    const bool failed = std::ferror(stream) != 0;
    const int error = errno;
    if (!fromStandardInput) std::fclose(stream);
    errno = error;
    return !failed;
}

int UsageError(const std::string& error) {
    std::fprintf(stderr, "velmora-convert: %s\n%s\n", error.c_str(), kUsageLine);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    ParsedCommandLine parsed = ParseCommandLine(arguments);
    switch (parsed.kind) {
        case ParsedCommandLine::Kind::Help:
            std::printf("%s\n\n%s", kUsageLine, kHelpText);
            return 0;
        case ParsedCommandLine::Kind::Version:
            std::printf("velmora-convert %s\n", VELMORA_VERSION);
            return 0;
        case ParsedCommandLine::Kind::UsageError:
            return UsageError(parsed.error);
        case ParsedCommandLine::Kind::Convert:
            break;
    }
    if (parsed.control.report) return ReportJournal(*parsed.control.journal);
    if (parsed.filesFrom) {
        std::vector<std::string> names;
        if (!ReadNameList(*parsed.filesFrom, parsed.nulSeparated, names)) {
            const std::string list =
                *parsed.filesFrom == kStandardStream ? "standard input" : *parsed.filesFrom;
            std::fprintf(stderr, "velmora-convert: %s: cannot read the list of files: %s\n", list.c_str(),
                         std::strerror(errno));
            return 3;
        }
        if (const std::string error = PlanConversions(parsed, std::move(names)); !error.empty())
            return UsageError(error);
        // An empty list converts nothing, as xargs -r runs nothing: not an error for a pipeline.
        if (parsed.conversions.empty()) return 0;
    }
    // A picture on a terminal is only noise, and likely a forgotten redirection.
    if (parsed.rules.target == kStandardStream && !parsed.rules.force && ::isatty(STDOUT_FILENO) == 1) {
        return UsageError(
            "standard output is a terminal; redirect it, or give --force to write the picture there");
    }
    if (!parsed.rules.outputDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parsed.rules.outputDir, error);
        if (error) {
            std::fprintf(stderr, "velmora-convert: %s: cannot create the folder: %s\n",
                         parsed.rules.outputDir.c_str(), error.message().c_str());
            return 5;
        }
    }

    if (parsed.control.shard) KeepShard(parsed.conversions, *parsed.control.shard);
    JournalRun journal;
    if (const std::optional<int> status = journal.Start(parsed.control, parsed.conversions, parsed.quiet))
        return *status;
    if (parsed.conversions.empty()) return 0;

    const InterruptGuard interrupt;
    const size_t files = parsed.conversions.size();
    const int workers = WorkerCount(parsed.jobs, files);
    // Progress is for a person watching: never into a file or a pipe.
    const bool draw = !parsed.quiet && ::isatty(STDERR_FILENO) == 1;
    // Rows of several pictures at once would fight over one line; then only files are counted.
    const bool rows = files == 1 || workers == 1;
    BatchSettings settings;
    settings.rules = parsed.rules;
    settings.quiet = parsed.quiet;
    settings.verbose = parsed.verbose;
    if (journal.Active()) {
        settings.record = [&journal](const ConvertOptions& conversion, const FileOutcome& outcome) {
            return journal.Record(conversion, outcome);
        };
    }
    BatchOutcome outcome;
    {
        ProgressLine line(STDERR_FILENO, draw, files, rows);
        outcome = RunBatch(parsed.conversions, settings, workers, line);
    }  // the progress line is wiped before the summary takes its place
    if (files > 1 && !parsed.quiet) std::fprintf(stderr, "%s\n", SummaryLine(outcome).c_str());
    return journal.Finish(BatchExitStatus(outcome, InterruptGuard::Requested()));
}
