#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "base/byte_buffer.h"
#include "base/deadline.h"
#include "base/holders.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_exif.h"
#include "codecs/tiff/tiff_handle.h"
#include "codecs/tiff/tiff_metadata.h"

namespace velmora {

namespace {

// Rows copied out of the image at once: few system calls, and the band stays in the cache.
constexpr size_t kBandBytes = size_t{256} << 10;
// Bits in a sample of every file we write, and the size of the 8-bit grey ramp.
constexpr int kBitsPerSample = 8;
constexpr int kColorMapEntries = 256;
// Asking libtiff's default strip size with "no preference" gives strips of about 8 KiB.
constexpr uint32_t kNoStripPreference = 0xFFFFFFFF;

// "w" create, "l" little-endian. The last letter keeps sample bytes unchanged (FillOrder 1, no
// FillOrder tag): libtiff's "H" means the host's fill order, and where that is LSB-to-MSB libtiff
// would reverse every byte's bits on the way out, so "B" (MSB-to-LSB) stands in for it there.
constexpr const char* kWriteMode = HOST_FILLORDER == FILLORDER_MSB2LSB ? "wlH" : "wlB";

// An 8-bit file is a palette file whose colour map is a grey ramp 0, 256, ..., 65280 in each of
// red, green and blue, so that index i shows grey level i.
struct GreyRamp {
    std::array<uint16_t, kColorMapEntries> level{};
    GreyRamp() {
        for (int i = 0; i < kColorMapEntries; ++i)
            level[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 256);
    }
};

// The reason for a libtiff call that failed while writing: the system's errno when a write
// failed (a full disk), else libtiff's own words.
Status WriteFailure(int error, const tiff::ErrorText& text) {
    if (error != 0) return Status::FromErrno(error, "cannot write the target");
    return Status::Make(StatusCode::Io, std::string("TIFF writer: ") + text.message);
}

// The same after a libtiff call that may have written: the file's own record of a failed write
// comes first, as libtiff's message handling may have changed errno since.
Status WriteFailure(const TiffWriteSession& session) {
    return WriteFailure(session.file.Error() != 0 ? session.file.Error() : errno, session.error);
}

uint16_t CompressionTag(TiffCompression compression) {
    switch (compression) {
        case TiffCompression::Lzw:
            return COMPRESSION_LZW;
        case TiffCompression::Deflate:
            return COMPRESSION_ADOBE_DEFLATE;
        case TiffCompression::None:
            break;
    }
    return COMPRESSION_NONE;
}

}  // namespace

int TiffCodec::FailWrite(Status why) {
    write_.reset();
    failure_ = std::move(why);
    return 0;
}

int TiffCodec::BeginWriteReporting(const char* path, const RasterImage* image, int depth,
                                   ProgressSink progress, const ImageMetadata* metadata,
                                   TiffCompression compression, const RowFeed* feed) {
    Reset();
    if (depth != 8 && depth != 24)
        return FailWrite(Status::Make(StatusCode::Unsupported, "the TIFF writer takes depth 8 or 24"));
    if (image == nullptr || image->Width() < 1 || image->Height() < 1)
        return FailWrite(Status::Make(StatusCode::Unsupported, "no picture to write"));
    SilenceTiffHandlers();
    try {
        write_ = std::make_unique<TiffWriteSession>();
    } catch (const std::bad_alloc&) {
        return FailWrite(Status::Make(StatusCode::NoMemory));
    }
    TiffWriteSession& session = *write_;
    // libtiff writes into a temporary file beside the target; Write renames it into place.
    if (!session.output.Open(path)) return FailWrite(session.output.Failure());
    UniqueFd descriptor(session.output.DetachDescriptor());
    if (!descriptor.Valid()) return FailWrite(Status::FromErrno(errno, "cannot write the target"));
    const tiff::Options options = tiff::OptionsFor(&session.error);
    if (!options || !session.file.Open(std::move(descriptor)))
        return FailWrite(Status::Make(StatusCode::NoMemory));
    session.tiff.reset(session.file.OpenTiff(path, kWriteMode, options.get()));
    if (!session.tiff) return FailWrite(WriteFailure(0, session.error));
    session.depth = depth;
    session.progress = progress;
    session.image = image;
    session.metadata = metadata;
    session.compression = CompressionTag(compression);
    session.feed = feed;
    return 1;
}

int TiffCodec::Write() {
    if (!write_) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return 0;
    }
    TiffWriteSession& session = *write_;
    Status outcome = WriteBody();
    // TIFFClose cannot report a failure, so the directory is written by an explicit flush first.
    if (outcome.IsOk()) {
        errno = 0;
        if (TIFFFlush(session.tiff.get()) != 1 || !session.file.Flush()) outcome = WriteFailure(session);
    }
    session.tiff.reset();
    if (outcome.IsOk() && session.feed != nullptr && !session.feed->WaitForVerdict())
        outcome = Status::Make(StatusCode::Truncated, "the picture being read failed");
    if (outcome.IsOk() && !session.output.Commit()) outcome = session.output.Failure();
    if (!outcome.IsOk()) return FailWrite(std::move(outcome));
    write_.reset();
    return 1;
}

