#pragma once

#include <cstdint>
#include <vector>

namespace velmora::test {

// A still WebP written by libwebp from R,G,B or R,G,B,A rows (quality 80 when lossy). Lossless
// files keep every pixel exactly, the colour of fully transparent ones included.
std::vector<uint8_t> EncodeWebp(const std::vector<uint8_t>& pixels, int width, int height, bool alpha,
                                bool lossless);

}  // namespace velmora::test
