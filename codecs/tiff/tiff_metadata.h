#pragma once

#include <string>
#include <vector>

#include "image/metadata.h"

namespace velmora {

// Sets the ICC profile and the resolution tags (XResolution, YResolution, ResolutionUnit) on the
// directory being written; `tiff` is the codec's open libtiff handle. The EXIF block goes through
// WriteTiffExif (tiff_exif.h) instead, since TIFF keeps EXIF as directories of separately typed
// entries. False when libtiff refuses a tag.
bool SetTiffMetadata(void* tiff, const ImageMetadata& metadata);

// Reads the ICC profile, the resolution tags and the Orientation tag of the open directory. A
// profile over kMaxMetadataBytes is left out with a reason in `warnings`. The orientation is the one
// still to apply to the rows TIFFReadRGBAImage gives (see RgbaReadOrientation).
void CollectTiffMetadata(void* tiff, ImageMetadata& metadata, std::vector<std::string>& warnings);

// libtiff's RGBA reader already mirrors the rows by the Orientation tag, but it has no quarter turns:
// it takes 5..8 for 1..4 (LeftTop as TopLeft, RightTop as TopRight, ...). What remains to turn the
// rows it gives upright is therefore 1 for 1..4, a transpose (5) for 5 and 7, and the other diagonal
// (7) for 6 and 8.
int RgbaReadOrientation(int fileOrientation);

}  // namespace velmora
