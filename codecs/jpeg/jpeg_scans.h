#pragma once

// Private to codecs/jpeg: how many scans a file holds, counted from its markers before libjpeg
// decodes any of them.

#include <cstdint>

#include "base/byte_source.h"

namespace velmora::jpeg {

// The start-of-scan markers of the file, from its start to its end marker (or its end), found by
// walking the marker segments by their lengths and the coded data of each scan to the next marker
// that is neither a stuffed 0xFF nor a restart. Stops once more than `limit` are found, so a
// flood costs no more than the limit's worth of walking. Reads the source in windows; an error
// reading it ends the count.
uint64_t CountScans(const ByteSource& source, uint64_t limit);

}  // namespace velmora::jpeg
