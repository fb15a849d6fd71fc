#include <array>
#include <new>
#include <span>
#include <string>

#include "base/byte_order.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_exif.h"
#include "codecs/tiff/tiff_handle.h"
#include "codecs/tiff/tiff_metadata.h"
#include "codecs/tiff/tiff_pixels.h"
#include "image/shape_image.h"

namespace velmora {

namespace {

constexpr uint64_t kRgbaBytesPerPixel = 4;
constexpr uint16_t kClassicVersion = 42;
constexpr uint16_t kBigTiffVersion = 43;

// ---- libtiff's view of a ByteSource: reads through the session's cursor, never writes. ----

SourceCursor& CursorOf(thandle_t handle) {
    return static_cast<TiffReadSession*>(handle)->cursor;
}

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) {
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(
        CursorOf(handle).Read(std::span<uint8_t>(static_cast<uint8_t*>(data), static_cast<size_t>(size))));
}

tmsize_t WriteProc(thandle_t /*handle*/, void* /*data*/, tmsize_t /*size*/) {
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    SourceCursor& cursor = CursorOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = cursor.Tell();
    if (whence == SEEK_END) base = cursor.Size();
    if (offset > UINT64_MAX - base || !cursor.Seek(base + offset)) return static_cast<toff_t>(-1);
    return cursor.Tell();
}

int CloseProc(thandle_t /*handle*/) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return CursorOf(handle).Size();
}

// Bytes borrowed from memory are handed to libtiff as its "mapped file", so it reads strips in
// place; a file source is read through ReadProc.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    const std::span<const uint8_t> memory = static_cast<TiffReadSession*>(handle)->source->Memory();
    if (memory.empty()) return 0;
    // libtiff only reads a mapping opened for reading.
    *base = const_cast<uint8_t*>(memory.data());
    *size = memory.size();
    return 1;
}

void UnmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// Most writers put the directory after the pixels, so a cut file has usually lost it, and with
// it every record of where the strips are and what they hold: nothing of the picture can be
// salvaged. Empty when the directory's entries lie whole in the file (or the header is short).
std::string DirectoryLost(const ByteSource& source) {
    const std::span<const uint8_t> head = source.Head();
    if (head.size() < 16) return {};
    const bool bigEndian = head[0] != 'I';
    const bool big = Load16(head.data() + 2, bigEndian) == kBigTiffVersion;
    const uint64_t at = big ? Load64(head.data() + 8, bigEndian) : Load32(head.data() + 4, bigEndian);
    const uint64_t size = source.Size();
    const std::string where = " (at byte " + std::to_string(at) + " of " + std::to_string(size) + ")";
    const std::string why = ": it says where the pixels are, so nothing can be salvaged";
    if (at == 0) return {};
    if (at >= size) return "TIFF file ends before its directory" + where + why;
    std::array<uint8_t, 8> count{};
    const size_t countBytes = big ? 8 : 2;
    const uint64_t entryBytes = big ? 20 : 12;
    if (source.ReadAt(at, std::span<uint8_t>(count.data(), countBytes)) != countBytes ||
        (big ? Load64(count.data(), bigEndian) : Load16(count.data(), bigEndian)) >
            (size - at - countBytes) / entryBytes)
        return "TIFF file ends inside its directory" + where + why;
    return {};
}

}  // namespace

