#pragma once

#include <cstdint>
#include <span>

namespace velmora {

// The EXIF payload as ImageMetadata holds it: TIFF layout, "II*\0" or "MM\0*", then the first
// directory (IFD0), where cameras keep the Orientation entry. Every offset and count in the block is
// checked against its size; a block that does not add up answers "no orientation".

// True when the block starts with a TIFF header whose first directory, entry count and entries lie
// inside it: the least a reader of the block will need. Readers drop blocks that fail it.
bool ExifLayoutValid(std::span<const uint8_t> exif);

// The Orientation entry's value, 1..8; 0 when the block has no well-formed Orientation entry (no
// valid header, IFD0 outside the block, an entry that is not one SHORT) or its value is not 1..8.
int ReadExifOrientation(std::span<const uint8_t> exif);

// Rewrites the value of the Orientation entry in place (in the block's byte order); nothing else in
// the block changes. false, and the block unchanged, when it has no such entry or `orientation` is not
// 1..8.
bool WriteExifOrientation(std::span<uint8_t> exif, int orientation);

}  // namespace velmora
