/*
 * Carries a write session for encoders that need the whole picture at once, and holds the row
 * helpers they share. Begin checks the request, opens the output and remembers the picture; Commit
 * has the derived class encode into the output's stream and then commits it; Abandon drops the
 * session. A session is open while output_ and pixels_ are both set. Picture and metadata are kept
 * as pointers, so they must live until Commit returns.
 */
#include "codecs/whole_picture_writer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "base/byte_buffer.h"

namespace velmora {

// Depth 32 stays 32 and every other depth becomes 24, the only two that Begin accepts.
PixelLayout WholePictureWriter::LayoutFor(PixelLayout decoded) const {
    return {decoded.depth == 32 ? 32 : 24, 0};
}

// Takes the reason by value because callers pass output_->Failure(), and the reset destroys that
// object before the reason is stored. Returns false so that callers can return the call itself.
bool WholePictureWriter::Fail(Status why) {
    output_.reset();
    pixels_ = nullptr;
    failure_ = std::move(why);
    return false;
}

bool WholePictureWriter::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                               ProgressSink progress, const RowFeed* feed) {
    // Drops a session still open from an earlier Begin, even if this one is then refused.
    Abandon();
    if (feed != nullptr)
        return Fail(Status::Make(StatusCode::Unsupported, std::string("the ") + format_ +
                                                              " writer takes the whole picture, not one "
                                                              "still being read"));
    if (path == nullptr || pixels.Width() < 1 || pixels.Height() < 1 ||
        (pixels.Depth() != 24 && pixels.Depth() != 32))
        return Fail(Status::Make(StatusCode::Unsupported, "no 24-bit picture to write"));
    // The format's own limits are checked before the output is opened, so a refused picture never
    // reaches Open.
    if (Status refused = Refusal(pixels); !refused.IsOk()) return Fail(std::move(refused));
    output_.emplace();
    if (!output_->Open(path)) return Fail(output_->Failure());
    pixels_ = &pixels;
    metadata_ = metadata;
    progress_ = progress;
    failure_ = Status::Ok();
    return true;
}

bool WholePictureWriter::Commit() {
    if (!output_ || pixels_ == nullptr) {
        // Keeps the reason of an earlier failed Begin or Commit; the general message is used only
        // when none is stored.
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return false;
    }
    if (Status coded = Encode(*pixels_, metadata_, progress_, output_->Stream()); !coded.IsOk())
        return Fail(std::move(coded));
    if (!output_->Commit()) return Fail(output_->Failure());
    // Reports the last row, 479 of 480, only after the output is committed, and before pixels_ is
    // cleared because it still needs the height.
    ReportProgress(progress_, kProgressWriting, pixels_->Height() - 1, pixels_->Height());
    output_.reset();
    pixels_ = nullptr;
    return true;
}

void WholePictureWriter::Abandon() {
    output_.reset();
    pixels_ = nullptr;
}

// Hands the rows to take from top to bottom and stops at the first status that is not OK. The
// buffers are reused, so a row is valid only during its call.
Status ForEachPackedRow(const RasterImage& image,
                        const std::function<Status(int y, std::span<const uint8_t> row)>& take) {
    const int height = image.Height();
    const uint64_t rowBytes = static_cast<uint64_t>(image.RowBytes());
    const bool alpha = image.Depth() == 32;
    // A band of about 4 MiB: few store reads, little memory beside the encoder's.
    const int bandRows = static_cast<int>(std::max<uint64_t>(1, (uint64_t{4} << 20) / rowBytes));
    const uint64_t bandBytes = rowBytes * static_cast<uint64_t>(std::min(bandRows, height));
    ByteBuffer band;
    std::vector<uint8_t> packed;
    try {
        if (alpha) packed.resize(static_cast<size_t>(rowBytes));
    } catch (const std::bad_alloc&) {
        return Status::Make(StatusCode::NoMemory, "no memory for a row given to the encoder");
    }
    // Allocate takes a 32-bit size, so a larger band is refused before the cast could cut it
    // short.
    if (bandBytes > UINT32_MAX || band.Allocate(static_cast<uint32_t>(bandBytes)) != 1)
        return Status::Make(StatusCode::NoMemory, "no memory for the rows given to the encoder");
    for (int first = 0; first < height; first += bandRows) {
        // The last band may be short: 2500 rows in bands of 1048 come as 1048, 1048 and 404.
        const int count = std::min(bandRows, height - first);
        Status loaded = image.LoadRows(first, count, band.Bytes().first(rowBytes * count));
        if (!loaded.IsOk()) return loaded;
        for (int y = 0; y < count; ++y) {
            std::span<const uint8_t> row(band.Data() + rowBytes * y, static_cast<size_t>(rowBytes));
            if (alpha) {
                // A,R,G,B as stored; encoders take the alpha last.
                for (size_t x = 0; x + 3 < row.size(); x += 4) {
                    packed[x] = row[x + 1];
                    packed[x + 1] = row[x + 2];
                    packed[x + 2] = row[x + 3];
                    packed[x + 3] = row[x];
                }
                // Only rows with alpha go through the packed copy; 24-bit rows are passed straight
                // from the band.
                row = packed;
            }
            if (Status taken = take(first + y, row); !taken.IsOk()) return taken;
        }
    }
    return Status::Ok();
}

// Builds one contiguous buffer of RowBytes() times Height() bytes. It is sized first because the
// copy below writes in place: with 4000-byte rows, row 3 starts at byte 12000.
Status PackPicture(const RasterImage& image, const char* encoder, std::vector<uint8_t>& packed) {
    const uint64_t rowBytes = static_cast<uint64_t>(image.RowBytes());
    const uint64_t total = rowBytes * static_cast<uint64_t>(image.Height());
    try {
        packed.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return Status::Make(StatusCode::NoMemory,
                            std::string("no memory for the picture given to the ") + encoder + " encoder");
    }
    return ForEachPackedRow(image, [&](int y, std::span<const uint8_t> row) {
        std::copy(row.begin(), row.end(), packed.begin() + static_cast<ptrdiff_t>(rowBytes * y));
        return Status::Ok();
    });
}

Status WriteAll(std::FILE* out, std::span<const uint8_t> bytes) {
    // The bytes go out as one item, so any short write returns 0 and counts as failure. An empty
    // span is skipped because fwrite returns 0 for it too.
    if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, out) != 1)
        return Status::FromErrno(errno, "cannot write the target");
    return Status::Ok();
}

}  // namespace velmora
