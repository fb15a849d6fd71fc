#include "codecs/jpeg/jpeg_codec.h"

namespace velmora {

int JpegCodec::Reset() { return 1; }
int JpegCodec::BeginRead(const char*, RasterImage*, ProgressFn) { return 0; }
int JpegCodec::Read() { return 0; }
int JpegCodec::Write(const char*, const RasterImage*, int, int, int, int, ProgressFn) { return 0; }

}  // namespace velmora
