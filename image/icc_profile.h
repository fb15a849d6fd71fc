#pragma once

#include <cstdint>
#include <span>

namespace velmora {

// The colour space an ICC profile's header declares for the pixels it describes.
enum class IccColourSpace { Unknown, Grey, Rgb, Cmyk, Other };

// Bytes 16..19 of the header; Unknown for a block too short to hold a header.
IccColourSpace ProfileColourSpace(std::span<const uint8_t> icc);

// True when the block is an ICC profile whose own bookkeeping adds up: a full header and tag table,
// the declared size equal to the block's, the 'acsp' signature, an XYZ or Lab connection space, and
// every tag inside the block. Colour-managed viewers and libpng refuse profiles that fail these.
bool ProfileWellFormed(std::span<const uint8_t> icc);

}  // namespace velmora
