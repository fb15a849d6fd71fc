#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace velmora::cli {

// A count with an optional K, M or G (any case): powers of `unit`, 1024 for bytes and 1000 for
// pixels. nullopt for anything else, 0, or a value past 64 bits.
std::optional<uint64_t> ParseSizeSuffixed(std::string_view text, uint64_t unit);

// Whether `name` is one of the per-file limit options: --max-pixels, --max-memory, --timeout and
// --fail-on, each taking a value.
bool IsLimitOption(std::string_view name);

// Sets the limit option `name` to `value` in `settings`; the usage error in words, or empty.
std::string ApplyLimitOption(std::string_view name, std::string_view value, ConvertOptions& settings);

// The usage error of settings that contradict each other, or empty.
std::string CheckLimitSettings(const ConvertOptions& settings);

}  // namespace velmora::cli
