/*
 * Carries one read from start to end for the readers built on it. A reader's BeginRead goes
 * through StartRead, and the read closes through Fail, Finish or Reset, which all meet in EndRead.
 * BeginReadFromPath wraps that with a source the reader owns. A non-null image_ marks the read as
 * open.
 */
#include "codecs/reader_base.h"

#include <new>
#include <string>

#include "image/raster_image.h"

namespace velmora {

int ReaderBase::BeginReadFromPath(const char* path, RasterImage* image, ProgressSink progress) {
    std::unique_ptr<ByteSource> source;
    try {
        source = std::make_unique<ByteSource>();
    } catch (const std::bad_alloc&) {
        // Reset clears failure_, so the reason is stored after it.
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

int ReaderBase::Reset() {
    EndRead();
    header_ = HeaderInfo();
    failure_ = Status();
    return 1;
}

void ReaderBase::EndRead() {
    // The session goes before the source, because it may still hold the source's address.
    EndSession();
    ownSource_.reset();
    progress_ = nullptr;
    image_ = nullptr;
}

bool ReaderBase::StartRead(const ByteSource& source, RasterImage* image, ProgressSink progress,
                           bool (*probe)(std::span<const uint8_t>), std::string_view what) {
    Reset();
    if (image == nullptr) {
        Fail(Status::Make(StatusCode::Unsupported, "no image to read into"));
        return false;
    }
    if (probe != nullptr && !probe(source.Head())) {
        Fail(Status::Make(StatusCode::NotMine, "not a " + std::string(what)));
        return false;
    }
    // Set only after the checks, so a refused start does not count as an open read.
    progress_ = progress;
    image_ = image;
    return true;
}

Status ReaderBase::SetPixelHeader(int width, int height, ColourKind colour, std::string_view format) {
    const int channels = colour == ColourKind::Indexed || colour == ColourKind::Grey ? 1
                         : colour == ColourKind::Rgba                                ? 4
                                                                                     : 3;
    // Checked before header_ is touched, so a refusal leaves it as it was. Rgba gives 8 * 4 = 32
    // bits a pixel, Grey and Indexed 8, other kinds 24.
    if (PixelByteCount(width, height, 8 * channels) > kMaxPixelBytes) {
        return Status::Make(StatusCode::TooLarge, std::string(format) + " picture too large");
    }
    header_.width = static_cast<uint32_t>(width);
    header_.height = static_cast<uint32_t>(height);
    header_.bitsPerSample = 8;
    header_.channels = channels;
    header_.colour = colour;
    header_.hasAlpha = colour == ColourKind::Rgba;
    return Status::Ok();
}

// Unlike Reset, this keeps header_, so what was found stays readable after the failure.
int ReaderBase::Fail(Status why) {
    EndRead();
    failure_ = std::move(why);
    return 0;
}

int ReaderBase::FailUnopened() {
    Status why = failure_.IsOk() ? Status::Make(StatusCode::Unsupported, "no picture to read") : failure_;
    return Fail(std::move(why));
}

// Leaves header_ and failure_ alone; only the session, source, sink and image are dropped.
int ReaderBase::Finish() {
    EndRead();
    return 1;
}

}  // namespace velmora
