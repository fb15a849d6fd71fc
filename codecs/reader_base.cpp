#include "codecs/reader_base.h"

#include <new>

namespace velmora {

int ReaderBase::BeginReadFromPath(const char* path, RasterImage* image, ProgressFn progress) {
    std::unique_ptr<ByteSource> source;
    try {
        source = std::make_unique<ByteSource>();
    } catch (const std::bad_alloc&) {
        Reset();
        failure_ = Status::Make(StatusCode::NoMemory);
        return 0;
    }
    const Status opened = source->Open(path);
    if (!opened.IsOk()) {
        Reset();
        failure_ = opened;
        return 0;
    }
    // BeginRead starts with Reset, so the source is handed over only once the header is read; the
    // unique_ptr keeps its address, which the read session holds.
    if (BeginRead(*source, image, progress) != 1) return 0;
    ownSource_ = std::move(source);
    return 1;
}

}  // namespace velmora
