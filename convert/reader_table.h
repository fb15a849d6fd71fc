#pragma once

#include <span>
#include <string_view>

#include "codecs/image_reader.h"

namespace velmora {

// Every reader, in the order a source is offered to them: JPEG, BMP, TIFF, PNG, PCX, PhotoCD,
// GIF, WebP, HEIF (HEIC and AVIF).
// The first whose probe claims the first bytes reads the source. Front ends read it too: the
// window's file filter and MIME list, the command line's reader names. A new format is one row
// appended here.
std::span<const ReaderFormat> ReaderTable();

// The row of the reader called `name` ("PNG"), or null.
const ReaderFormat* FindReaderFormat(std::string_view name);

}  // namespace velmora
