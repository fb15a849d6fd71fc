#include "codecs/tiff/tiff_pixels.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/byte_buffer.h"
#include "base/scratch_store.h"

namespace velmora::tiff {

namespace {

constexpr uint64_t kRgbaBytesPerPixel = 4;

// ---- How much a strip or tile's coded bytes can decode to, by each compression's arithmetic ----

// Deflate: the densest code is a 258-byte match whose length and distance codes take one bit each
// in a dynamic block, so a byte of stream gives at most 4 x 258 = 1032 bytes.
constexpr uint64_t kDeflateBytesPerByte = 1032;
// LZW: every code takes at least 9 bits and stands for one string of the table; an entry is one
// byte longer than an earlier one, so no string outgrows the table (4096 entries, 5120 where
// libtiff keeps its old-style compatibility room).
constexpr uint64_t kLzwMinCodeBits = 9;
constexpr uint64_t kLzwMostBytesPerCode = 5120;
// PackBits: the longest run, 128 bytes, takes two bytes (the count and the byte).
constexpr uint64_t kPackBitsBytesPerByte = 64;
// CCITT: a row can cost very little. Group 4 and two-dimensional Group 3 code a blank row under
// a blank reference row as one vertical-mode bit; modified Huffman rows start on a byte (RLE) or a
// 16-bit word (RLEW). So the least is one bit, 8 bits or 16 bits a row.
constexpr uint64_t kFaxMinBitsPerRow = 1;
constexpr uint64_t kRleMinBitsPerRow = 8;
constexpr uint64_t kRleWordMinBitsPerRow = 16;
// JPEG: every data unit of a complete scan costs at least one bit (its DC code; a progressive
// file's first scan has it too), and with sampling factors of 1 to 4 one data unit covers at most
// 32 x 32 pixels.
constexpr uint64_t kJpegMostPixelsPerBit = 32 * 32;

uint64_t SaturatingSum(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// What one strip or tile must decode to.
struct Strile {
    uint64_t bytes = 0;   // decoded bytes libtiff asks of the codec
    uint64_t rows = 0;    // rows of samples in it
    uint64_t pixels = 0;  // rows x its width in pixels
};

// Whether `coded` bytes of this compression can possibly decode to `need`; nullopt where the
// compression has no useful bound (old-style JPEG may take its data from anywhere in the file;
// LZMA, ZSTD, WebP, JBIG, PixarLog, LogLuv and the rest are not bounded here).
std::optional<bool> CanHold(uint16_t compression, uint64_t coded, const Strile& need) {
    const uint64_t bits = SaturatingProduct(coded, 8);
    switch (compression) {
        case COMPRESSION_NONE:
            return coded >= need.bytes;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return SaturatingProduct(coded, kDeflateBytesPerByte) >= need.bytes;
        case COMPRESSION_LZW:
            return SaturatingProduct(bits / kLzwMinCodeBits + 1, kLzwMostBytesPerCode) >= need.bytes;
        case COMPRESSION_PACKBITS:
            return SaturatingProduct(coded, kPackBitsBytesPerByte) >= need.bytes;
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return bits / kFaxMinBitsPerRow >= need.rows;
        case COMPRESSION_CCITTRLE:
            return bits / kRleMinBitsPerRow >= need.rows;
        case COMPRESSION_CCITTRLEW:
            return bits / kRleWordMinBitsPerRow >= need.rows;
        case COMPRESSION_JPEG:
            return SaturatingProduct(bits, kJpegMostPixelsPerBit) >= need.pixels;
        default:
            return std::nullopt;
    }
}

// The most bytes `coded` bytes can decode to, for the codings bounded in bytes; nullopt for the
// others (CCITT and JPEG are bounded in rows and pixels above, the rest not at all).
std::optional<uint64_t> MostBytes(uint16_t compression, uint64_t coded) {
    switch (compression) {
        case COMPRESSION_NONE:
            return coded;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return SaturatingProduct(coded, kDeflateBytesPerByte);
        case COMPRESSION_LZW:
            return SaturatingProduct(SaturatingProduct(coded, 8) / kLzwMinCodeBits + 1, kLzwMostBytesPerCode);
        case COMPRESSION_PACKBITS:
            return SaturatingProduct(coded, kPackBitsBytesPerByte);
        default:
            return std::nullopt;
    }
}

std::string StrileName(bool tiled, uint32_t index, uint32_t count) {
    return std::string(tiled ? "tile " : "strip ") + std::to_string(index + 1) + " of " +
           std::to_string(count);
}

}  // namespace

Status CheckPlausible(TIFF* tiff, uint32_t width, uint32_t height, uint64_t fileSize, bool salvage) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (count == 0)
        return Status::Make(StatusCode::Corrupt, std::string("TIFF without ") + (tiled ? "tiles" : "strips"));
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = height;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0)
            return Status::Make(StatusCode::Corrupt, "TIFF tiles of no size");
    }
    // Separate planes repeat the strips once a sample; the last strip of each may be short.
    const uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    bool anyPresent = false;
    // When salvaging, the rows of missing strips come out black. Those invented rows may not
    // outweigh what the bytes in the file could decode to at all, or a few kilobytes claiming
    // 30000 x 30000 would still cost gigabytes; a file cut part-way keeps its rows.
    uint64_t missingBytes = 0;
    uint64_t presentCapacity = 0;
    for (uint32_t index = 0; index < count; ++index) {
        Strile need;
        if (tiled) {
            need.bytes = TIFFTileSize64(tiff);
            need.rows = tileLength;
            need.pixels = static_cast<uint64_t>(tileWidth) * tileLength;
        } else {
            const uint32_t firstRow = (index % stripsPerPlane) * rowsPerStrip;
            need.rows = std::min<uint64_t>(rowsPerStrip, height - firstRow);
            need.bytes = TIFFVStripSize64(tiff, static_cast<uint32_t>(need.rows));
            need.pixels = need.rows * width;
        }
        if (need.bytes == 0)
            return Status::Make(StatusCode::Corrupt,
                                "TIFF " + StrileName(tiled, index, count) + " of no size");
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, index, &failed);
        const uint64_t declared = TIFFGetStrileByteCountWithErr(tiff, index, &failed);
        // Only the bytes inside the file can decode to anything.
        const uint64_t present = offset < fileSize ? std::min(declared, fileSize - offset) : 0;
        if (failed != 0 || offset == 0 || present == 0) {
            missingBytes = SaturatingSum(missingBytes, need.bytes);
            if (salvage) continue;
            return Status::Make(
                StatusCode::Truncated,
                "TIFF " + StrileName(tiled, index, count) +
                    (offset >= fileSize && offset != 0 ? " lies past the end of the file" : " has no data"));
        }
        anyPresent = true;
        const std::optional<uint64_t> capacity = MostBytes(compression, present);
        if (capacity) presentCapacity = SaturatingSum(presentCapacity, std::min(*capacity, need.bytes));
        const std::optional<bool> holds = CanHold(compression, present, need);
        if (holds && !*holds) {
            // Uncompressed data cut by the end of the file is a truncation; anything else claims
            // more than its bytes can carry.
            if (compression == COMPRESSION_NONE && declared >= need.bytes) {
                missingBytes = SaturatingSum(missingBytes, need.bytes - present);
                if (salvage) continue;
                return Status::Make(StatusCode::Truncated,
                                    "TIFF file ends inside " + StrileName(tiled, index, count) + " (" +
                                        std::to_string(present) + " of " + std::to_string(need.bytes) +
                                        " bytes present)");
            }
            return Status::Make(StatusCode::TooLarge,
                                "a TIFF of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels cannot be held by its bytes: " +
                                    StrileName(tiled, index, count) + " must decode to " +
                                    std::to_string(need.bytes) + " bytes from " + std::to_string(present));
        }
    }
    if (!anyPresent) return Status::Make(StatusCode::Truncated, "TIFF without any picture data in the file");
    if (salvage && MostBytes(compression, 0) && missingBytes > presentCapacity) {
        return Status::Make(StatusCode::Truncated, "TIFF data missing for " + std::to_string(missingBytes) +
                                                       " bytes of the picture, more than the " +
                                                       std::to_string(presentCapacity) +
                                                       " its bytes in the file can give: nothing to salvage");
    }
    return Status::Ok();
}

