#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Copies `pixels` three-byte pixels from `in` to `out`, swapping the first and third byte: BMP
// keeps B,G,R where the image keeps R,G,B, in both directions. `in` and `out` must not overlap.
void CopySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);

}  // namespace velmora
