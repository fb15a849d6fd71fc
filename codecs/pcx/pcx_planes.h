#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The first `pixels` bytes of a 24-bit PCX line's red, green and blue planes as R,G,B pixels in
// `row`, which must not overlap them.
void InterleavePlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* row,
                      size_t pixels);

}  // namespace velmora