Status TiffCodec::WriteBody() {
    TiffWriteSession& session = *write_;
    TIFF* tiff = session.tiff.get();
    const RasterImage& image = *session.image;
    const int width = image.Width();
    const int height = image.Height();
    if (width < 1 || height < 1) return Status::Make(StatusCode::Unsupported, "no picture to write");
    const auto fail = [&](Status why) {
        ReportProgress(session.progress, kProgressWriting, height - 1, height);
        return why;
    };

    // The caller's image is never changed: another depth goes through a temporary copy.
    RasterImage converted;
    const RasterImage* source = InLayout(image, session.depth, 0, converted);
    if (source == nullptr) return fail(NoRoomFor(converted.StoreFailure(), "a converted copy"));
    // A copy would read rows the reader has not finished.
    if (session.feed != nullptr && source != &image)
        return fail(
            Status::Make(StatusCode::Unsupported, "a picture still being read must have the file's depth"));

    // The EXIF directories go first, ahead of the image directory's tags and rows.
    if (session.metadata != nullptr && !session.metadata->exif.empty()) {
        errno = 0;
        if (!WriteTiffExif(tiff, session.metadata->exif, writeWarnings_)) return fail(WriteFailure(session));
        // An entry libtiff refused is only left out; its words are no reason for a later failure.
        session.error = tiff::ErrorText();
    }

    const bool eightBit = session.depth == 8;
    const GreyRamp ramp;
    bool tagged = TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, eightBit ? 1 : 3) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kBitsPerSample) == 1;
    if (tagged && eightBit) {
        tagged = TIFFSetField(tiff, TIFFTAG_COLORMAP, ramp.level.data(), ramp.level.data(),
                              ramp.level.data()) == 1;
    }
    tagged = tagged &&
             TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, eightBit ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB) == 1 &&
             TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
             TIFFSetField(tiff, TIFFTAG_COMPRESSION, session.compression) == 1 &&
             TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, kNoStripPreference)) == 1;
    if (tagged && session.metadata != nullptr) tagged = SetTiffMetadata(tiff, *session.metadata);
    if (!tagged) return fail(WriteFailure(0, session.error));

    // Rows are copied out of the image, through its file, a band at a time into a buffer that
    // stays in the cache; libtiff copies 8-bit samples out and never rewrites them (only wider
    // samples are byte-swapped in place, and only a predictor, never set here, differences a row).
    // A row shorter than a scanline goes through one zero-filled buffer reused for every row.
    const tmsize_t scanlineBytes = TIFFScanlineSize(tiff);
    const size_t rowBytes = static_cast<size_t>(source->RowBytes());
    const bool direct = scanlineBytes == static_cast<tmsize_t>(rowBytes);
    const int bandRows =
        static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, static_cast<size_t>(height)));
    ByteBuffer band;
    ByteBuffer scanline;
    if (band.Allocate(static_cast<uint32_t>(rowBytes * static_cast<size_t>(bandRows))) != 1)
        return fail(Status::Make(StatusCode::NoMemory));
    if (!direct) {
        const uint64_t bufferBytes =
            static_cast<uint64_t>(std::max<tmsize_t>(scanlineBytes, static_cast<tmsize_t>(rowBytes))) + 4;
        if (scanlineBytes <= 0 || bufferBytes > UINT32_MAX ||
            scanline.Allocate(static_cast<uint32_t>(bufferBytes)) != 1) {
            return fail(Status::Make(StatusCode::NoMemory));
        }
        std::memset(scanline.Data(), 0, scanline.Size());
    }
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        if (DeadlinePassed()) return fail(Status::Make(StatusCode::TimedOut));
        if (session.feed != nullptr && !session.feed->WaitForRows(static_cast<uint32_t>(top + rows)))
            return fail(Status::Make(StatusCode::Truncated, "the picture being read failed"));
        Status loaded = source->LoadRows(top, rows, band.Bytes().first(rowBytes * static_cast<size_t>(rows)));
        if (!loaded.IsOk()) return fail(std::move(loaded));
        for (int k = 0; k < rows; ++k) {
            uint8_t* line = band.Data() + rowBytes * static_cast<size_t>(k);
            if (!direct) {
                std::memcpy(scanline.Data(), line, rowBytes);
                line = scanline.Data();
            }
            errno = 0;
            if (TIFFWriteScanline(tiff, line, static_cast<uint32_t>(top + k), 0) < 0)
                return fail(WriteFailure(session));
            ReportProgress(session.progress, kProgressWriting, top + k, height);
        }
    }
    ReportProgress(session.progress, kProgressWriting, height - 1, height);
    return Status::Ok();
}

}  // namespace velmora

namespace velmora {

PixelLayout TiffCodec::LayoutFor(PixelLayout /*decoded*/) const {
    return {writeSettings_.eightBit ? 8 : 24, 0};
}

bool TiffCodec::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                      ProgressSink progress, const RowFeed* feed) {
    return BeginWriteReporting(path, &pixels, writeSettings_.eightBit ? 8 : 24, progress, metadata,
                               writeSettings_.compression, feed) == 1;
}

}  // namespace velmora
