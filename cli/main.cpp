// velmora-convert: one picture converted by the library's commands, for scripts and terminals.
#include <cstdio>
#include <span>

#include "cli/conversion.h"
#include "cli/options.h"

int main(int argc, char** argv) {
    using namespace velmora::cli;
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    switch (parsed.kind) {
        case ParsedCommandLine::Kind::Help:
            std::printf("%s\n\n%s", kUsageLine, kHelpText);
            return 0;
        case ParsedCommandLine::Kind::UsageError:
            std::fprintf(stderr, "velmora-convert: %s\n%s\n", parsed.error.c_str(), kUsageLine);
            return kExitUsage;
        case ParsedCommandLine::Kind::Convert:
            break;
    }
    const int result = RunConversion(parsed.options);
    if (result != 1) std::fprintf(stderr, "%s\n", FailureLine(parsed.options, result).c_str());
    return ExitStatusFor(result);
}
