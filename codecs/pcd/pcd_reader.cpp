#include "codecs/pcd/pcd_reader.h"

namespace velmora {

int PcdReader::Reset() { return 1; }
int PcdReader::BeginRead(const char*, RasterImage*, int, ProgressFn) { return 0; }
int PcdReader::Read() { return 0; }

}  // namespace velmora
