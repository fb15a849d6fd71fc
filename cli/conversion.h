#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"
#include "cli/options.h"
#include "convert/conversion_request.h"

namespace velmora::cli {

// Outcomes the command line settles itself, beside the library's result codes (1, -1, -3, -4,
// -7), none of which they share.
constexpr int kSkipped = 2;              // -n: the target exists and was left alone
constexpr int kTargetIsSource = -100;    // the target is the source itself, without --force
constexpr int kSameTarget = -101;        // an earlier SOURCE has the same target
constexpr int kStreamReadFailed = -102;  // standard input could not be read
constexpr int kTimedOut = -104;          // --timeout stopped the conversion
constexpr int kOverLimit = -105;         // --max-pixels, --max-memory or --fail-on warning refused it
constexpr int kTempFolderFailed = -106;  // the temporary folder gave no room (full, missing, read-only)
constexpr int kSourceUnreadable = -107;  // the source is there but cannot be opened or read

// What became of one file; `reason` is set for the outcomes that have more to say than the code.
struct FileOutcome {
    int result = 0;
    std::string reason;
    std::string reader;  // the reader that took the source
    // Not fatal: what a reader dropped, repaired or (with --salvage) could not decode.
    std::vector<std::string> warnings;
    uint64_t targetBytes = 0;
    std::chrono::milliseconds took{0};
};

// Runs the conversion through the library's entry that takes every writer setting (with the
// defaults it writes what the command for the format writes) and returns its result code (1, -1,
// -3, -4 or -7). progress may be null; it is called on this thread only. The report, when given,
// says which reader took the source and why a conversion failed.
int RunConversion(const ConvertOptions& options, ProgressSink progress = nullptr,
                  ConversionReport* report = nullptr);

// One file as the command line asks: a target that exists is skipped under -n and refused when it
// is the source itself (unless --force); '-' as the source is read from standard input (through an
// unnamed temporary file) and as the target written to standard output once complete.
FileOutcome ConvertFile(const ConvertOptions& options, const TargetRules& rules, ProgressSink progress);

// The process exit status for a result code: 0 only for 1 and skips; see the help text for the rest.
int ExitStatusFor(int result);
constexpr int kExitUsage = 2;

// The one stderr line for a failed result: the file concerned and the reason in words.
// `reader` is the reader that took the source, when one did and then failed decoding it.
std::string FailureLine(const ConvertOptions& options, int result, const std::string& reason = {},
                        const std::string& reader = {});
// One stderr line for something the conversion dropped or repaired but did not fail on.
std::string WarningLine(const ConvertOptions& options, const std::string& warning);
// The -v line of a file done: source, reader, target, size and time.
std::string VerboseLine(const ConvertOptions& options, const FileOutcome& outcome);
// How a file is named in messages: "standard input" / "standard output" for '-'.
std::string SourceName(const ConvertOptions& options);
std::string TargetName(const ConvertOptions& options);

}  // namespace velmora::cli
