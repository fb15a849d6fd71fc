/*
 * Decodes the pixel data of a bitmap whose headers are already parsed into an image shaped
 * beforehand, either as chunks of uncompressed rows or as one run-length stream. DecodeBmpPixels
 * picks the path by layout: DecodeRows reads a chunk, passes its rows through RowConverter and
 * stores them in top-down order, while DecodeBmpRle paints straight into rows it gets from a
 * callback. Both paths treat data that stops early alike: a Truncated status, or with salvage an
 * Ok status and a warning, whose pointer must then be valid.
 */
#include "codecs/bmp/bmp_pixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/byte_buffer.h"
#include "base/byte_order.h"
#include "image/rgb_rows.h"

namespace velmora::bmp {

namespace {

// Uncompressed rows are read about this many bytes at a time.
constexpr uint64_t kChunkBytes = uint64_t{1} << 20;
// A count byte of 0 is the escape; the byte after it is one of the three codes below or, from 3
// up, the length of a literal.
constexpr uint8_t kEscape = 0;
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// A component of `bits` bits widened to 8, rounded: a 5-bit 31 is 255, a 1-bit 1 is 255.
class ComponentScale {
  public:
    explicit ComponentScale(const ComponentMask& mask) : mask_(mask) {
        if (mask.bits > 0 && mask.bits < 32) max_ = (uint64_t{1} << mask.bits) - 1;
        if (mask.bits == 32) max_ = UINT32_MAX;
    }
    // Adding half of max_ before dividing rounds to nearest: a 5-bit 16 gives (4080 + 15) / 31 =
    // 132.
    uint8_t operator()(uint32_t pixel) const {
        if (mask_.bits == 0) return 0;
        const uint64_t value = (pixel & mask_.mask) >> mask_.shift;
        if (mask_.bits == 8) return static_cast<uint8_t>(value);
        return static_cast<uint8_t>((value * 255 + max_ / 2) / max_);
    }

