#include "codecs/tiff/tiff_pixels.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/byte_buffer.h"
#include "base/scratch_store.h"

namespace velmora::tiff {

namespace {

constexpr uint64_t kRgbaBytesPerPixel = 4;

// The most a compressed strip or tile can expand, by each compression's own arithmetic.
// Deflate: a 258-byte match coded in two bits (a one-bit length code and a one-bit distance code in
// a dynamic block) is the densest it gets, 1032 bytes a byte.
constexpr uint64_t kDeflateBytesPerByte = 1032;
// LZW: every code is at least 9 bits and stands for one string of the table, which holds at most
// 4096 entries, each one byte longer than an earlier one; so at most 4096 bytes per 9 bits.
constexpr uint64_t kLzwMaxBytesPerCode = 4096;
constexpr uint64_t kLzwMinCodeBits = 9;
// PackBits: a two-byte run gives at most 128 bytes.
constexpr uint64_t kPackBitsBytesPerByte = 64;
// JPEG: a complete scan codes every 8 x 8 block of its component in at least one bit, and a block
// of a subsampled component (at most 4 x 4) covers at most 32 x 32 pixels.
constexpr uint64_t kJpegPixelsPerBit = 32 * 32;

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// The most bytes `coded` bytes of this compression can decode to; nullopt when the compression
// gives no useful bound (LZMA, ZSTD, WebP and the like can repeat data nearly for free).
std::optional<uint64_t> MostDecodedBytes(uint16_t compression, uint64_t coded, uint64_t scanlineBytes,
                                         uint64_t samplesPerPixel, uint64_t bytesPerSample) {
    switch (compression) {
        case COMPRESSION_NONE:
            return coded;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return SaturatingProduct(coded, kDeflateBytesPerByte);
        case COMPRESSION_LZW:
            return SaturatingProduct(SaturatingProduct(coded, 8) / kLzwMinCodeBits + 1, kLzwMaxBytesPerCode);
        case COMPRESSION_PACKBITS:
            return SaturatingProduct(coded, kPackBitsBytesPerByte);
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            // Every coded row takes at least one bit (a blank row in two-dimensional coding).
            return SaturatingProduct(SaturatingProduct(coded, 8), scanlineBytes);
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            return SaturatingProduct(SaturatingProduct(SaturatingProduct(coded, 8), kJpegPixelsPerBit),
                                     SaturatingProduct(samplesPerPixel, bytesPerSample));
        default:
            return std::nullopt;
    }
}

std::string StrileName(bool tiled) {
    return tiled ? "tile" : "strip";
}

}  // namespace

Status CheckPlausible(TIFF* tiff, uint32_t width, uint32_t height, uint64_t fileSize, bool salvage) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const uint32_t striles = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (striles == 0) return Status::Make(StatusCode::Corrupt, "TIFF without " + StrileName(tiled) + "s");
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint64_t scanlineBytes = TIFFScanlineSize64(tiff);
    const uint64_t tileBytes = tiled ? TIFFTileSize64(tiff) : 0;
    const uint32_t stripsPerPlane = static_cast<uint32_t>((static_cast<uint64_t>(height) + rowsPerStrip - 1) / rowsPerStrip);
    const uint64_t bytesPerSample = (bitsPerSample + 7u) / 8u;
    const uint64_t samples = planar == PLANARCONFIG_SEPARATE ? 1 : samplesPerPixel;
    static_cast<void>(width);

