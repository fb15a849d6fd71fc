#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::cli {

// `text` as a JSON string, quotes included. Valid UTF-8 is kept as it is; quotes, backslashes and
// control characters are escaped; a byte that is not part of valid UTF-8 (file names are bytes,
// not text) becomes \udcXX, the lone low surrogate of its value, so that ParseJsonLine gives the
// same bytes back.
std::string JsonString(std::string_view text);

// The values a journal line holds.
using JsonValue = std::variant<std::string, uint64_t, std::vector<std::string>>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// One line of JSON holding a single object whose values are strings, whole numbers of at least 0
// or lists of strings, as the journal writes them. nullopt for anything else, which a line cut
// short always is.
std::optional<JsonObject> ParseJsonLine(std::string_view line);

}  // namespace velmora::cli
