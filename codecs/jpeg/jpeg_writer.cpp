#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/byte_buffer.h"
#include "base/deadline.h"
#include "base/safe_output_file.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_coefficient_memory.h"
#include "codecs/jpeg/jpeg_errors.h"
#include "codecs/jpeg/jpeg_markers.h"

namespace velmora {

using jpeg::kRowsPerCall;

namespace {

// Everything one write holds. The libjpeg object is destroyed before the target is abandoned or
// closed; an uncommitted target removes its temporary file.
struct JpegWriteSession {
    JpegWriteSession() = default;
    JpegWriteSession(const JpegWriteSession&) = delete;
    JpegWriteSession& operator=(const JpegWriteSession&) = delete;
    ~JpegWriteSession() {
        if (created) jpeg_destroy_compress(&compressor);
    }

    jpeg::ErrorFrame error{};
    jpeg_compress_struct compressor{};
    // Outlives the compressor, which is destroyed above.
    jpeg::CoefficientMemory coefficients;
    bool created = false;
    // errno of a failed write of compressed bytes, kept before anything else can change it.
    int writeErrno = 0;
    // The read the rows come from failed while this write followed it.
    bool sourceFailed = false;
    SafeOutputFile target;
    // Each batch of rows is copied out of the image here, through its file, and compressed from
    // the cache; `loaded` says why a copy failed.
    ByteBuffer strip;
    // A depth-8 picture written in colour: its rows come out here and are widened into the strip.
    ByteBuffer narrow;
    WideningTable widening{};
    Status loaded;
    JSAMPROW rows[kRowsPerCall]{};
};

struct WriteSettings {
    int quality;
    bool colour;
    int optimizeCoding;
    int smoothing;
    ProgressSink progress;
    const ImageMetadata* metadata;
    bool progressive;
    const RowFeed* feed;
    bool widen;
};

// Rows first .. first + count - 1 of `image` into the strip, widened to R,G,B when asked.
bool LoadStrip(JpegWriteSession* session, const RasterImage& image, JDIMENSION first, JDIMENSION count,
               bool widen) {
    const size_t rowBytes = static_cast<size_t>(image.RowBytes());
    ByteBuffer& into = widen ? session->narrow : session->strip;
    session->loaded = image.LoadRows(static_cast<int>(first), static_cast<int>(count),
                                     into.Bytes().first(rowBytes * count));
    if (!session->loaded.IsOk()) return false;
    if (widen) {
        const size_t width = static_cast<size_t>(image.Width());
        for (JDIMENSION i = 0; i < count; ++i)
            WidenRow(session->widening, session->narrow.Data() + rowBytes * i,
                     session->strip.Data() + 3 * width * i, width);
    }
    return true;
}

// Calls setjmp: a libjpeg error longjmps back here, so this frame holds only trivially
// destructible locals, and none is changed after setjmp and read after the jump.
bool CompressGuarded(JpegWriteSession* session, const RasterImage* image, const WriteSettings* settings) {
    j_compress_ptr compressor = &session->compressor;
    jpeg::ArmErrors(reinterpret_cast<j_common_ptr>(compressor), session->error);
    if (setjmp(session->error.recovery)) {
        session->writeErrno = errno;
        return false;
    }
    jpeg_CreateCompress(compressor, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    session->created = true;
    session->coefficients.Attach(compressor);
    jpeg_stdio_dest(compressor, session->target.Stream());
    compressor->image_width = static_cast<JDIMENSION>(image->Width());
    compressor->image_height = static_cast<JDIMENSION>(image->Height());
    compressor->input_components = settings->colour ? 3 : 1;
    compressor->in_color_space = settings->colour ? JCS_RGB : JCS_GRAYSCALE;
    // Defaults for the input colour space: sequential JFIF, YCbCr 4:2:0 for colour.
    jpeg_set_defaults(compressor);
    compressor->optimize_coding = settings->optimizeCoding;
    compressor->smoothing_factor = settings->smoothing;
    jpeg_set_quality(compressor, settings->quality, TRUE);
    if (settings->metadata != nullptr) SetJpegDensity(compressor, *settings->metadata);
    if (settings->progressive) jpeg_simple_progression(compressor);
    jpeg_start_compress(compressor, TRUE);
    if (settings->metadata != nullptr) WriteJpegMetadataMarkers(compressor, *settings->metadata);
    const JDIMENSION height = compressor->image_height;
    while (compressor->next_scanline < height) {
        const JDIMENSION first = compressor->next_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, height - first);
        if (DeadlinePassed()) {
            session->loaded = Status::Make(StatusCode::TimedOut);
            return false;
        }
        if (settings->feed != nullptr && !settings->feed->WaitForRows(first + count)) {
            session->sourceFailed = true;
            return false;
        }
        if (!LoadStrip(session, *image, first, count, settings->widen)) return false;
        const size_t stripRowBytes = settings->widen ? 3 * static_cast<size_t>(image->Width())
                                                     : static_cast<size_t>(image->RowBytes());
        for (JDIMENSION i = 0; i < count; ++i) session->rows[i] = session->strip.Data() + stripRowBytes * i;
        const JDIMENSION written = jpeg_write_scanlines(compressor, session->rows, count);
        if (written == 0) return false;
        if (settings->progress != nullptr) {
            for (JDIMENSION i = 0; i < written; ++i)
                ReportProgress(settings->progress, kProgressWriting, static_cast<int>(first + i),
                               static_cast<int>(height));
        }
    }
    jpeg_finish_compress(compressor);
    return true;
}

}  // namespace

int JpegCodec::WriteReporting(const char* path, const RasterImage* image, int quality, int colour,
                              int optimizeCoding, int smoothing, ProgressSink progress,
                              const ImageMetadata* metadata, bool progressive, const RowFeed* feed) {
    Reset();
    if (path == nullptr || image == nullptr || image->Width() < 1 || image->Height() < 1 ||
        image->Pixels() == nullptr) {
        failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return 0;
    }
    if (quality < 1 || quality > 100 || smoothing < 0 || smoothing > 100) {
        failure_ = Status::Make(StatusCode::Unsupported, "JPEG quality must be 1..100 and smoothing 0..100");
        return 0;
    }
    std::unique_ptr<JpegWriteSession> session;
    try {
        session = std::make_unique<JpegWriteSession>();
    } catch (const std::bad_alloc&) {
        failure_ = Status::Make(StatusCode::NoMemory);
        return 0;
    }
    // The bytes go to a temporary file beside the target; a missing folder creates nothing.
    if (!session->target.Open(path)) {
        failure_ = session->target.Failure();
        return 0;
    }
    const bool colourFile = colour == 1;
    const int height = image->Height();

    // The caller's image is written as it is when it already has the file's layout, or when it is a
    // depth-8 picture for a colour file (widened a strip at a time); otherwise a converted copy is
    // written, and the caller's image stays unchanged.
    const bool widen = colourFile && image->Depth() == 8;
    if (widen) session->widening = WideningTableOf(*image);
    RasterImage converted;
    const RasterImage* rows = widen ? image : InLayout(*image, colourFile ? 24 : 8, 0, converted);
    // Sized in 64 bits; the buffer's size is 32.
    const uint64_t stripBytes =
        widen ? uint64_t{3} * static_cast<uint64_t>(image->Width()) * kRowsPerCall
              : (rows != nullptr ? static_cast<uint64_t>(rows->RowBytes()) * kRowsPerCall : 0);
    if (rows == nullptr) {
        failure_ = NoRoomFor(converted.StoreFailure(), "a converted copy");
    } else if (stripBytes > UINT32_MAX || session->strip.Allocate(static_cast<uint32_t>(stripBytes)) != 1 ||
               (widen &&
                session->narrow.Allocate(static_cast<uint32_t>(rows->RowBytes()) * kRowsPerCall) != 1)) {
        failure_ = Status::Make(StatusCode::NoMemory);
    } else if (feed != nullptr && rows != image) {
        // A copy would read rows the reader has not finished.
        failure_ =
            Status::Make(StatusCode::Unsupported, "a picture still being read must be in the file's layout");
    } else {
        const WriteSettings settings{quality,  colourFile,  optimizeCoding, smoothing, progress,
                                     metadata, progressive, feed,           widen};
        if (!CompressGuarded(session.get(), rows, &settings)) {
            if (session->sourceFailed) {
                failure_ = Status::Make(StatusCode::Truncated, "the picture being read failed");
            } else if (!session->loaded.IsOk()) {
                failure_ = session->loaded;
            } else if (session->error.manager.msg_code == JERR_FILE_WRITE && session->writeErrno != 0) {
                failure_ = Status::FromErrno(session->writeErrno, "cannot write the target");
            } else {
                failure_ =
                    Status::Make(StatusCode::Corrupt, std::string("JPEG encoder: ") + session->error.message);
            }
        } else if (feed != nullptr && !feed->WaitForVerdict()) {
            failure_ = Status::Make(StatusCode::Truncated, "the picture being read failed");
        } else if (!session->target.Commit()) {
            failure_ = session->target.Failure();
        }
    }
    ReportProgress(progress, kProgressWriting, height - 1, height);
    return failure_.IsOk() ? 1 : 0;
}

}  // namespace velmora

