#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// Turns a complete raw deflate stream, whose last block is marked final, into one that other
// deflate bytes may follow: the final mark is cleared and an empty stored block (what zlib's sync
// flush writes) brings the end to a byte boundary. Compressors without a streaming interface end
// every call with a final block at a position only decoding can find, so the stream is inflated
// once here, which also proves it decodes to the expected number of bytes.
class DeflateJoiner {
  public:
    DeflateJoiner() = default;
    ~DeflateJoiner();
    DeflateJoiner(const DeflateJoiner&) = delete;
    DeflateJoiner& operator=(const DeflateJoiner&) = delete;

    // False when zlib has no memory for its inflate state.
    bool Init();

    // `stream` holds, from `start` on, one complete raw deflate stream that must inflate to exactly
    // `inflatedBytes` bytes. False (and `stream` unchanged in length) when it does not, or when
    // memory runs out.
    bool MakeContinuable(std::vector<uint8_t>& stream, size_t start, size_t inflatedBytes);

  private:
    z_stream inflater_{};
    bool ready_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace velmora
