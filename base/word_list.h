#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Words as a sentence lists them: "a, b or c" with `last` "or".
inline std::string WordList(std::span<const std::string_view> words, std::string_view last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " " + std::string(last) + " " : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace velmora
