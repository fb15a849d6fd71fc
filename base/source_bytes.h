#pragma once

#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "base/byte_source.h"
#include "base/status.h"

namespace velmora {

// The whole of `source` as one block, for libraries that decode only from memory: the borrowed
// bytes themselves, or a copy read into `holder`. TooLarge when the file cannot be held in one
// block, NoMemory, Io on a read error, Truncated when the file shrank since it was opened. On
// failure *bytes is empty.
Status SourceBytes(const ByteSource& source, ByteBuffer& holder, std::span<const uint8_t>* bytes);

}  // namespace velmora