namespace velmora {

PixelLayout JpegCodec::LayoutFor(PixelLayout decoded) const {
    if (writeSettings_.grey) return {8, 0};
    if (decoded.depth == 8) return decoded;
    return {24, 0};
}

SamplesWritten JpegCodec::Samples() const {
    return writeSettings_.grey ? SamplesWritten::Grey : SamplesWritten::Rgb;
}

bool JpegCodec::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                      ProgressSink progress, const RowFeed* feed) {
    Reset();
    pending_.reset();
    if (path == nullptr || pixels.Width() < 1 || pixels.Height() < 1 || pixels.Pixels() == nullptr) {
        failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return false;
    }
    pending_ = PendingWrite{path, &pixels, metadata, progress, feed};
    return true;
}

bool JpegCodec::Commit() {
    if (!pending_) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return false;
    }
    const PendingWrite write = *pending_;
    pending_.reset();
    if (const std::shared_ptr<const CodedJpeg> coded = std::exchange(coded_, nullptr)) {
        SafeOutputFile output;
        if (!output.Open(write.path) ||
            (!coded->bytes.empty() &&
             std::fwrite(coded->bytes.data(), coded->bytes.size(), 1, output.Stream()) != 1) ||
            !output.Commit()) {
            failure_ = output.Failure().IsOk() ? Status::FromErrno(errno, "cannot write the target")
                                               : output.Failure();
            return false;
        }
        ReportProgress(write.progress, kProgressWriting, write.pixels->Height() - 1, write.pixels->Height());
        return true;
    }
    const JpgSettings& s = writeSettings_;
    return WriteReporting(write.path, write.pixels, s.quality, s.grey ? 0 : 1, s.optimize ? 1 : 0,
                          s.smoothing, write.progress, write.metadata, s.progressive, write.feed) == 1;
}

bool JpegCodec::TakesCodedJpeg(const CodedJpeg& coded) const {
    const JpgSettings defaults;
    const JpgSettings& s = writeSettings_;
    return coded.rebuilt && s.grey == defaults.grey && s.quality == defaults.quality &&
           s.optimize == defaults.optimize && s.smoothing == defaults.smoothing &&
           s.progressive == defaults.progressive;
}

void JpegCodec::Abandon() {
    coded_.reset();
    pending_.reset();
    Reset();
}

}  // namespace velmora