namespace {

// libtiff's RGBA interface multiplies unassociated alpha into the colours. A PNG of the same
// picture keeps the stored colours, and so does this reader: told that the alpha is associated,
// the interface copies the colours as stored (scaled to 8 bits) and alpha is dropped afterwards.
// Only the open directory in memory changes; the file is read-only.
void KeepStoredColours(TIFF* tiff) {
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || kinds == nullptr)
        return;
    if (kinds[0] != EXTRASAMPLE_UNASSALPHA) return;
    std::vector<uint16_t> associated(kinds, kinds + count);
    associated[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, associated.data());
}

// One TIFFRGBAImage, ended on every path.
class RgbaImage {
  public:
    RgbaImage() = default;
    ~RgbaImage() {
        if (begun_) TIFFRGBAImageEnd(&image_);
    }
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;

    // Stops at the first strip or tile that fails; false with libtiff's words in `why`.
    bool Begin(TIFF* tiff, char (&why)[1024]) {
        if (TIFFRGBAImageOK(tiff, why) != 1) return false;
        begun_ = TIFFRGBAImageBegin(&image_, tiff, 1, why) == 1;
        return begun_;
    }
    TIFFRGBAImage& Get() { return image_; }

  private:
    TIFFRGBAImage image_{};
    bool begun_ = false;
};

