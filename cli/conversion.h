#pragma once

#include <string>

#include "cli/options.h"

namespace velmora::cli {

// Runs the conversion through the library's command table and returns the command's result code
// (1, -1, -3, -4 or -7).
int RunConversion(const ConvertOptions& options);

// The process exit status for a result code: 0 only for 1; see the help text for the rest.
int ExitStatusFor(int result);
constexpr int kExitUsage = 2;

// The one stderr line for a failed result: the file concerned and the reason in words.
std::string FailureLine(const ConvertOptions& options, int result);

}  // namespace velmora::cli