bool ProbeTiff(std::span<const uint8_t> head) {
    if (head.size() < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
    const uint16_t version = Load16(head.data() + 2, !little);
    return version == kClassicVersion || version == kBigTiffVersion;
}

TiffCodec::TiffCodec() = default;

TiffCodec::~TiffCodec() {
    Reset();
}

int TiffCodec::Reset() {
    // A write still open here did not finish: its temporary file goes, the target stays as it was.
    write_.reset();
    writeWarnings_.clear();
    return ReaderBase::Reset();
}

void TiffCodec::EndSession() {
    read_.reset();
}

int TiffCodec::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbeTiff, "TIFF file")) return 0;
    SilenceTiffHandlers();
    try {
        read_ = std::make_unique<TiffReadSession>(source);
    } catch (const std::bad_alloc&) {
        return Fail(Status::Make(StatusCode::NoMemory));
    }
    TiffReadSession& session = *read_;
    session.messages.fileName = source.Name();
    const tiff::MessageScope scope(&session.messages);
    const tiff::Options options = tiff::OptionsFor(&session.messages);
    if (!options) return Fail(Status::Make(StatusCode::NoMemory));
    session.tiff.reset(TIFFClientOpenExt(source.Name().c_str(), "r", &session, ReadProc, WriteProc, SeekProc,
                                         CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
    header_.warnings = session.messages.TakeWarnings();
    if (!session.tiff) {
        if (!session.cursor.Error().IsOk()) return Fail(session.cursor.Error());
        if (std::string lost = DirectoryLost(source); !lost.empty())
            return Fail(Status::Make(StatusCode::Truncated, std::move(lost)));
        return Fail(Status::Make(StatusCode::Corrupt, "TIFF header: " + session.messages.error));
    }
    TIFF* tiff = session.tiff.get();
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        return Fail(Status::Make(StatusCode::Corrupt, "TIFF picture size " + std::to_string(width) + " x " +
                                                          std::to_string(height) + " is missing or empty"));
    }
    // The RGBA interface works in 4 bytes a pixel, and a strip or tile of it is held in one store,
    // whose size is 32-bit; a header asking for more than that for the whole picture is refused
    // here, before anything large exists. The 3-byte image then fits too.
    const uint64_t rasterBytes = static_cast<uint64_t>(width) * height * kRgbaBytesPerPixel;
    if (rasterBytes > kMaxPixelBytes) {
        return Fail(Status::Make(StatusCode::TooLarge, "a TIFF of " + std::to_string(width) + " x " +
                                                           std::to_string(height) +
                                                           " pixels does not fit in 4 GiB"));
    }
    // A claim the file's bytes cannot carry is refused before the image store is made.
    Status plausible = tiff::CheckPlausible(tiff, width, height, session.cursor.Size(), options_.salvage);
    if (!plausible.IsOk()) return Fail(std::move(plausible));
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    header_.width = width;
    header_.height = height;
    header_.bitsPerSample = bitsPerSample;
    header_.channels = samplesPerPixel;
    header_.colour = ColourKind::Rgb;
    header_.variant =
        std::to_string(bitsPerSample) + "-bit " + std::to_string(samplesPerPixel) + "-sample TIFF";
    // Each row is reported once it holds its final pixels, top down, unless the file stores its
    // rows bottom up (the reader then fills the image from the bottom).
    uint16_t storedOrientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &storedOrientation);
    header_.rowsInOrder =
        storedOrientation != ORIENTATION_BOTRIGHT && storedOrientation != ORIENTATION_BOTLEFT &&
        storedOrientation != ORIENTATION_RIGHTBOT && storedOrientation != ORIENTATION_LEFTBOT;
    CollectTiffMetadata(tiff, header_.metadata, header_.warnings);
    CollectTiffExif(tiff, source, header_.metadata, header_.warnings);
    for (std::string& text : session.messages.TakeWarnings()) header_.warnings.push_back(std::move(text));
    session.image = image;
    session.progress = progress;
    session.width = width;
    session.height = height;
    return 1;
}

int TiffCodec::Read() {
    if (!read_) return FailUnopened();
    TiffReadSession& session = *read_;
    RasterImage& image = *session.image;
    const ProgressSink progress = session.progress;
    // BeginRead bounded width * height * 4 by 32 bits, so these fit an int.
    const int width = static_cast<int>(session.width);
    const int height = static_cast<int>(session.height);
    const auto fail = [&](Status why) {
        ReportProgress(progress, kProgressReading, height - 1, height);
        return Fail(std::move(why));
    };

    const tiff::MessageScope scope(&session.messages);
    // Alpha is kept only when asked for; by default the picture is 24-bit, its alpha dropped.
    const uint16_t alpha = options_.keepAlpha ? tiff::DeclaredAlpha(session.tiff.get()) : 0;
    const int depth = alpha != 0 ? 32 : 24;
    const bool shaped = image.Width() == width && image.Height() == height && image.Depth() == depth;
    if (!shaped) {
        // Strips arrive as whole rows, which go in through the store's file; tiles as parts.
        Status made = ShapeImage(image, width, height, depth, 0,
                                 TIFFIsTiled(session.tiff.get()) ? MappedTempStore::Filling::ThroughView
                                                                 : MappedTempStore::Filling::ThroughFile);
        if (!made.IsOk()) return fail(std::move(made));
    }
    std::string salvaged;
    Status decoded = tiff::ReadRgbaRows(session.tiff.get(), image, alpha, progress,
                                        header_.rowsInOrder ? options_.rowsReady : nullptr, options_.salvage,
                                        session.messages, &salvaged);
    for (std::string& text : session.messages.TakeWarnings()) header_.warnings.push_back(std::move(text));
    if (!decoded.IsOk()) {
        // A source that could not be read says so rather than what libtiff made of it.
        if (!session.cursor.Error().IsOk()) return fail(session.cursor.Error());
        return fail(std::move(decoded));
    }
    if (!salvaged.empty()) header_.warnings.push_back(std::move(salvaged));
    image.Flush();
    ReportProgress(progress, kProgressReading, height - 1, height);
    return Finish();
}

}  // namespace velmora
