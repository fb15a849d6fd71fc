#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

struct ConvertOptions;

// --shard K/N: the K-th (from 0) of N parts of the sources.
struct Shard {
    uint64_t index = 0;
    uint64_t count = 1;
};

// "K/N" with 0 <= K < N, both whole numbers; nullopt for anything else.
std::optional<Shard> ParseShard(std::string_view text);

// The part a source falls in: a hash of its path relative to `root`, the folder all sources of
// the batch share. Every machine given the same list computes the same parts, also where the
// list's folder is mounted elsewhere.
uint64_t ShardOf(std::string_view relativePath, uint64_t count);

// The deepest folder that holds every source and every one of `folders` (the folders walked
// under -r, which count themselves), made absolute, lexically; "/" at most. A tree's root is so
// the folder given, whichever of its subfolders hold pictures today.
std::string CommonRoot(const std::vector<ConvertOptions>& conversions,
                       const std::vector<std::string>& folders = {});

// Keeps only the conversions whose source falls in `shard`.
void KeepShard(std::vector<ConvertOptions>& conversions, const Shard& shard,
               const std::vector<std::string>& folders = {});

}  // namespace velmora::cli
