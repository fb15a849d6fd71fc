#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/image_reader.h"

namespace velmora {

// A picture decoded for the canvas: rows top to bottom without gaps, three bytes per pixel (red,
// green, blue), shrunk to the room asked for; fullWidth x fullHeight is the whole picture's size.
struct PreviewPicture {
    int width = 0;
    int height = 0;
    int fullWidth = 0;
    int fullHeight = 0;
    std::vector<uint8_t> rgb;
};

// The row of the reader table that a conversion of `data` would read it with, judged from the header
// alone: offered to the readers in the table's order as a conversion offers its source (the same
// first bytes, the same probes), the first whose header check accepts it with the conversion's own
// options. Null when none does. Nothing large is allocated. The canvas shows only what this names,
// so it previews exactly what converts. `header` (optional) receives what that reader's header
// check found, its metadata (the orientation) included.
const ReaderFormat* ConvertingReader(std::span<const uint8_t> data, HeaderInfo* header = nullptr);

// Decodes the bytes the window holds straight to at most maxWidth x maxHeight (proportions kept,
// never enlarged): through the readers of the reader table, from memory (no temporary file), each
// asked to decode no larger than needed (JPEG's DCT scaling, PhotoCD's smaller pictures), then
// averaged down block by block. Empty for data nothing here decodes.
std::optional<PreviewPicture> DecodePreview(std::span<const uint8_t> data, int maxWidth, int maxHeight);

}  // namespace velmora