// libtiff's RGBA interface turns rows by the Orientation tag but has no quarter turns: 5..8 are
// taken as 1..4. The reader asks for the rows as stored and mirrors them itself the same way.
bool MirroredLeftRight(uint16_t orientation) {
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
           orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
}
bool MirroredTopBottom(uint16_t orientation) {
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
           orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
}

// One rectangle of the picture, as stored: rows [top, top + rows), columns [left, left + columns).
struct Patch {
    uint32_t index = 0;  // the strip or tile, for messages
    uint32_t top = 0;
    uint32_t left = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
};

// One ABGR pixel of the RGBA interface as the image's bytes: R,G,B, or A,R,G,B at 32 bits. The
// interface hands associated alpha's colours over multiplied by alpha; the image's are not.
void PutPixel(uint32_t abgr, bool withAlpha, bool associated, uint8_t* to) {
    uint32_t r = TIFFGetR(abgr);
    uint32_t g = TIFFGetG(abgr);
    uint32_t b = TIFFGetB(abgr);
    if (!withAlpha) {
        to[0] = static_cast<uint8_t>(r);
        to[1] = static_cast<uint8_t>(g);
        to[2] = static_cast<uint8_t>(b);
        return;
    }
    const uint32_t a = TIFFGetA(abgr);
    // Fully transparent colours carry nothing to divide; a colour above its alpha (a damaged
    // file) is taken as full.
    if (associated && a != 0 && a != 255) {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    to[0] = static_cast<uint8_t>(a);
    to[1] = static_cast<uint8_t>(r);
    to[2] = static_cast<uint8_t>(g);
    to[3] = static_cast<uint8_t>(b);
}

class RowWriter {
  public:
    RowWriter(RasterImage& image, uint16_t orientation, uint16_t alpha)
        : image_(image),
          width_(static_cast<uint32_t>(image.Width())),
          height_(static_cast<uint32_t>(image.Height())),
          pixelBytes_(image.Depth() == 32 ? 4 : 3),
          associated_(alpha == EXTRASAMPLE_ASSOCALPHA),
          mirrorX_(MirroredLeftRight(orientation)),
          mirrorY_(MirroredTopBottom(orientation)) {}

    // Puts a patch of ABGR pixels (rows of patch.columns, top row first) into the image,
    // dropping alpha at 24 bits. Whole rows are converted a band at a time in the cache and copied in through
    // the image's file; parts of rows (tiles) go through the mapping.
    Status Put(const Patch& patch, const uint32_t* pixels) {
        if (patch.left != 0 || patch.columns != width_) {
            for (uint32_t r = 0; r < patch.rows; ++r) {
                const uint32_t storedRow = patch.top + r;
                const uint32_t row = mirrorY_ ? height_ - 1 - storedRow : storedRow;
                ConvertRow(patch, pixels + static_cast<size_t>(r) * patch.columns,
                           image_.Row(static_cast<int>(row)));
            }
            return Status::Ok();
        }
        const size_t rowBytes = pixelBytes_ * static_cast<size_t>(width_);
        const uint32_t bandRows =
            static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / rowBytes, 1, patch.rows));
        if (band_.Size() < rowBytes * bandRows && !band_.Allocate(static_cast<uint32_t>(rowBytes * bandRows)))
            return Status::Make(StatusCode::NoMemory);
        for (uint32_t first = 0; first < patch.rows; first += bandRows) {
            const uint32_t rows = std::min(bandRows, patch.rows - first);
            for (uint32_t r = 0; r < rows; ++r) {
                // Mirrored top to bottom, the band holds the stored rows in reverse.
                const uint32_t at = mirrorY_ ? rows - 1 - r : r;
                ConvertRow(patch, pixels + static_cast<size_t>(first + r) * patch.columns,
                           band_.Data() + rowBytes * at);
            }
            const uint32_t storedTop = patch.top + first;
            const uint32_t top = mirrorY_ ? height_ - storedTop - rows : storedTop;
            Status stored = image_.StoreRows(static_cast<int>(top), static_cast<int>(rows),
                                             band_.Bytes().first(rowBytes * rows));
            if (!stored.IsOk()) return stored;
        }
        return Status::Ok();
    }

  private:
    static constexpr size_t kBandBytes = size_t{256} << 10;

    // One stored row of the patch into `to`, the image row's first byte.
    void ConvertRow(const Patch& patch, const uint32_t* from, uint8_t* to) const {
        const bool withAlpha = pixelBytes_ == 4;
        for (uint32_t x = 0; x < patch.columns; ++x) {
            const uint32_t column = mirrorX_ ? width_ - 1 - (patch.left + x) : patch.left + x;
            PutPixel(from[x], withAlpha, associated_, to + pixelBytes_ * static_cast<size_t>(column));
        }
    }

    RasterImage& image_;
    uint32_t width_;
    uint32_t height_;
    size_t pixelBytes_;
    bool associated_;
    bool mirrorX_;
    bool mirrorY_;
    ByteBuffer band_;
};

