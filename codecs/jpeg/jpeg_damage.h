#pragma once

// Private to codecs/jpeg's reader: which of libjpeg's warnings mean the picture is damaged, and the
// least number of bytes a complete file of a given shape can have. Included only by this folder's
// .cpp files, so libjpeg's types stay out of every other header.

#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace velmora::jpeg {

// What a warning of libjpeg's says about the picture.
enum class WarningKind {
    Harmless,   // nothing in the picture is lost (extraneous bytes between markers, a JFIF version)
    Truncated,  // the data ends before the picture does; the rest would come out grey
    Corrupt,    // coded data that cannot be decoded as written; rows would be wrong or grey
};

WarningKind ClassifyWarning(int messageCode);

// The fewest bits the entropy-coded data of a complete picture of this header can take, from the
// coding's own arithmetic (see the definition for the bound and why). Valid once jpeg_read_header
// has returned.
uint64_t MinimumCodedBits(const jpeg_decompress_struct& decompressor);

}  // namespace velmora::jpeg
