#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::png {

enum FilterType : uint8_t {
    kFilterNone = 0,
    kFilterSub = 1,
    kFilterUp = 2,
    kFilterAverage = 3,
    kFilterPaeth = 4
};

// libpng's measure of a row under each filter: the filtered bytes taken as signed values, summed
// by magnitude, indexed by FilterType. `row` and `prior` (the unfiltered row above, zeros for a
// pass's first row) hold `n` bytes of `bpp`-byte pixels.
std::array<uint64_t, 5> FilterMagnitudes(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp);

// Writes the `n` bytes of `row` filtered with `type` (without the filter byte) to `out`, which
// must not overlap either row.
void ApplyFilter(FilterType type, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp,
                 uint8_t* out);

}  // namespace velmora::png
