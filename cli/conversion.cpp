/*
 * Takes one file from its options to a result code, and turns that code into an exit status and a
 * line of text. ConvertFile settles refusals and skips itself, runs the library on paths it may
 * have replaced, then refines the library's code by the report's status. The message functions
 * work from the user's options and the finished FileOutcome, so they need the options as given and
 * not the replaced paths.
 */
#include "cli/conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/quoted_name.h"
#include "cli/standard_streams.h"
#include "cli/target_times.h"
#include "convert/conversion_request.h"
#include "velmora/velmora.h"

namespace velmora::cli {

// Source, target and progress are overwritten in a copy of the request, whatever it held before.
// The path pointers borrow from options, which has to stay unchanged until Convert returns.
int RunConversion(const ConvertOptions& options, ProgressSink progress, ConversionReport* report) {
    ConversionRequest request = options.request;
    request.source = options.source.c_str();
    request.target = options.target.c_str();
    request.progress = progress;
    return Convert(request, report);
}

// The steps run from cheapest refusal to costliest work, and each early return leaves `took` at
// zero. Only a result of 1 leads to measuring, publishing and copying the time.
FileOutcome ConvertFile(const ConvertOptions& options, const TargetRules& rules, ProgressSink progress) {
    FileOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    // Settled before the disk is touched, so a refused duplicate neither creates a folder nor
    // consumes standard input.
    if (!options.sameTargetAs.empty()) {
        outcome.result = kSameTarget;
        return outcome;
    }
    // This has to come before the pending file, which is made beside the target. A folder that
    // exists already is no error, so several files of a batch can ask for the same one.
    if (options.makeTargetFolder) {
        // mkdir -p's modes: what the umask leaves of rwx for all.
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(options.target).parent_path();
        std::filesystem::create_directories(folder, error);
        if (error) {
            outcome.result = VELMORA_WRITE_FAILED;
            outcome.reason =
                "cannot create the folder " + QuotedName(folder.string()) + ": " + error.message();
            return outcome;
        }
    }
    // Paths are replaced in this copy only; options keeps the names the user gave. The spooled
    // input and the pending target live at function scope because the paths in run refer to them
    // until the conversion and the publishing are over.
    ConvertOptions run = options;
    SpooledInput input;
    PendingTarget pending;
    const bool fromStream = options.source == kStandardStream;
    const bool toStream = options.target == kStandardStream;
    if (fromStream) {
        // Spooling happens before the target is looked at, so a file skipped under -n has already
        // had its input read. The two failures stay apart: a read error exits with 3, an unusable
        // temporary folder with 9.
        switch (input.Fill(STDIN_FILENO, outcome.reason)) {
            case SpooledInput::Result::Done:
                break;
            case SpooledInput::Result::ReadFailed:
                outcome.result = kStreamReadFailed;
                return outcome;
            case SpooledInput::Result::TempFolderFailed:
                outcome.result = kTempFolderFailed;
                return outcome;
        }
        run.source = input.Path();
    }
    // The library writes "/dev/stdout" into the descriptor itself, once the picture is complete.
    if (toStream) run.target = "/dev/stdout";
    // Under -n the picture is made in a file of its own beside the target and only then put
    // under its name, in a step that fails if the name appeared meanwhile.
    bool publish = false;
    struct stat targetInfo {};
    if (!toStream && ::lstat(run.target.c_str(), &targetInfo) == 0) {
        // A link counts as there: -n leaves whatever the name stands for alone.
        if (rules.noClobber) {
            outcome.result = kSkipped;
            return outcome;
        }
        // Standard input is exempt from the age test, so with it as the source an existing target
        // is replaced.
        if (rules.onlyOlder && !fromStream && !TargetIsOlder(run.source, run.target)) {
            outcome.result = kSkipped;
            // The reason tells this skip from the one under -n, which leaves it empty; FailureLine
            // picks its wording by that.
            outcome.reason = "exists and is not older than its source, skipped (--overwrite older)";
            return outcome;
        }
        struct stat sourceInfo {};
        // Device and inode are compared instead of paths, so "a.png" and "./a.png", a hard link or
        // a symbolic link to the source all match. The second stat follows the link that lstat
        // described, and a dangling link fails it and so is not the source.
        if (!rules.force && !fromStream && ::stat(run.source.c_str(), &sourceInfo) == 0 &&
            ::stat(run.target.c_str(), &targetInfo) == 0 && sourceInfo.st_dev == targetInfo.st_dev &&
            sourceInfo.st_ino == targetInfo.st_ino) {
            outcome.result = kTargetIsSource;
            return outcome;
        }
    } else if (!toStream && rules.noClobber) {
        if (!pending.Create(run.target, outcome.reason)) {
            outcome.result = VELMORA_WRITE_FAILED;
            return outcome;
        }
        run.target = pending.Path();
        publish = true;
    }
    ConversionReport report;
    outcome.result = RunConversion(run, progress, &report);
    outcome.reader = report.reader;
    outcome.reason = report.status.Message();
    outcome.warnings = report.warnings;
    // The status overrides the library's code for these causes. It holds one value, so at most one
    // of the four rules applies: VELMORA_NO_READER with an Io status becomes kSourceUnreadable and
    // exits with 3 instead of 4, while VELMORA_WRITE_FAILED with Io stays and exits with 5.
    if (outcome.result != 1 && report.status.Code() == StatusCode::TimedOut) outcome.result = kTimedOut;
    if (outcome.result != 1 && report.status.Code() == StatusCode::OverLimit) outcome.result = kOverLimit;
    // The library's code tells read from write; the status tells whose fault it was: a full or
    // unusable temporary folder is neither a damaged source nor a bad target.
    if (outcome.result != 1 && report.status.Code() == StatusCode::TempFolder) {
        outcome.result = kTempFolderFailed;
    } else if (outcome.result == VELMORA_NO_READER && report.status.Code() == StatusCode::Io) {
        outcome.result = kSourceUnreadable;
    }
    if (outcome.result == 1) {
        struct stat written {};
        // Measured before publishing, while run.target is still the path the library wrote to.
        if (!toStream && ::stat(run.target.c_str(), &written) == 0)
            outcome.targetBytes = static_cast<uint64_t>(written.st_size);
        if (publish) {
            const PendingTarget::Publish published = pending.PublishIfAbsent(outcome.reason);
            // A name that appeared during the conversion turns a success into a skip, which also
            // bypasses the time step below.
            if (published == PendingTarget::Publish::Exists) outcome.result = kSkipped;
            if (published == PendingTarget::Publish::Failed) outcome.result = VELMORA_WRITE_FAILED;
        }
        // The result is tested again because publishing may have changed it. The paths come from
        // options, since the picture now stands under its final name. A failure here only adds a
        // warning; the file still counts as converted.
        if (outcome.result == 1 && rules.keepMtime && !fromStream && !toStream) {
            if (std::string failed = KeepModificationTime(options.source, options.target); !failed.empty())
                outcome.warnings.push_back(std::move(failed));
        }
    }
    outcome.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return outcome;
}

// A result code must not be used as an exit status directly: kSkipped is 2, which as a status
// means a usage error, but maps to 0 here. Codes without a case, kNotStarted among them, give 1.
int ExitStatusFor(int result) {
    switch (result) {
        case VELMORA_OK:
        case kSkipped:
            return 0;
        case VELMORA_SOURCE_MISSING:
        case kSourceUnreadable:
        case kStreamReadFailed:
            return 3;
        case VELMORA_NO_READER:
            return 4;
        case VELMORA_WRITE_FAILED:
            return 5;
        case VELMORA_BAD_ARGUMENTS:
            return 6;
        case kTargetIsSource:
        case kSameTarget:
            return 7;
        case kTimedOut:
        case kOverLimit:
            return 8;
        case kTempFolderFailed:
            return 9;
        default:
            return 1;
    }
}

std::string SourceName(const ConvertOptions& options) {
    return options.source == kStandardStream ? "standard input" : QuotedName(options.source);
}

std::string TargetName(const ConvertOptions& options) {
    return options.target == kStandardStream ? "standard output" : QuotedName(options.target);
}

// Meant for results other than 1, which would fall to the default and read as unexpected. Skips
// are worded here too, though they exit with 0.
std::string FailureLine(const ConvertOptions& options, int result, const std::string& reason,
                        const std::string& reader) {
    const std::string prefix = "velmora-convert: ";
    // The summary first (scripts match it), then the library's reason when it gave one.
    const auto line = [&](const std::string& file, const std::string& summary, const std::string& otherwise) {
        if (reason.empty()) return prefix + file + ": " + summary + otherwise;
        // Keeps the summary from appearing twice: for "cannot write the target", a reason of
        // "cannot write the target: disk full" is printed as it is, while "disk full" alone is put
        // after the summary. `otherwise` is used only when there is no reason.
        if (reason.starts_with(summary)) return prefix + file + ": " + reason;
        return prefix + file + ": " + summary + ": " + reason;
    };
    switch (result) {
        case VELMORA_SOURCE_MISSING:
            return prefix + SourceName(options) + ": source file not found";
        case VELMORA_NO_READER:
            // A reader that took the file and then failed found it damaged, not unknown.
            if (!reader.empty())
                return line(SourceName(options), "cannot decode this " + reader + " picture", "");
            return line(SourceName(options), "no reader takes this file",
                        " (unknown format or damaged picture)");
        case VELMORA_WRITE_FAILED:
            return line(TargetName(options), "cannot write the target", "");
        case VELMORA_BAD_ARGUMENTS:
            return prefix + SourceName(options) +
                   ": bad arguments (quality must be 1..100, smoothing 0..100)";
        case kSkipped:
            if (!reason.empty()) return prefix + TargetName(options) + ": " + reason;
            return prefix + TargetName(options) + ": exists, skipped (-n)";
        case kTargetIsSource:
            return prefix + SourceName(options) +
                   ": refused: the target is the source itself (--force replaces it)";
        case kSameTarget:
            return prefix + SourceName(options) + ": refused: " + TargetName(options) +
                   " is already the target of " + QuotedName(options.sameTargetAs);
        case kTimedOut:
            return prefix + SourceName(options) + ": " + reason + " (--timeout)";
        case kOverLimit:
            return prefix + SourceName(options) + ": refused: " + reason;
        case kSourceUnreadable:
            // The reason says it already: "cannot open the source: Permission denied".
            return prefix + SourceName(options) + ": " + (reason.empty() ? "cannot read the source" : reason);
        case kTempFolderFailed:
            return line(SourceName(options),
                        "cannot use the temporary folder " + QuotedName(TemporaryFolder()), "");
        // Only a source of '-' can end this way, so the name is fixed.
        case kStreamReadFailed:
            return prefix + "standard input: " + reason;
        default:
            return prefix + SourceName(options) + ": unexpected result " + std::to_string(result);
    }
}

std::string WarningLine(const ConvertOptions& options, const std::string& warning) {
    return "velmora-convert: " + SourceName(options) + ": warning: " + warning;
}

// Milliseconds become seconds with two decimals, so 1234 ms prints as "1.23 s". It suits converted
// files only, as a skipped one may have no reader, size or time.
std::string VerboseLine(const ConvertOptions& options, const FileOutcome& outcome) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(outcome.took.count()) / 1000.0);
    // A picture sent to standard output has no file to measure.
    const std::string size =
        options.target == kStandardStream ? std::string() : std::to_string(outcome.targetBytes) + " bytes, ";
    return "velmora-convert: " + SourceName(options) + " (" + outcome.reader + ") -> " + TargetName(options) +
           ", " + size + seconds;
}

}  // namespace velmora::cli
