#include "codecs/png/png_codec.h"

namespace velmora {

int PngCodec::Reset() { return 1; }
int PngCodec::BeginRead(const char*, RasterImage*, ProgressFn) { return 0; }
int PngCodec::Read() { return 0; }
int PngCodec::BeginWrite(const char*, const RasterImage*, int, int, ProgressFn) { return 0; }
int PngCodec::Write() { return 0; }

}  // namespace velmora
