#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// Where pixel (x, y) of the upright picture (width x height) is stored under an EXIF orientation,
// from the tag's own wording: which visual side the stored 0th row and 0th column are. The stored
// picture is height x width for 5..8.
std::pair<int, int> StoredAt(int orientation, int x, int y, int width, int height);

// The upright picture from the stored one (`storedWidth` x `storedHeight`, `components` bytes a
// pixel, rows without gaps), for comparing what a conversion turned.
std::vector<uint8_t> UprightFromStored(const std::vector<uint8_t>& stored, int storedWidth, int storedHeight,
                                       int components, int orientation);

}  // namespace velmora::test