  private:
    ComponentMask mask_;
    // Stays 1 for an absent component, so the divisor is not 0 whatever the mask.
    uint64_t max_ = 1;
};

// The leftmost pixel sits in the highest bits: at 2 bits, the byte 0x1B unpacks to 0, 1, 2, 3 with
// shifts of 6, 4, 2 and 0. Padding at the row's end is not read, as the loop counts pixels.
void UnpackIndexes(const uint8_t* in, uint8_t* out, int64_t width, int bitCount) {
    if (bitCount == 8) {
        std::memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    const int perByte = 8 / bitCount;
    const uint8_t mask = static_cast<uint8_t>((1u << bitCount) - 1);
    for (int64_t x = 0; x < width; ++x) {
        const int slot = static_cast<int>(x % perByte);
        out[x] = static_cast<uint8_t>(in[x / perByte] >> (8 - bitCount * (slot + 1)) & mask);
    }
}

// Turns one file row into an image row; returns the OR of the alpha samples seen.
class RowConverter {
  public:
    explicit RowConverter(const BmpFormat& format)
        : format_(format),
          red_(format.masks[0]),
          green_(format.masks[1]),
          blue_(format.masks[2]),
          alpha_(format.masks[3]) {
        // 16-bit pixels have few enough values to convert each once.
        if (format.layout == PixelLayout::Masked && format.bitCount == 16) {
            table_.resize(65536);
            for (uint32_t v = 0; v < table_.size(); ++v) {
                // Alpha goes first, the byte order of a 32-bit image row, so ConvertMasked can
                // copy an entry as it stands.
                table_[v] = {alpha_(v), red_(v), green_(v), blue_(v)};
            }
        }
    }

    uint8_t Convert(const uint8_t* in, uint8_t* out) const {
        const int64_t width = format_.width;
        switch (format_.layout) {
            case PixelLayout::Indexed:
                UnpackIndexes(in, out, width, format_.bitCount);
                return 0;
            case PixelLayout::Bgr24:
                CopySwappingRedBlue(in, out, static_cast<size_t>(width));
                return 0;
            case PixelLayout::Masked:
                return ConvertMasked(in, out);
            case PixelLayout::Rle8:
            case PixelLayout::Rle4:
                break;
        }
        return 0;
    }

  private:
    uint8_t ConvertMasked(const uint8_t* in, uint8_t* out) const {
        const int64_t width = format_.width;
        const bool alpha = format_.alpha;
        uint8_t seen = 0;
        for (int64_t x = 0; x < width; ++x) {
            std::array<uint8_t, 4> argb;
            if (format_.bitCount == 16) {
                argb = table_[LoadLe16(in)];
                in += 2;
            } else {
                const uint32_t v = LoadLe32(in);
                argb = {alpha_(v), red_(v), green_(v), blue_(v)};
                in += 4;
            }
            if (alpha) {
                seen |= argb[0];
                std::memcpy(out, argb.data(), 4);
                out += 4;
            } else {
                // Skipping the leading alpha byte leaves red, green, blue for a 24-bit image.
                std::memcpy(out, argb.data() + 1, 3);
                out += 3;
            }
        }
        return seen;
    }

    // Held by reference: the format must outlive the converter.
    const BmpFormat& format_;
    ComponentScale red_;
    ComponentScale green_;
    ComponentScale blue_;
    ComponentScale alpha_;
    std::vector<std::array<uint8_t, 4>> table_;
};

std::string EndedAfter(int64_t rows, int64_t height) {
    return "BMP file ends after " + std::to_string(rows) + " of " + std::to_string(height) + " rows";
}

// The image must already have the format's width, height and ImageDepth(), since Convert writes
// rows of that shape at a stride of image.RowBytes().
Status DecodeRows(const ByteSource& source, const BmpFormat& format, RasterImage& image,
                  ProgressSink progress, bool salvage, std::string* warning) {
    const uint64_t rowBytes = format.FileRowBytes();
    const int64_t height = format.height;
    // A row longer than a chunk is still read whole, one at a time. 24-bit rows of 1000 pixels
    // take 3000 bytes, so 349 fit in a chunk.
    const uint64_t rowsPerChunk = std::max<uint64_t>(1, kChunkBytes / rowBytes);
    // The buffers take a 32-bit size, so the product is checked before the cast below could cut
    // it.
    if (rowBytes * rowsPerChunk > UINT32_MAX)
        return Status::Make(StatusCode::TooLarge, "BMP rows are too long");
    // The rows of a chunk are converted in the cache and copied into the image at once, through
    // its file, in the image's top-down order.
    const uint64_t imageRowBytes = static_cast<uint64_t>(image.RowBytes());
    ByteBuffer chunk;
    ByteBuffer converted;
    if (!chunk.Allocate(static_cast<uint32_t>(rowBytes * rowsPerChunk)) ||
        imageRowBytes * rowsPerChunk > UINT32_MAX ||
        !converted.Allocate(static_cast<uint32_t>(imageRowBytes * rowsPerChunk)))
        return Status::Make(StatusCode::NoMemory);
    const RowConverter converter(format);
    uint8_t alphaSeen = 0;
    for (int64_t first = 0; first < height;) {
        const uint64_t wanted = std::min<uint64_t>(rowsPerChunk, static_cast<uint64_t>(height - first));
        Status readError;
        const uint64_t offset = format.pixelDataOffset + rowBytes * static_cast<uint64_t>(first);
        const size_t got =
            source.ReadAt(offset, chunk.Bytes().first(static_cast<size_t>(rowBytes * wanted)), &readError);
        // A reported read error fails even with salvage; a short read without one is handled as a
        // truncated file further down.
        if (!readError.IsOk()) return readError;
        // A row cut off partway is dropped by the division and counts as missing.
        const uint64_t whole = got / rowBytes;
        for (uint64_t i = 0; i < whole; ++i) {
            // Rows are reversed inside the chunk here, and the chunk itself is placed from the
            // bottom below. With height 10 and chunks of 4, file row 0 goes to slot 3 of a chunk
            // stored at image row 6, which makes it image row 9.
            const uint64_t at = format.bottomUp ? whole - 1 - i : i;
            alphaSeen |=
                converter.Convert(chunk.Data() + i * rowBytes, converted.Data() + at * imageRowBytes);
        }
        const int64_t top = format.bottomUp ? height - first - static_cast<int64_t>(whole) : first;
        Status stored = image.StoreRows(static_cast<int>(top), static_cast<int>(whole),
                                        converted.Bytes().first(static_cast<size_t>(whole * imageRowBytes)));
        if (!stored.IsOk()) return stored;
        // Reported after the store and in file order, so the numbers rise for bottom-up files too.
        for (uint64_t i = 0; i < whole; ++i) {
            const int64_t fileRow = first + static_cast<int64_t>(i);
            ReportProgress(progress, kProgressReading, static_cast<int>(fileRow), static_cast<int>(height));
        }
        if (whole < wanted) {
            const int64_t done = first + static_cast<int64_t>(whole);
            if (!salvage) return Status::Make(StatusCode::Truncated, EndedAfter(done, height));
            *warning = EndedAfter(done, height) + "; kept the rows before it";
            // Leaves the loop but not the function: the alpha check below still applies to the
            // rows that were kept.
            break;
        }
        first += static_cast<int64_t>(wanted);
    }
    if (format.alpha && alphaSeen == 0) {
        // Many writers declare an alpha mask and leave every alpha 0; a picture in which nothing
        // would show is read as opaque, as browsers read it.
        for (int y = 0; y < image.Height(); ++y) {
            // Alpha is byte 0 of each four-byte pixel, so the colours stay as decoded.
            uint8_t* p = image.Row(y);
            for (int x = 0; x < image.Width(); ++x) p[4 * x] = 255;
        }
    }
    return Status::Ok();
}

struct RowTarget {
    RasterImage* image;
    int64_t height;
};

// Run-length rows count from the bottom: y 0 is the image's last row. The decoder asks for y below
// the height only, which keeps the result within the image.
uint8_t* RowFromBottom(void* context, int64_t y) {
    const auto* target = static_cast<RowTarget*>(context);
    return target->image->Row(static_cast<int>(target->height - 1 - y));
}

}  // namespace

// Returns the number of bytes consumed, or -1 when the data runs out first, with rowsDone then
// holding the rows completed. The callback must give at least `width` writable bytes per row.
// Skipped pixels are not written, so they keep what the row held before.
int64_t DecodeBmpRle(std::span<const uint8_t> data, bool fourBit, int64_t width, int64_t height,
                     uint8_t* (*row)(void* context, int64_t y), void* context, int64_t* rowsDone) {
    size_t at = 0;
    int64_t x = 0;
    int64_t y = 0;
    uint8_t* line = height > 0 ? row(context, 0) : nullptr;
    auto put = [&](uint8_t index) {
        // Pixels past the row's end are dropped: a run never spills into the next row.
        if (x < width) line[x] = index;
        ++x;
    };
    // The line pointer is refreshed only while y is inside the picture; past it the main loop ends
    // before another pixel is put.
    auto nextRows = [&](int64_t count) {
        y += count;
        *rowsDone = std::min(y, height);
        if (y < height) line = row(context, y);
    };
    *rowsDone = 0;
    while (y < height) {
        // Here and below `at` advances only after a length check, so it cannot pass data.size()
        // and the subtraction cannot wrap.
        if (data.size() - at < 2) return -1;
        const uint8_t count = data[at];
        const uint8_t code = data[at + 1];
        at += 2;
        if (count != kEscape) {
            // A 4-bit run alternates the two halves of its code: count 5 with 0x12 paints 1, 2, 1,
            // 2, 1. The test on x cuts short a run that has overshot the row.
            for (int i = 0; i < count && x <= width; ++i) {
                put(fourBit ? static_cast<uint8_t>(i % 2 == 0 ? code >> 4 : code & 0x0F) : code);
            }
            continue;
        }
        // A full row does not advance by itself; only this code or a delta moves to another row.
        if (code == kEndOfLine) {
            x = 0;
            nextRows(1);
        } else if (code == kEndOfBitmap) {
            *rowsDone = height;
            // An early end of bitmap is a proper end, so the rows left unpainted count as done and
            // no truncation is reported.
            return static_cast<int64_t>(at);
        } else if (code == kDelta) {
            if (data.size() - at < 2) return -1;
            // A delta keeps the column when it changes row: 5 right and 1 down from x 10, y 3
            // continues at x 15, y 4.
            x += data[at];
            const int64_t down = data[at + 1];
            at += 2;
            if (down > 0) nextRows(down);
        } else {
            // A literal of `code` pixels, padded to a whole number of 16-bit words.
            const size_t bytes = fourBit ? (code + 1u) / 2u : code;
            // Five 4-bit pixels need 3 bytes and occupy 4; four need 2 and get no padding.
            const size_t padded = bytes + (bytes & 1u);
            if (data.size() - at < padded) return -1;
            for (int i = 0; i < code && x <= width; ++i) {
                const uint8_t b = data[at + (fourBit ? static_cast<size_t>(i / 2) : static_cast<size_t>(i))];
                put(fourBit ? static_cast<uint8_t>(i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
            // Skips the whole literal even if the loop stopped at the row's end, so the next code
            // is read from the right place.
            at += padded;
        }
    }
    *rowsDone = height;
    // Reaching the last row's end suffices; an end-of-bitmap code after it is neither needed nor
    // read.
    return static_cast<int64_t>(at);
}

Status DecodeBmpPixels(const ByteSource& source, const BmpFormat& format, RasterImage& image,
                       ProgressSink progress, bool salvage, std::string* warning) {
    if (format.layout != PixelLayout::Rle8 && format.layout != PixelLayout::Rle4) {
        return DecodeRows(source, format, image, progress, salvage, warning);
    }
    // Run-length data is read whole: it is no larger than the file that holds it.
    const uint64_t dataBytes = source.Size() - std::min<uint64_t>(source.Size(), format.pixelDataOffset);
    // Views either the source's own memory or `copy`, which is declared in this scope so that it
    // lives through the decoding.
    std::span<const uint8_t> data;
    ByteBuffer copy;
    if (!source.Memory().empty()) {
        data = source.Memory().subspan(std::min<size_t>(format.pixelDataOffset, source.Memory().size()));
    } else {
        if (dataBytes > UINT32_MAX)
            return Status::Make(StatusCode::TooLarge, "BMP run-length data too large");
        if (dataBytes > 0 && !copy.Allocate(static_cast<uint32_t>(dataBytes)))
            return Status::Make(StatusCode::NoMemory);
        Status readError;
        const size_t got = source.ReadAt(format.pixelDataOffset, copy.Bytes(), &readError);
        if (!readError.IsOk()) return readError;
        // A short read just shortens the span, and the decoder then finds where the data ends.
        data = copy.Bytes().first(got);
    }
    RowTarget target{&image, format.height};
    int64_t rowsDone = 0;
    const int64_t used = DecodeBmpRle(data, format.layout == PixelLayout::Rle4, format.width, format.height,
                                      RowFromBottom, &target, &rowsDone);
    // The decoder reports no rows itself, so the last row is reported once here, for truncated
    // data too.
    ReportProgress(progress, kProgressReading, static_cast<int>(format.height - 1),
                   static_cast<int>(format.height));
    if (used >= 0) return Status::Ok();
    const std::string ended = "BMP run-length data ends after " + std::to_string(rowsDone) + " of " +
                              std::to_string(format.height) + " rows";
    if (!salvage) return Status::Make(StatusCode::Truncated, ended);
    *warning = ended + "; kept the rows before it";
    return Status::Ok();
}

}  // namespace velmora::bmp
