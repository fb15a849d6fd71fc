#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// Puts what TIFF can hold of an EXIF block (image/exif_block.h) into the file being written;
// `tiff` is the codec's open libtiff handle, before any tag of its image directory is set. The
// block's Exif and GPS sub-directories become EXIF and GPS directories of the file, written at
// once ahead of the pixels, so the rows still stream afterwards; the image directory then gets
// pointers to them and IFD0's descriptive tags (Make, Model, DateTime, ...). IFD0's layout tags
// (size, strips, compression, orientation, resolution, thumbnail) are never copied: the target
// writes its own. An entry libtiff does not define in that directory, or defines with another
// type or count, is left out, and so are damaged entries and directories; `warnings` gets one
// sentence counting them. 0 when libtiff cannot write a directory (the file is then unusable and
// libtiff's error the reason).
int WriteTiffExif(void* tiff, std::span<const uint8_t> exif, std::vector<std::string>& warnings);

}  // namespace velmora
