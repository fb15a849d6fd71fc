/*
 * Splits a batch into parts by hashing each source's path below a common root, so separate runs
 * need only the same list to agree on who converts what. KeepShard ties the steps together:
 * CommonRoot finds the root, then ShardOf gives each relative path its part. Paths are compared as
 * text after normalising, so symbolic links are not resolved.
 */
#include "cli/shard.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "cli/options.h"

namespace velmora::cli {

namespace {

namespace fs = std::filesystem;

// from_chars skips no spaces and takes no sign here, so " 1", "+1" and "-1" fail, as does a number
// too large for 64 bits.
std::optional<uint64_t> Whole(std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

fs::path Absolute(const std::string& source) {
    std::error_code error;
    const fs::path absolute = fs::absolute(source, error);
    return (error ? fs::path(source) : absolute).lexically_normal();
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::optional<uint64_t> index = Whole(text.substr(0, slash));
    // A second slash stays in this half: "1/2/3" leaves "2/3", which Whole refuses.
    const std::optional<uint64_t> count = Whole(text.substr(slash + 1));
    // Refusing a count of 0 here also protects the modulo in ShardOf.
    if (!index || !count || *count == 0 || *index >= *count) return std::nullopt;
    return Shard{*index, *count};
}

uint64_t ShardOf(std::string_view relativePath, uint64_t count) {
    // FNV-1a over the bytes: the same on every machine, unlike std::hash.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : relativePath) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash % count;
}

std::string CommonRoot(const std::vector<ConvertOptions>& conversions,
                       const std::vector<std::string>& folders) {
    std::vector<fs::path> holders;
    for (const std::string& folder : folders) {
        fs::path path = Absolute(folder);
        // "photos/" is normalised to "photos/", whose last element is empty.
        if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
        holders.push_back(path);
    }
    for (const ConvertOptions& conversion : conversions)
        holders.push_back(Absolute(conversion.source).parent_path());
    std::optional<fs::path> root;
    for (const fs::path& folder : holders) {
        if (!root) {
            root = folder;
            continue;
        }
        fs::path shared;
        auto a = root->begin();
        auto b = folder.begin();
        // Whole path elements are compared, not characters: /a/bc and /a/bd share /a, not /a/b.
        for (; a != root->end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
        root = shared;
    }
    return root ? root->string() : std::string();
}

void KeepShard(std::vector<ConvertOptions>& conversions, const Shard& shard,
               const std::vector<std::string>& folders) {
    // The root must come from the full list, before anything is erased, or runs with different
    // shards could hash different relative paths.
    const fs::path root = CommonRoot(conversions, folders);
    std::erase_if(conversions, [&](const ConvertOptions& conversion) {
        const std::string relative = Absolute(conversion.source).lexically_relative(root).generic_string();
        return ShardOf(relative, shard.count) != shard.index;
    });
}

}  // namespace velmora::cli
