#include "codecs/tiff/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "base/byte_buffer.h"
#include "base/holders.h"
#include "base/mapped_temp_store.h"
#include "codecs/tiff/tiff_metadata.h"

namespace velmora {

namespace {

// Bits in a sample of every file we write, and the size of the 8-bit grey ramp.
constexpr int kBitsPerSample = 8;
constexpr int kColorMapEntries = 256;
// Asking libtiff's default strip size with "no preference" gives strips of about 8 KiB.
constexpr uint32_t kNoStripPreference = 0xFFFFFFFF;
constexpr uint64_t kRgbaBytesPerPixel = 4;

// "w" create, "l" little-endian. The last letter keeps sample bytes unchanged (FillOrder 1, no
// FillOrder tag): libtiff's "H" means the host's fill order, and where that is LSB-to-MSB libtiff
// would reverse every byte's bits on the way out, so "B" (MSB-to-LSB) stands in for it there.
constexpr const char* kWriteMode = HOST_FILLORDER == FILLORDER_MSB2LSB ? "wlH" : "wlB";

void IgnoreMessage(const char*, const char*, va_list) {}

TIFF* Handle(void* tiff) {
    return static_cast<TIFF*>(tiff);
}

// The RGBA raster lives in a mapped temporary file; it is deleted on every path out of Read.
struct RasterStore {
    MappedTempStore store;
    ~RasterStore() { store.Release(true); }
};

// An 8-bit file is a palette file whose colour map is a grey ramp 0, 256, ..., 65280 in each of
// red, green and blue, so that index i shows grey level i.
struct GreyRamp {
    std::array<uint16_t, kColorMapEntries> level{};
    GreyRamp() {
        for (int i = 0; i < kColorMapEntries; ++i)
            level[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 256);
    }
};

}  // namespace

void SilenceTiffHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(IgnoreMessage);
        TIFFSetWarningHandler(IgnoreMessage);
    });
}

namespace {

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

int TiffCodec::Reset() {
    if (tiff_ != nullptr) TIFFClose(Handle(tiff_));
    tiff_ = nullptr;
    // A write still open here did not finish: its temporary file goes, the target stays as it was.
    output_.Abandon();
    progress_ = nullptr;
    readOpen_ = 0;
    writeOpen_ = 0;
    depth_ = 0;
    compression_ = TiffCompression::None;
    width_ = 0;
    height_ = 0;
    readImage_ = nullptr;
    writeImage_ = nullptr;
    metadata_ = nullptr;
    return 1;
}

int TiffCodec::BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
    Reset();
    if (image == nullptr || path == nullptr) return 0;
    SilenceTiffHandlers();
    TIFF* tiff = TIFFOpen(path, "r");
    if (tiff == nullptr) return 0;
    tiff_ = tiff;
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        Reset();
        return 0;
    }
    // The RGBA raster holds 4 bytes a pixel in one store, whose size is 32-bit; a header asking
    // for more is refused here, before anything large exists. The 3-byte image then fits too.
    const uint64_t rasterBytes = static_cast<uint64_t>(width) * height * kRgbaBytesPerPixel;
    if (rasterBytes > kMaxPixelBytes) {
        Reset();
        return 0;
    }
    width_ = width;
    height_ = height;
    progress_ = progress;
    readImage_ = image;
    readOpen_ = 1;
    return 1;
}

int TiffCodec::Read() {
    if (readOpen_ != 1) {
        Reset();
        return 0;
    }
    RasterImage* image = readImage_;
    const ProgressFn progress = progress_;
    // BeginRead bounded width * height * 4 by 32 bits, so these fit an int.
    const int width = static_cast<int>(width_);
    const int height = static_cast<int>(height_);
    const auto fail = [&] {
        ReportProgress(progress, kProgressReading, height - 1, height);
        Reset();
        return 0;
    };

    const bool shaped = image->Width() == width && image->Height() == height && image->Depth() == 24;
    if (!shaped && image->Create(width, height, 24, 0) != 1) return fail();
    RasterStore raster;
    const uint64_t rasterBytes = static_cast<uint64_t>(width_) * height_ * kRgbaBytesPerPixel;
    if (raster.store.Create(static_cast<uint32_t>(rasterBytes), "PXLSTORE") != 1) return fail();
    // The store's view is page-aligned, so it can be handed over as 32-bit values.
    auto* pixels = reinterpret_cast<uint32_t*>(raster.store.View());
    if (TIFFReadRGBAImage(Handle(tiff_), width_, height_, pixels, 0) != 1) return fail();

    // The raster comes bottom row first; reading its rows from the end gives the image top-down
    // without flipping the raster in place. Alpha is dropped, nothing is blended.
    for (int row = 0; row < height; ++row) {
        const uint32_t* source = pixels + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width);
        uint8_t* target = image->Row(row);
        for (int x = 0; x < width; ++x) {
            const uint32_t abgr = source[x];
            target[3 * x] = static_cast<uint8_t>(TIFFGetR(abgr));
            target[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(abgr));
            target[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(abgr));
        }
        ReportProgress(progress, kProgressReading, row, height);
    }
    image->Flush();
    ReportProgress(progress, kProgressReading, height - 1, height);
    Reset();
    return 1;
}

