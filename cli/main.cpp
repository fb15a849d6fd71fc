// velmora-convert: pictures converted by the library's commands, for scripts and terminals.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/standard_descriptors.h"
#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/folder_walk.h"
#include "cli/huge_pages.h"
#include "cli/interrupt.h"
#include "cli/journal_run.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "cli/quoted_name.h"
#include "cli/shard.h"
#include "convert/writer_table.h"

namespace {

using namespace velmora::cli;

// The names in a --files-from list: one per line, or each ended by NUL with -0. Empty lines are
// skipped (a final newline, blank lines). False, with `error` saying why, when the list cannot be
// read or is not a list of names: a name longer than any path can be (a file of zeros, a stream
// with no separator), an empty name in a NUL list (find -print0 never writes one; /dev/zero is all
// of them), or more names than memory holds.
bool ReadNameList(const std::string& list, bool nulSeparated, std::vector<std::string>& names,
                  std::string& error) {
    const bool fromStandardInput = list == kStandardStream;
    FILE* stream = fromStandardInput ? stdin : std::fopen(list.c_str(), "rb");
    if (stream == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const char separator = nulSeparated ? '\0' : '\n';
    std::string name;
    int c;
    try {
        while (error.empty() && (c = std::getc(stream)) != EOF) {
            if (static_cast<char>(c) != separator) {
                // PATH_MAX counts the final NUL.
                if (name.size() + 1 >= PATH_MAX) {
                    error = "a name is longer than " + std::to_string(PATH_MAX - 1) +
                            " bytes, the longest path there can be";
                } else {
                    name += static_cast<char>(c);
                }
            } else if (!name.empty()) {
                names.push_back(std::move(name));
                name.clear();
            } else if (nulSeparated) {
                error = "an empty name (two NUL bytes in a row): not a list of file names";
            }
        }
        if (error.empty() && !name.empty()) names.push_back(std::move(name));
    } catch (const std::bad_alloc&) {
        error = "too many names to hold in memory";
    }
    if (error.empty() && std::ferror(stream) != 0) error = std::strerror(errno);
    if (!fromStandardInput) std::fclose(stream);
    return error.empty();
}

// Under -r: moves the names that are folders from `names` to the folders to walk.
void TakeFolders(std::vector<std::string>& names, std::vector<std::string>& folders) {
    std::erase_if(names, [&](const std::string& name) {
        std::error_code error;
        if (!std::filesystem::is_directory(name, error)) return false;
        folders.push_back(name);
        return true;
    });
}

// Walks each folder of a -r batch and plans the pictures found, each target at its place in the
// tree below -d. A folder that cannot be read is reported here and the rest goes on; `unreadable`
// then says so for the exit status. Returns the usage error, or empty.
std::string PlanFolderSources(ParsedCommandLine& parsed, bool& unreadable) {
    // The targets of an earlier run into a -d inside the tree are not sources.
    std::vector<FileIdentity> skip;
    struct stat info {};
    if (!parsed.rules.outputDir.empty() && ::stat(parsed.rules.outputDir.c_str(), &info) == 0)
        skip.push_back({info.st_dev, info.st_ino});
    for (const std::string& folder : parsed.folders) {
        FolderWalk walk = WalkFolder(folder, parsed.folderRules.followLinks, skip);
        for (const WalkProblem& problem : walk.problems) {
            std::fprintf(stderr, "velmora-convert: %s: %s\n", QuotedName(problem.folder).c_str(),
                         problem.reason.c_str());
            if (problem.unreadable) unreadable = true;
        }
        if (walk.pictures.empty() && walk.problems.empty() && !parsed.quiet) {
            std::fprintf(stderr, "velmora-convert: %s: no file in the folder has a picture's extension\n",
                         QuotedName(folder).c_str());
        }
        std::vector<std::string> sources;
        std::vector<std::string> subfolders;
        for (FoundPicture& picture : walk.pictures) {
            sources.push_back(std::move(picture.path));
            subfolders.push_back(std::move(picture.subfolder));
        }
        if (std::string error = PlanConversions(parsed, std::move(sources), subfolders); !error.empty())
            return error;
    }
    return {};
}

int UsageError(const std::string& error) {
    std::fprintf(stderr, "velmora-convert: %s\n%s\n", error.c_str(), kUsageLine);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing may open a file before this: it could take a standard descriptor's number.
    if (!velmora::OpenClosedStandardDescriptors()) return 1;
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
    if (velmora::WriterFormatOf(parsed.settings.request.kind).hugeWorkingBuffers)
        velmora::StartAgainWithHugePages(argv);
    if (parsed.control.report) return ReportJournal(*parsed.control.journal);
    if (parsed.filesFrom) {
        std::vector<std::string> names;
        std::string listError;
        if (!ReadNameList(*parsed.filesFrom, parsed.nulSeparated, names, listError)) {
            const std::string list =
                *parsed.filesFrom == kStandardStream ? "standard input" : QuotedName(*parsed.filesFrom);
            std::fprintf(stderr, "velmora-convert: %s: cannot read the list of files: %s\n", list.c_str(),
                         listError.c_str());
            return 3;
        }
        if (parsed.folderRules.recursive) TakeFolders(names, parsed.folders);
        if (const std::string error = PlanConversions(parsed, std::move(names)); !error.empty())
            return UsageError(error);
    }
    bool unreadableFolder = false;
    if (const std::string error = PlanFolderSources(parsed, unreadableFolder); !error.empty())
        return UsageError(error);
    // An empty list or folder converts nothing, as xargs -r runs nothing: not an error for a
    // pipeline. A folder that could not be read is.
    if (parsed.conversions.empty()) return unreadableFolder ? 3 : 0;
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
                         QuotedName(parsed.rules.outputDir).c_str(), error.message().c_str());
            return 5;
        }
    }

    if (parsed.control.shard) KeepShard(parsed.conversions, *parsed.control.shard, parsed.folders);
    JournalRun journal;
    if (const std::optional<int> status = journal.Start(parsed.control, parsed.conversions, parsed.quiet))
        return *status;
    if (parsed.conversions.empty()) return unreadableFolder ? 3 : 0;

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
    const int status = journal.Finish(BatchExitStatus(outcome, InterruptGuard::Requested()));
    // A folder left unread lost its pictures as surely as a source that cannot be read.
    return status == 0 && unreadableFolder ? 3 : status;
}