// Where a strip or tile's data is: in the file in full (a failure is then damage, not a cut),
// partly, or nowhere (offset or count 0, or past the end: libtiff would read whatever lies at
// offset 0, so such a strip is never decoded).
enum class Presence { Whole, Part, None };

Presence PresenceOf(TIFF* tiff, uint32_t index) {
    int failed = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, index, &failed);
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, index, &failed);
    const uint64_t size = static_cast<uint64_t>(TIFFGetSizeProc(tiff)(TIFFClientdata(tiff)));
    if (failed != 0 || offset == 0 || bytes == 0 || offset >= size) return Presence::None;
    return bytes <= size - offset ? Presence::Whole : Presence::Part;
}

}  // namespace

namespace {

const char* PhotometricName(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            return "grey";
        case PHOTOMETRIC_RGB:
            return "RGB";
        case PHOTOMETRIC_PALETTE:
            return "palette";
        case PHOTOMETRIC_MASK:
            return "mask";
        case PHOTOMETRIC_SEPARATED:
            return "CMYK";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return "Lab";
        default:
            return nullptr;
    }
}

// The layout of the open directory in a user's words ("16-bit CMYK, 4 samples a pixel,
// interleaved"), for refusals whose own words do not say what was refused.
std::string LayoutWords(TIFF* tiff) {
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const bool known = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    const char* name = known ? PhotometricName(photometric) : nullptr;
    std::string words = std::to_string(bits) + "-bit ";
    words += name != nullptr ? name : known ? "photometric " + std::to_string(photometric) : "no photometric";
    words += ", " + std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " a pixel";
    if (samples > 1) words += planar == PLANARCONFIG_SEPARATE ? ", in separate planes" : ", interleaved";
    return words;
}

}  // namespace

uint16_t DeclaredAlpha(TIFF* tiff) {
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || kinds == nullptr)
        return 0;
    return kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA ? kinds[0] : 0;
}

