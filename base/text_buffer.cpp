/*
 * Keeps one heap block of multibyte text with its character count and byte length. Assign and
 * Append build a new block and hand it to TakeBlock, which frees the old one and recounts; Left
 * and Right check their count and then go through Mid. CharacterLength sets the step of each walk,
 * so counts and cuts agree as long as the locale stays the same.
 */
#include "base/text_buffer.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

namespace velmora {

size_t CharacterLength(const char* s, size_t remaining) {
    if (remaining == 0) return 1;
    // A fresh state per call, so a cut-off sequence leaves nothing behind for the next character.
    std::mbstate_t state{};
    const size_t n = std::mbrlen(s, remaining, &state);
    // Invalid or cut-off sequences count byte by byte, as the "C" locale would.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) return 1;
    return n;
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      text_(std::exchange(other.text_, nullptr)),
      charCount_(std::exchange(other.charCount_, 0)),
      byteLength_(std::exchange(other.byteLength_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        Clear();
        data_ = std::exchange(other.data_, nullptr);
        text_ = std::exchange(other.text_, nullptr);
        charCount_ = std::exchange(other.charCount_, 0);
        byteLength_ = std::exchange(other.byteLength_, 0);
    }
    return *this;
}

int TextBuffer::Clear() {
    std::free(data_);
    data_ = nullptr;
    text_ = nullptr;
    charCount_ = 0;
    byteLength_ = 0;
    return 1;
}

// Takes ownership of a zero-terminated block from the malloc family. byteLength_ includes the
// terminator ("abc" gives 4), so callers check beforehand that it fits an int32_t.
void TextBuffer::TakeBlock(char* block) {
    std::free(data_);
    data_ = block;
    text_ = block;
    byteLength_ = static_cast<int32_t>(std::strlen(block) + 1);
    CountCharacters();
}

void TextBuffer::CountCharacters() {
    charCount_ = 0;
    size_t pos = 0;
    const size_t length = static_cast<size_t>(byteLength_);
    while (pos < length && data_[pos] != '\0') {
        pos += CharacterLength(data_ + pos, length - 1 - pos);
        ++charCount_;
    }
}

int TextBuffer::Assign(const char* s) {
    Clear();
    if (s == nullptr || s[0] == '\0') return 0;
    const size_t length = std::strlen(s);
    if (length >= INT32_MAX) return 0;
    auto* block = static_cast<char*>(std::calloc(length + 1, 1));
    if (block == nullptr) return 0;
    std::memcpy(block, s, length);
    TakeBlock(block);
    return 1;
}

int TextBuffer::Assign(const TextBuffer& other) {
    // Self-assignment must stop here: the other overload frees the old text before it reads its
    // argument.
    if (&other == this) return Empty() ? 0 : 1;
    return Assign(other.Text());
}

int TextBuffer::Append(const char* s) {
    if (Empty()) return Assign(s);
    if (s == nullptr || s[0] == '\0') return 0;
    const size_t oldLength = static_cast<size_t>(byteLength_) - 1;
    const size_t addLength = std::strlen(s);
    // Subtracting rather than adding keeps the check itself from wrapping.
    if (addLength >= static_cast<size_t>(INT32_MAX) - oldLength - 1) return 0;
    auto* block = static_cast<char*>(std::calloc(oldLength + addLength + 1, 1));
    if (block == nullptr) return 0;
    // The old block lives until TakeBlock, so `s` may point into this buffer's own text.
    std::memcpy(block, data_, oldLength);
    std::memcpy(block + oldLength, s, addLength);
    TakeBlock(block);
    return 1;
}

int TextBuffer::AppendNumber(long n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%ld", n);
    return Append(digits) != 0 ? 1 : 0;
}

// Walks whole characters to find a byte range. In a UTF-8 locale, Mid(out, 2, 1) on "aéb" skips 1
// byte and copies 2. A start below 1 or past the end selects nothing, which empties `out` and
// returns 0.
int TextBuffer::Mid(TextBuffer& out, int start, uint32_t count) const {
    if (Empty()) return 0;
    const size_t length = static_cast<size_t>(byteLength_) - 1;  // without the terminator
    size_t pos = 0;
    if (start < 1) {
        pos = length;
    } else {
        for (int passed = 0; passed < start - 1 && pos < length; ++passed) {
            pos += CharacterLength(data_ + pos, length - pos);
        }
    }
    const size_t from = pos;
    for (uint32_t copied = 0; copied < count && pos < length; ++copied) {
        pos += CharacterLength(data_ + pos, length - pos);
    }
    if (pos > length) pos = length;
    // Built apart from `out`, which may be this very buffer.
    auto* result = static_cast<char*>(std::calloc(pos - from + 1, 1));
    if (result == nullptr) return 0;
    std::memcpy(result, data_ + from, pos - from);
    out.Assign(result);
    std::free(result);
    return out.Empty() ? 0 : 1;
}

int TextBuffer::Left(TextBuffer& out, uint32_t n) const {
    if (n > charCount_) return 0;
    return Mid(out, 1, n);
}

int TextBuffer::Right(TextBuffer& out, uint32_t n) const {
    if (n > charCount_) return 0;
    // With 5 characters and n = 2 the start is 4, so characters 4 and 5 are copied.
    return Mid(out, static_cast<int>(charCount_ - n + 1), n) != 0 ? 1 : 0;
}

int TextBuffer::Equals(const char* s, bool ignoreCase) const {
    // Null stands for empty text on both sides, so an empty buffer equals both null and "".
    const char* mine = text_ != nullptr ? text_ : "";
    const char* theirs = s != nullptr ? s : "";
    const int order = ignoreCase ? strcasecmp(mine, theirs) : std::strcmp(mine, theirs);
    return order == 0 ? 1 : 0;
}

}  // namespace velmora
