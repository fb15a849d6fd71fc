#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Owned, zero-terminated text in the locale's multibyte encoding. Positions and counts are in
// characters, so the trailing bytes of a multibyte character are never taken for a character of
// their own (a '/' among them, say). Every change allocates a new exact-size block.
class TextBuffer {
  public:
    TextBuffer() = default;
    ~TextBuffer() { Clear(); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(TextBuffer&& other) noexcept;

    int Clear();
    // An empty or null text is never stored: both return 0 and leave the buffer empty.
    int Assign(const char* s);
    int Assign(const TextBuffer& other);
    // On failure the text is unchanged.
    int Append(const char* s);
    int AppendNumber(long n);
    // `out` may be this buffer. With a count above CharCount() `out` is left unchanged.
    int Left(TextBuffer& out, uint32_t n) const;
    int Right(TextBuffer& out, uint32_t n) const;
    // Up to `count` characters from character number `start` (counted from 1).
    int Mid(TextBuffer& out, int start, uint32_t count) const;
    int Equals(const char* s, bool ignoreCase) const;

    const char* Text() const { return text_; }
    uint32_t CharCount() const { return charCount_; }
    int32_t ByteLength() const { return byteLength_; }
    bool Empty() const { return data_ == nullptr; }

  private:
    void TakeBlock(char* block);
    void CountCharacters();

    char* data_ = nullptr;
    char* text_ = nullptr;
    uint32_t charCount_ = 0;
    int32_t byteLength_ = 0;
};

// Bytes taken by the character starting at `s` (1 for an invalid or incomplete sequence, so a
// walk always advances). `remaining` is the number of bytes left before the terminator.
size_t CharacterLength(const char* s, size_t remaining);

}  // namespace velmora