    for (uint32_t strile = 0; strile < striles; ++strile) {
        uint64_t decoded = tileBytes;
        uint32_t firstRow = 0;
        if (!tiled) {
            // Separate planes repeat the strips once per sample; the last strip of each may be short.
            const uint32_t inPlane = strile % stripsPerPlane;
            firstRow = inPlane * rowsPerStrip;
            const uint32_t rows = std::min(rowsPerStrip, height - std::min(height, firstRow));
            decoded = TIFFVStripSize64(tiff, rows);
        }
        if (decoded == 0) continue;
        int failed = 0;
        const uint64_t declared = TIFFGetStrileByteCountWithErr(tiff, strile, &failed);
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strile, &failed);
        const std::string where = StrileName(tiled) + " " + std::to_string(strile + 1) + " of " + std::to_string(striles);
        if (failed != 0 || declared == 0 || offset == 0) {
            if (salvage) continue;
            return Status::Make(StatusCode::Truncated, "TIFF " + where + " has no data");
        }
        const std::optional<uint64_t> most =
            MostDecodedBytes(compression, declared, scanlineBytes, samples, bytesPerSample);
        if (most && *most < decoded) {
            return Status::Make(StatusCode::TooLarge,
                                "TIFF " + where + " claims " + std::to_string(decoded) + " bytes of pixels, but its " +
                                    std::to_string(declared) + " bytes can hold at most " + std::to_string(*most));
        }
        if (!salvage && (offset > fileSize || declared > fileSize - offset)) {
            return Status::Make(StatusCode::Truncated, "TIFF file ends inside " + where + " (file of " +
                                                           std::to_string(fileSize) + " bytes)");
        }
    }
    return Status::Ok();
}

namespace {

// The layout of the samples, as far as choosing a decoding path goes.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
};

Layout LayoutOf(TIFF* tiff, const RasterImage& image) {
    Layout layout;
    layout.width = static_cast<uint32_t>(image.Width());
    layout.height = static_cast<uint32_t>(image.Height());
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
        layout.photometric = layout.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    layout.tiled = TIFFIsTiled(tiff) != 0;
    return layout;
}

// The common layouts whose samples are copied as stored: 8-bit, interleaved, top row first, RGB
// with or without one extra sample (alpha), grey with or without one. libtiff's RGBA interface
// would premultiply unassociated alpha into the colours; a PNG of the same picture keeps them, and
// so does this path. Everything else goes through the RGBA interface.
bool ReadAsStored(const Layout& layout) {
    if (layout.bitsPerSample != 8 || layout.planar != PLANARCONFIG_CONTIG ||
        layout.orientation != ORIENTATION_TOPLEFT || layout.sampleFormat != SAMPLEFORMAT_UINT ||
        layout.compression == COMPRESSION_OJPEG) {
        return false;
    }
    if (layout.photometric == PHOTOMETRIC_RGB) return layout.samplesPerPixel == 3 || layout.samplesPerPixel == 4;
    if (layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE) {
        return layout.samplesPerPixel == 1 || layout.samplesPerPixel == 2;
    }
    return false;
}

// One run of stored samples (`count` pixels) into R, G, B; extra samples are dropped.
void StoredToRgb(const Layout& layout, const uint8_t* from, uint8_t* to, uint32_t count) {
    const uint32_t step = layout.samplesPerPixel;
    if (layout.photometric == PHOTOMETRIC_RGB) {
        for (uint32_t x = 0; x < count; ++x) {
            to[3 * x] = from[step * x];
            to[3 * x + 1] = from[step * x + 1];
            to[3 * x + 2] = from[step * x + 2];
        }
        return;
    }
    const uint8_t invert = layout.photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
    for (uint32_t x = 0; x < count; ++x) {
        const uint8_t level = from[step * x] ^ invert;
        to[3 * x] = level;
        to[3 * x + 1] = level;
        to[3 * x + 2] = level;
    }
}

void RgbaToRgb(const uint32_t* from, uint8_t* to, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
        to[3 * x] = static_cast<uint8_t>(TIFFGetR(from[x]));
        to[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(from[x]));
        to[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(from[x]));
    }
}

// Follows the rows done and the first failure; with salvage, failures are counted and passed.
class RowTally {
  public:
    RowTally(const Layout& layout, ProgressFn progress, bool salvage, const char* error)
        : height_(layout.height), progress_(progress), salvage_(salvage), error_(error) {}

    void Done(uint32_t row) { ReportProgress(progress_, kProgressReading, static_cast<int>(row), static_cast<int>(height_)); }
    // Rows [first, first + count) could not be decoded. true: go on.
    bool Lost(uint32_t first, uint32_t count, const std::string& where) {
        outcome_.lostRows += count;
        if (salvage_) return true;
        std::string detail = "TIFF data damaged in " + where + ": " + std::to_string(first) + " of " +
                             std::to_string(height_) + " rows decoded";
        if (error_ != nullptr && error_[0] != '\0') detail += " (" + std::string(error_) + ")";
        outcome_.status = Status::Make(StatusCode::Corrupt, detail);
        return false;
    }
    RowsOutcome Finish(bool direct) {
        outcome_.direct = direct;
        return outcome_;
    }

