#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Copies `pixels` three-byte pixels from `in` to `out`, swapping the first and third byte: BMP
// keeps B,G,R where the image keeps R,G,B, in both directions. `in` and `out` must not overlap.
inline void CopySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        out[3 * i] = in[3 * i + 2];
        out[3 * i + 1] = in[3 * i + 1];
        out[3 * i + 2] = in[3 * i];
    }
}

}  // namespace velmora
