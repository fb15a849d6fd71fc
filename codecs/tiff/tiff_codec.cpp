#include "codecs/tiff/tiff_codec.h"

namespace velmora {

int TiffCodec::Reset() { return 1; }
int TiffCodec::BeginRead(const char*, RasterImage*, ProgressFn) { return 0; }
int TiffCodec::Read() { return 0; }
int TiffCodec::BeginWrite(const char*, const RasterImage*, int, ProgressFn) { return 0; }
int TiffCodec::Write() { return 0; }
void SilenceTiffHandlers() {}

}  // namespace velmora
