#pragma once

#include <string>

#include "base/progress.h"
#include "cli/options.h"
#include "convert/conversion_request.h"

namespace velmora::cli {

// Runs the conversion through the library's Convert (the frame behind the four commands) and
// returns its result code (1, -1, -3, -4 or -7); `report`, when given, receives why it failed.
// progress may be null; it is called on this thread only.
int RunConversion(const ConvertOptions& options, ProgressFn progress = nullptr,
                  ConversionReport* report = nullptr);

// The process exit status for a result code: 0 only for 1; see the help text for the rest.
int ExitStatusFor(int result);
constexpr int kExitUsage = 2;

// The one stderr line for a failed conversion: the file concerned and the reason in words.
std::string FailureLine(const ConvertOptions& options, const ConversionReport& report);

}  // namespace velmora::cli
