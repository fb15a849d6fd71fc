#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

class ByteSource;
struct ImageMetadata;

// Puts what TIFF can hold of an EXIF block (image/exif_block.h) into the file being written;
// `tiff` is the codec's open libtiff handle, before any tag of its image directory is set. The
// block's Exif and GPS sub-directories become EXIF and GPS directories of the file, written at
// once ahead of the pixels, so the rows still stream afterwards; the image directory then gets
// pointers to them and IFD0's descriptive tags (Make, Model, DateTime, ...). IFD0's layout tags
// (size, strips, compression, orientation, resolution, thumbnail) are never copied: the target
// writes its own. An entry libtiff does not define in that directory, or defines with another
// type or count, is left out, and so are damaged entries and directories; `warnings` gets one
// sentence counting them. False when libtiff cannot write a directory (the file is then unusable and
// libtiff's error the reason).
bool WriteTiffExif(void* tiff, std::span<const uint8_t> exif, std::vector<std::string>& warnings);

// Builds metadata.exif from the open image directory's EXIF and GPS directories (TIFFTAG_EXIFIFD,
// TIFFTAG_GPSIFD), whose entries are read from `source` as stored, so rationals keep their exact
// fractions: IFD0 gets the directory's descriptive tags and the Orientation still to apply
// (metadata.orientation, so call this after CollectTiffMetadata). Every offset and count is checked
// against the file's size; a directory outside the file, claiming more entries than it holds,
// pointing back at another one or holding more than kMaxMetadataBytes drops the whole block with a
// reason in `warnings`, and damaged entries are left out with one warning counting them. BigTIFF's
// EXIF is not read.
void CollectTiffExif(void* tiff, const ByteSource& source, ImageMetadata& metadata,
                     std::vector<std::string>& warnings);

}  // namespace velmora
