#include "codecs/pcx/pcx_reader.h"

namespace velmora {

int PcxReader::Reset() { return 1; }
int PcxReader::BeginRead(const char*, RasterImage*, ProgressFn) { return 0; }
int PcxReader::Read() { return 0; }
std::optional<size_t> DecodePcxLine(std::span<uint8_t>, std::span<const uint8_t>) { return std::nullopt; }

}  // namespace velmora
