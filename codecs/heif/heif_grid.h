#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"

namespace velmora {

// The description of a 'grid' primary item, read from the file's own boxes: libheif 1.15 parses
// grids but offers no call naming their tiles or the tiles' sizes.
struct HeifGrid {
    struct Tile {
        uint32_t itemId = 0;
        // The tile's 'ispe'; empty when the tile has none, several, or a property that changes its
        // size (clap, irot), so that libheif's idea of its size is not the ispe's.
        std::optional<uint32_t> widthPx;
        std::optional<uint32_t> heightPx;
        // The size its HEVC stream codes, when its 'hvcC' says.
        std::optional<uint32_t> codedWidthPx;
        std::optional<uint32_t> codedHeightPx;
    };

    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t outputWidthPx = 0;
    uint32_t outputHeightPx = 0;
    // The grid's 'dimg' references, in order (row by row).
    std::vector<Tile> tiles;
};

struct HeifGridReading {
    enum class Kind {
        NotGrid,     // the primary item is something else
        Grid,        // `grid` holds its description
        Unreadable,  // boxes this parse does not follow (`reason` says which); libheif decides
    };
    Kind kind = Kind::Unreadable;
    HeifGrid grid;
    std::string reason;
};

// Reads the primary item's grid description from the boxes of a HEIF file (top-level 'meta':
// pitm, iinf, iloc with its data in the file or in 'idat', iref 'dimg', iprp). Every offset, size
// and count is checked against the bytes present; anything unexpected gives Unreadable, never a
// guess. Reads the 'meta' box whole (libheif has already held it in memory).
HeifGridReading ReadHeifGrid(const ByteSource& source);

// Why the grid cannot be a valid one, or empty. A grid's tiles are all one size and tile the
// output with at most a partial last column and row, and each codes no more than its size padded
// to whole coding blocks; a grid whose tile sizes are not all known gets no verdict here beyond
// its tile count.
std::string CheckHeifGrid(const HeifGrid& grid);

// Why decoding the grid would cost far more than its picture, or empty. libheif looks every tile's
// properties and data up by walking lists as long as the file's items, so its work grows with the
// square of the tile count (1,024 tiles take about half a second, 16,384 over half a minute,
// whatever their size). A grid of up to 256 tiles is always decoded; above that the squared
// count may not exceed a quarter of the output's pixels, so the lookups cost no more than
// decoding the pixels does. Real grids pass: 512-pixel tiles (phones, libheif) in any number
// libheif takes, 256-pixel tiles up to a gigapixel, 64-pixel tiles up to 32 x 32.
std::string CheckHeifGridCost(const HeifGrid& grid);

}  // namespace velmora
