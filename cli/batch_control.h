#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/shard.h"

namespace velmora::cli {

// How a long batch keeps its record: options beside the conversion settings.
struct BatchControl {
    std::optional<std::string> journal;  // --journal FILE: one JSON line per file ended
    bool resume = false;                 // --resume: skip what the journal says is done
    bool report = false;                 // --report: summarise the journal, convert nothing
    std::optional<Shard> shard;          // --shard K/N: convert only this part of the sources
};

// Whether `name` is one of the options BatchControl holds, and whether it takes a value.
bool IsBatchControlOption(std::string_view name);
bool BatchControlTakesValue(std::string_view name);
// Sets the option; the usage error in words, or empty.
std::string ApplyBatchControlOption(std::string_view name, std::string_view value, BatchControl& control);

}  // namespace velmora::cli
