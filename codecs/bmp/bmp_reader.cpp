/*
 * Reads a BMP in two steps that share the session in read_. BeginRead parses the format, describes
 * the picture in header_ and opens the session as its last act; Read then shapes the image, copies
 * the palette and decodes the pixels, and refuses to run when no session is open. The session
 * holds plain pointers to the source and the image, so both must outlive the call to Read.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_layout.h"
#include "codecs/bmp/bmp_metadata.h"
#include "codecs/bmp/bmp_pixels.h"
#include "image/shape_image.h"

namespace velmora {

bool ProbeBmp(std::span<const uint8_t> head) {
    // The size test comes first because a shorter head has no second byte to look at.
    return head.size() >= 2 && head[0] == bmp::kSignatureB &&
           (head[1] == bmp::kSignatureM || head[1] == bmp::kSignatureA);
}

// Drops an unfinished write as well as the read state, which abandons that write's temporary file.
int BmpCodec::Reset() {
    write_.reset();
    return ReaderBase::Reset();
}

// Reports the last row even on failure, so the sink gets the same closing report as after a
// complete read. Without a session there is no sink or height to report with.
int BmpCodec::FailRead(Status why) {
    if (read_) {
        const int height = static_cast<int>(read_->format.height);
        ReportProgress(read_->progress, kProgressReading, height - 1, height);
    }
    return Fail(std::move(why));
}

int BmpCodec::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    // ParseBmpFormat tells a file that is not a BMP apart itself, with the reason.
    if (!StartRead(source, image, progress, nullptr, "BMP file")) return 0;
    bmp::BmpFormat format;
    Status parsed = bmp::ParseBmpFormat(source, &format);
    if (!parsed.IsOk()) return FailRead(std::move(parsed));

    const bool indexed = format.ImageDepth() == 8;
    // Clamped rather than cast: a height of 5,000,000,000 would wrap to 705,032,704 and look
    // plausible, whereas here it shows as 4,294,967,295.
    header_.width = static_cast<uint32_t>(std::min<int64_t>(format.width, UINT32_MAX));
    header_.height = static_cast<uint32_t>(std::min<int64_t>(format.height, UINT32_MAX));
    // The file's own depth, not the image's: a 4-bit picture reports 4 although its indexes are
    // stored in 8 bits.
    header_.bitsPerSample = indexed ? format.bitCount : 8;
    header_.channels = indexed ? 1 : format.alpha ? 4 : 3;
    header_.colour = indexed ? ColourKind::Indexed : format.alpha ? ColourKind::Rgba : ColourKind::Rgb;
    header_.hasAlpha = format.alpha;
    header_.variant = format.Variant();
    header_.metadata.resolution = ResolutionFromBmp(format.xPelsPerMeter, format.yPelsPerMeter);
    if (format.profileSize > 0) {
        // A V5 header's embedded profile, when it lies within the file and is of a sane size.
        const uint64_t size = source.Size();
        // The size limit is tested before the buffer is allocated. The range test then subtracts
        // only once the offset is known to be within the file, so nothing wraps: in a file of 1000
        // bytes, a 200-byte profile at 900 fails because 200 > 100.
        if (format.profileSize > kMaxMetadataBytes) {
            header_.warnings.push_back("dropped an oversized ICC profile");
        } else if (format.profileOffset <= size && format.profileSize <= size - format.profileOffset) {
            std::vector<uint8_t> icc(format.profileSize);
            if (source.ReadAt(format.profileOffset, icc) == icc.size()) header_.metadata.icc = std::move(icc);
        } else {
            header_.warnings.push_back("dropped an ICC profile that lies outside the file");
        }
    }
    read_.emplace();
    read_->source = &source;
    read_->image = image;
    read_->progress = progress;
    read_->format = format;
    return 1;
}

int BmpCodec::Read() {
    if (!read_) return FailUnopened();
    const ReadSession& session = *read_;
    const bmp::BmpFormat& format = session.format;
    const int depth = format.ImageDepth();
    // ShapeImage refuses any picture whose pixels do not fit the store before anything large exists.
    // Run-length data lands a pixel at a time through the mapping; rows of fixed size go in
    // through the store's file.
    const bool runLength = format.layout == bmp::PixelLayout::Rle8 || format.layout == bmp::PixelLayout::Rle4;
    Status shaped =
        ShapeImage(*session.image, format.width, format.height, depth,
                   depth == 8 ? static_cast<int>(format.paletteCount) : 0,
                   runLength ? MappedTempStore::Filling::ThroughView : MappedTempStore::Filling::ThroughFile);
    if (!shaped.IsOk()) return FailRead(std::move(shaped));
    // Has to follow ShapeImage, which makes room for paletteCount entries, and precede the
    // decoding, which expects the palette in place.
    if (depth == 8) std::copy_n(format.palette.begin(), format.paletteCount, session.image->PaletteEntries());
    std::string warning;
    Status decoded = bmp::DecodeBmpPixels(*session.source, format, *session.image, session.progress,
                                          options_.salvage, &warning);
    if (!decoded.IsOk()) return FailRead(std::move(decoded));
    // Filled when salvage kept a picture whose data ended early; the read still succeeds.
    if (!warning.empty()) header_.warnings.push_back(warning);
    const int height = static_cast<int>(format.height);
    ReportProgress(session.progress, kProgressReading, height - 1, height);
    return Finish();
}

}  // namespace velmora