  private:
    uint32_t height_;
    ProgressFn progress_;
    bool salvage_;
    const char* error_;
    RowsOutcome outcome_;
};

RowsOutcome StoredStrips(TIFF* tiff, const Layout& layout, RasterImage& image, RowTally& tally) {
    // Row by row through libtiff's scanline reader: it keeps one coded strip, never a decoded one.
    const uint64_t scanlineBytes = TIFFScanlineSize64(tiff);
    ByteBuffer scanline;
    if (scanlineBytes < static_cast<uint64_t>(layout.width) * layout.samplesPerPixel || scanlineBytes > UINT32_MAX ||
        !scanline.Allocate(static_cast<uint32_t>(scanlineBytes))) {
        RowsOutcome outcome;
        outcome.status = Status::Make(StatusCode::NoMemory, "no memory for a TIFF scanline");
        return outcome;
    }
    for (uint32_t row = 0; row < layout.height; ++row) {
        if (TIFFReadScanline(tiff, scanline.Data(), row, 0) != 1) {
            if (!tally.Lost(row, 1, "row " + std::to_string(row + 1))) return tally.Finish(true);
            continue;
        }
        StoredToRgb(layout, scanline.Data(), image.Row(static_cast<int>(row)), layout.width);
        tally.Done(row);
    }
    return tally.Finish(true);
}

RowsOutcome StoredTiles(TIFF* tiff, const Layout& layout, RasterImage& image, RowTally& tally) {
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    const uint64_t tileBytes = TIFFTileSize64(tiff);
    const uint64_t tileRowBytes = TIFFTileRowSize64(tiff);
    ByteBuffer tile;
    if (tileWidth == 0 || tileLength == 0 || tileBytes > UINT32_MAX ||
        tileRowBytes < static_cast<uint64_t>(tileWidth) * layout.samplesPerPixel ||
        tileBytes < tileRowBytes * tileLength || !tile.Allocate(static_cast<uint32_t>(tileBytes))) {
        RowsOutcome outcome;
        outcome.status = Status::Make(StatusCode::Corrupt, "TIFF tiles of an impossible size");
        return outcome;
    }
    for (uint32_t top = 0; top < layout.height; top += tileLength) {
        const uint32_t rows = std::min(tileLength, layout.height - top);
        bool bandLost = false;
        for (uint32_t left = 0; left < layout.width; left += tileWidth) {
            const uint32_t columns = std::min(tileWidth, layout.width - left);
            const uint32_t index = TIFFComputeTile(tiff, left, top, 0, 0);
            if (TIFFReadEncodedTile(tiff, index, tile.Data(), static_cast<tmsize_t>(tileBytes)) < 0) {
                if (!bandLost && !tally.Lost(top, rows, "tile " + std::to_string(index + 1))) return tally.Finish(true);
                bandLost = true;
                continue;
            }
            for (uint32_t r = 0; r < rows; ++r) {
                StoredToRgb(layout, tile.Data() + r * tileRowBytes, image.Row(static_cast<int>(top + r)) + 3 * left,
                            columns);
            }
        }
        tally.Done(top + rows - 1);
    }
    return tally.Finish(true);
}

// The RGBA interface, one strip at a time. It hands each strip bottom row first.
RowsOutcome RgbaStrips(TIFF* tiff, const Layout& layout, RasterImage& image, RowTally& tally) {
    uint32_t rowsPerStrip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, layout.height);
    ScratchStore raster;
    const uint64_t rasterBytes = static_cast<uint64_t>(layout.width) * rowsPerStrip * kRgbaBytesPerPixel;
    if (rasterBytes > UINT32_MAX || raster.Create(static_cast<uint32_t>(rasterBytes)) != 1) {
        RowsOutcome outcome;
        outcome.status = Status::Make(StatusCode::Io, "no room for a TIFF strip in the temporary folder");
        return outcome;
    }
    // The store's view is page-aligned, so it can be handed over as 32-bit values.
    auto* pixels = reinterpret_cast<uint32_t*>(raster.View());
    for (uint32_t top = 0; top < layout.height; top += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, layout.height - top);
        if (TIFFReadRGBAStripExt(tiff, top, pixels, 1) != 1) {
            if (!tally.Lost(top, rows, "strip " + std::to_string(top / rowsPerStrip + 1))) return tally.Finish(false);
            continue;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            RgbaToRgb(pixels + static_cast<size_t>(rows - 1 - r) * layout.width, image.Row(static_cast<int>(top + r)),
                      layout.width);
            tally.Done(top + r);
        }
    }
    return tally.Finish(false);
}