int TiffCodec::BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                          const ImageMetadata* metadata, TiffCompression compression) {
    Reset();
    if (depth != 8 && depth != 24) return 0;
    if (image == nullptr || image->Width() < 1 || image->Height() < 1) return 0;
    SilenceTiffHandlers();
    // libtiff writes into a temporary file beside the target; Write renames it into place.
    if (output_.Open(path) != 1) return 0;
    UniqueFd descriptor(output_.DetachDescriptor());
    if (!descriptor.Valid()) {
        Reset();
        return 0;
    }
    // libtiff writes through the descriptor; the path only names the file in its messages.
    TIFF* tiff = TIFFFdOpen(descriptor.Get(), path, kWriteMode);
    if (tiff == nullptr) {
        // A failed open leaves the descriptor to us; the holder closes it.
        Reset();
        return 0;
    }
    descriptor.Release();  // TIFFClose closes it from now on.
    tiff_ = tiff;
    depth_ = depth;
    compression_ = compression;
    progress_ = progress;
    writeOpen_ = 1;
    writeImage_ = image;
    metadata_ = metadata;
    return 1;
}

int TiffCodec::Write() {
    if (writeOpen_ != 1) {
        Reset();
        return 0;
    }
    bool written = WriteBody() == 1;
    // TIFFClose cannot report a failure, so the directory is written by an explicit flush first.
    if (written) written = TIFFFlush(Handle(tiff_)) == 1;
    TIFFClose(Handle(tiff_));
    tiff_ = nullptr;
    if (written) written = output_.Commit() == 1;
    Reset();
    return written ? 1 : 0;
}

int TiffCodec::WriteBody() {
    TIFF* tiff = Handle(tiff_);
    const RasterImage& image = *writeImage_;
    const int width = image.Width();
    const int height = image.Height();
    if (width < 1 || height < 1) return 0;
    const auto fail = [&] {
        ReportProgress(progress_, kProgressWriting, height - 1, height);
        return 0;
    };

    // The caller's image is never changed: another depth goes through a temporary copy.
    RasterImage converted;
    const RasterImage* source = InLayout(image, depth_, 0, converted);
    if (source == nullptr) return fail();

    const bool eightBit = depth_ == 8;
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
             TIFFSetField(tiff, TIFFTAG_COMPRESSION, CompressionTag(compression_)) == 1 &&
             TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, kNoStripPreference)) == 1;
    if (tagged && metadata_ != nullptr) tagged = SetTiffMetadata(tiff, *metadata_) == 1;
    if (!tagged) return fail();

    // 8-bit samples are copied out by libtiff and never rewritten (only wider samples are
    // byte-swapped in place, and only a predictor, which is never set here, differences a row in
    // place; LZW and Deflate just read it), so the rows go straight from the image when a row is
    // exactly a scanline; otherwise through one zero-filled buffer reused for every row.
    const tmsize_t scanlineBytes = TIFFScanlineSize(tiff);
    const int rowBytes = source->RowBytes();
    const bool direct = scanlineBytes == static_cast<tmsize_t>(rowBytes);
    ByteBuffer scanline;
    if (!direct) {
        const uint64_t bufferBytes = static_cast<uint64_t>(std::max<tmsize_t>(scanlineBytes, rowBytes)) + 4;
        if (scanlineBytes <= 0 || bufferBytes > UINT32_MAX ||
            scanline.Allocate(static_cast<uint32_t>(bufferBytes)) != 1) {
            return fail();
        }
        std::memset(scanline.Data(), 0, scanline.Size());
    }
    for (int row = 0; row < height; ++row) {
        uint8_t* line = source->Row(row);
        if (!direct) {
            std::memcpy(scanline.Data(), line, static_cast<size_t>(rowBytes));
            line = scanline.Data();
        }
        if (TIFFWriteScanline(tiff, line, static_cast<uint32_t>(row), 0) < 0) return fail();
        ReportProgress(progress_, kProgressWriting, row, height);
    }
    ReportProgress(progress_, kProgressWriting, height - 1, height);
    return 1;
}

}  // namespace velmora
