#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "image/metadata.h"

// libjpeg's objects, named only as pointers here; jpeglib.h stays in this folder's .cpp files.
struct jpeg_compress_struct;
struct jpeg_decompress_struct;

namespace velmora {

// The most EXIF one APP1 segment holds: 65535 minus the length field and "Exif\0\0".
constexpr size_t kJpegMaxExifBytes = 65535 - 2 - 6;
// An ICC profile spreads over at most 255 APP2 segments of 65519 bytes each (65535 minus the length
// field and the 14-byte "ICC_PROFILE\0" sequence header).
constexpr size_t kJpegMaxIccBytes = size_t{255} * 65519;

// Puts the resolution into the JFIF header fields. Between jpeg_set_defaults and
// jpeg_start_compress; an unknown resolution leaves libjpeg's defaults (aspect 1:1, no unit).
void SetJpegDensity(jpeg_compress_struct* compressor, const ImageMetadata& metadata);

// Writes APP1 "Exif" and the APP2 "ICC_PROFILE" segments right after the JFIF header. Between
// jpeg_start_compress and the first row, inside the caller's guarded step (libjpeg errors longjmp
// through it; it holds nothing with a destructor). A block too large for its segments is left out.
void WriteJpegMetadataMarkers(jpeg_compress_struct* compressor, const ImageMetadata& metadata);

// Asks libjpeg to keep the APP1 and APP2 segments it meets while reading the header; after
// jpeg_create_decompress, before jpeg_read_header. libjpeg keeps only bytes present in the file, at
// most one segment's 65533 each.
void SaveJpegMetadataMarkers(jpeg_decompress_struct* decompressor);

// After jpeg_read_header, outside any guarded step: the first APP1 "Exif" block, the ICC profile
// from its APP2 chunks in sequence order, the orientation from the EXIF block and the JFIF density.
// Chunks that do not add up (counts that disagree, a number missing or repeated) or a block whose
// TIFF header or first directory does not add up are left out with a reason in `warnings`.
void CollectJpegMetadata(const jpeg_decompress_struct* decompressor, ImageMetadata& metadata,
                         std::vector<std::string>& warnings);

}  // namespace velmora