// The RGBA interface, one tile at a time. Each tile comes as a full tile, bottom row first.
RowsOutcome RgbaTiles(TIFF* tiff, const Layout& layout, RasterImage& image, RowTally& tally) {
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    ScratchStore raster;
    const uint64_t rasterBytes = static_cast<uint64_t>(tileWidth) * tileLength * kRgbaBytesPerPixel;
    if (tileWidth == 0 || tileLength == 0 || rasterBytes > UINT32_MAX ||
        raster.Create(static_cast<uint32_t>(rasterBytes)) != 1) {
        RowsOutcome outcome;
        outcome.status = Status::Make(StatusCode::Corrupt, "TIFF tiles of an impossible size");
        return outcome;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(raster.View());
    for (uint32_t top = 0; top < layout.height; top += tileLength) {
        const uint32_t rows = std::min(tileLength, layout.height - top);
        bool bandLost = false;
        for (uint32_t left = 0; left < layout.width; left += tileWidth) {
            const uint32_t columns = std::min(tileWidth, layout.width - left);
            if (TIFFReadRGBATileExt(tiff, left, top, pixels, 1) != 1) {
                if (!bandLost && !tally.Lost(top, rows, "the tile at row " + std::to_string(top + 1)))
                    return tally.Finish(false);
                bandLost = true;
                continue;
            }
            for (uint32_t r = 0; r < rows; ++r) {
                RgbaToRgb(pixels + static_cast<size_t>(tileLength - 1 - r) * tileWidth,
                          image.Row(static_cast<int>(top + r)) + 3 * left, columns);
            }
        }
        tally.Done(top + rows - 1);
    }
    return tally.Finish(false);
}

// Orientations other than top-left (rare) go through the whole-picture raster, which turns them
// upright; it still stops at the first damaged strip or tile.
RowsOutcome RgbaWhole(TIFF* tiff, const Layout& layout, RasterImage& image, RowTally& tally) {
    ScratchStore raster;
    const uint64_t rasterBytes = static_cast<uint64_t>(layout.width) * layout.height * kRgbaBytesPerPixel;
    if (rasterBytes > UINT32_MAX || raster.Create(static_cast<uint32_t>(rasterBytes)) != 1) {
        RowsOutcome outcome;
        outcome.status = Status::Make(StatusCode::Io, "no room for the TIFF raster in the temporary folder");
        return outcome;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(raster.View());
    if (TIFFReadRGBAImageOriented(tiff, layout.width, layout.height, pixels, ORIENTATION_TOPLEFT, 1) != 1) {
        if (!tally.Lost(0, layout.height, "the picture")) return tally.Finish(false);
    }
    for (uint32_t row = 0; row < layout.height; ++row) {
        RgbaToRgb(pixels + static_cast<size_t>(row) * layout.width, image.Row(static_cast<int>(row)), layout.width);
        tally.Done(row);
    }
    return tally.Finish(false);
}

}  // namespace

RowsOutcome ReadRows(TIFF* tiff, RasterImage& image, ProgressFn progress, bool salvage, const char* error) {
    const Layout layout = LayoutOf(tiff, image);
    RowTally tally(layout, progress, salvage, error);
    if (ReadAsStored(layout)) {
        return layout.tiled ? StoredTiles(tiff, layout, image, tally) : StoredStrips(tiff, layout, image, tally);
    }
    if (layout.orientation != ORIENTATION_TOPLEFT) return RgbaWhole(tiff, layout, image, tally);
    return layout.tiled ? RgbaTiles(tiff, layout, image, tally) : RgbaStrips(tiff, layout, image, tally);
}

}  // namespace velmora::tiff
