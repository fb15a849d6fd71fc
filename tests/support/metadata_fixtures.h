#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// An EXIF payload in TIFF layout as cameras write it: IFD0 with Make, Orientation (when
// `orientation` is not 0), XResolution and YResolution, then their values after the directory.
std::vector<uint8_t> ExifBlock(int orientation, bool bigEndian = false);

// Where the Orientation entry's 2-byte value sits in ExifBlock's result.
constexpr size_t kExifOrientationValueAt = 8 + 2 + 8;

// A well-formed ICC profile of exactly `bytes` bytes (at least 144) for `colourSpace` ("RGB ",
// "GRAY"): header, one tag covering the rest, filled with a pattern so a chunk lost or reordered
// shows.
std::vector<uint8_t> IccProfile(size_t bytes, const std::string& colourSpace = "RGB ");

}  // namespace velmora::test
