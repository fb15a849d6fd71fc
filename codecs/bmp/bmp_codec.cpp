#include "codecs/bmp/bmp_codec.h"

namespace velmora {

int BmpCodec::Reset() { return 1; }
int BmpCodec::BeginRead(const char*, RasterImage*, ProgressFn) { return 0; }
int BmpCodec::Read() { return 0; }
int BmpCodec::BeginWrite(const char*, const RasterImage*, int, ProgressFn) { return 0; }
int BmpCodec::Write() { return 0; }

}  // namespace velmora