Status ReadRgbaRows(TIFF* tiff, RasterImage& image, uint16_t alpha, ProgressSink progress,
                    RowsReadyListener* ready, bool salvage, Messages& messages, std::string* warning) {
    KeepStoredColours(tiff);
    char why[1024] = {};
    RgbaImage rgba;
    if (!rgba.Begin(tiff, why)) {
        // libtiff's RGBA interface opens its refusals of a variant with "Sorry, can not handle".
        const std::string message = why;
        const bool variant = message.find("can not handle") != std::string::npos ||
                             message.find("not supported") != std::string::npos;
        // Its plainest refusal names nothing: say which layout it was.
        if (message == "Sorry, can not handle image") {
            return Status::Make(StatusCode::Unsupported, "TIFF of " + LayoutWords(tiff) +
                                                             ": not supported (libtiff: " + message + ")");
        }
        return Status::Make(variant ? StatusCode::Unsupported : StatusCode::Corrupt, "TIFF: " + message);
    }
    TIFFRGBAImage& state = rgba.Get();
    // Rows come as stored; RowWriter mirrors them (see MirroredLeftRight).
    state.req_orientation = state.orientation;
    const uint32_t width = static_cast<uint32_t>(image.Width());
    const uint32_t height = static_cast<uint32_t>(image.Height());
    const bool tiled = TIFFIsTiled(tiff) != 0;
    uint32_t patchWidth = width;
    uint32_t patchLength = height;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &patchWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &patchLength);
        if (patchWidth == 0 || patchLength == 0)
            return Status::Make(StatusCode::Corrupt, "TIFF tiles of no size");
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &patchLength);
    }
    patchWidth = std::min(patchWidth, width);
    patchLength = std::clamp<uint32_t>(patchLength, 1, height);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);

    // One strip or tile of RGBA at a time; the picture's 4 GiB bound covers it.
    ScratchStore raster;
    const uint64_t rasterBytes = static_cast<uint64_t>(patchWidth) * patchLength * kRgbaBytesPerPixel;
    if (raster.Create(static_cast<uint32_t>(rasterBytes)) != 1)
        return NoRoomFor(raster.Failure(), "a TIFF strip");
    // The store's view is page-aligned, so it can be handed over as 32-bit values.
    auto* pixels = reinterpret_cast<uint32_t*>(raster.View());

    RowWriter writer(image, state.orientation, alpha);
    uint32_t damaged = 0;
    std::string firstDamage;
    for (uint32_t top = 0; top < height; top += patchLength) {
        const uint32_t rows = std::min(patchLength, height - top);
        for (uint32_t left = 0; left < width; left += patchWidth) {
            Patch patch;
            patch.top = top;
            patch.left = left;
            patch.rows = rows;
            patch.columns = std::min(patchWidth, width - left);
            patch.index = tiled ? TIFFComputeTile(tiff, left, top, 0, 0) : TIFFComputeStrip(tiff, top, 0);
            state.row_offset = static_cast<int>(top);
            state.col_offset = static_cast<int>(left);
            messages.ClearError();
            const Presence presence = PresenceOf(tiff, patch.index);
            const bool decoded = presence != Presence::None &&
                                 TIFFRGBAImageGet(&state, pixels, patch.columns, patch.rows) == 1;
            // A JPEG or fax strip or tile its decoder warned of decodes as if whole, grey, white or
            // wrong past the damage.
            if (!decoded || !messages.codecDamage.empty()) {
                const std::string where = StrileName(tiled, patch.index, count);
                std::string detail = "TIFF " + where +
                                     (presence == Presence::Whole  ? " is damaged"
                                      : presence == Presence::Part ? " is cut short"
                                                                   : " has no data") +
                                     ": " + std::to_string(top) + " of " + std::to_string(height) +
                                     " rows decoded";
                const std::string& why = messages.error.empty() ? messages.codecDamage : messages.error;
                if (!why.empty()) detail += " (" + why + ")";
                if (!salvage) {
                    return Status::Make(
                        presence == Presence::Whole ? StatusCode::Corrupt : StatusCode::Truncated,
                        std::move(detail));
                }
                if (damaged++ == 0) firstDamage = std::move(detail);
            }
            if (!decoded && salvage) {
                // Again without stopping: libtiff then hands over whatever the codec decoded before
                // the damage; a strip or tile it cannot read at all stays black.
                std::fill_n(pixels, static_cast<size_t>(patch.columns) * patch.rows, 0xFF000000u);
                if (presence != Presence::None) {
                    state.stoponerr = 0;
                    TIFFRGBAImageGet(&state, pixels, patch.columns, patch.rows);
                    state.stoponerr = 1;
                }
            }
            Status put = writer.Put(patch, pixels);
            if (!put.IsOk()) return put;
        }
        if (ready != nullptr) ready->RowsReady(top + rows);
        for (uint32_t r = 0; r < rows; ++r)
            ReportProgress(progress, kProgressReading, static_cast<int>(top + r), static_cast<int>(height));
    }
    if (damaged > 0 && warning != nullptr) {
        *warning = firstDamage + "; salvaged: " + std::to_string(damaged) + (tiled ? " tile" : " strip") +
                   (damaged == 1 ? "" : "s") + " kept as far as they decoded, black where nothing did";
    }
    return Status::Ok();
}

}  // namespace velmora::tiff
