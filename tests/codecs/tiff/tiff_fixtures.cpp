/*
 * Builds small TIFF files for tests and decodes them again with libtiff, so that a codec's output
 * has something independent to be compared with. Ordinary files go through one directory writer,
 * which sets the tags, checks the sample count and then writes row by row; a file with two pages
 * is two such calls on one open handle. Headers with arbitrary declared sizes are instead
 * assembled as bytes in memory. The two decoders reopen a file by path, so a writer's handle must
 * be closed first, which its scope takes care of.
 */
#include "tests/codecs/tiff/tiff_fixtures.h"

#include <tiffio.h>

#include <memory>

#include "tests/support/test_support.h"

namespace velmora::test {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed TIFFOpen never reaches TIFFClose.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Tags come first because libtiff derives the scanline size from them, and the sample check needs
// that size. A false result can leave a partly written file at the path.
bool WriteDirectory(TIFF* tiff, const TiffLayout& layout, const std::vector<uint8_t>& samples) {
    // The chain stops at the first refused tag. Two rows a strip means a picture of five rows gets
    // strips of 2, 2 and 1 rows, so readers meet several strips and a short last one.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u) == 1;
    // samplesPerPixel must already count the alpha sample: RGB with alpha is 4, of which this tag
    // declares one as extra.
    if (ok && layout.alpha) {
        const uint16_t extra[] = {layout.associatedAlpha ? uint16_t{EXTRASAMPLE_ASSOCALPHA}
                                                         : uint16_t{EXTRASAMPLE_UNASSALPHA}};
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    // The map holds three arrays end to end: 768 entries give 256 a colour, with green starting at
    // 256 and blue at 512. libtiff takes the length of each from BITSPERSAMPLE, so that tag must
    // be set before this one and the map must be full size.
    if (ok && !layout.colorMap.empty()) {
        const size_t entries = layout.colorMap.size() / 3;
        ok = TIFFSetField(tiff, TIFFTAG_COLORMAP, layout.colorMap.data(), layout.colorMap.data() + entries,
                          layout.colorMap.data() + 2 * entries) == 1;
    }
    if (!ok) return false;
    const tmsize_t scanline = TIFFScanlineSize(tiff);
    // This keeps the copy below inside the vector: 5 x 4 pixels of 8-bit RGB have 15-byte
    // scanlines and need exactly 60 bytes.
    if (scanline <= 0 || samples.size() != static_cast<size_t>(scanline) * layout.height) return false;
    // TIFFWriteScanline takes a non-const buffer and may alter it, for example when swapping
    // bytes, so each row is written from a scratch copy.
    std::vector<uint8_t> row(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < layout.height; ++y) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(y * scanline), scanline, row.begin());
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return false;
    }
    // Finishes this directory and leaves the handle ready for the tags of a next one, which the
    // two-page writer relies on.
    return TIFFWriteDirectory(tiff) == 1;
}

// Shifts put the low byte first whatever the host order: 0x0102 becomes 02 01.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool WriteTiff(const std::string& path, const TiffLayout& layout, const std::vector<uint8_t>& samples) {
    TiffHandle tiff(TIFFOpen(path.c_str(), "w"));
    return tiff != nullptr && WriteDirectory(tiff.get(), layout, samples);
}

// A 4 x 3 first page is followed by a 7 x 4 one filled with 0xEE, so a reader that picks the wrong
// page shows it in both size and pixels.
bool WriteTwoPageTiff(const std::string& path, uint32_t width, uint32_t height) {
    TiffHandle tiff(TIFFOpen(path.c_str(), "w"));
    if (tiff == nullptr) return false;
    TiffLayout first;
    first.width = width;
    first.height = height;
    TiffLayout second = first;
    second.width = width + 3;
    second.height = height + 1;
    std::vector<uint8_t> secondPixels(static_cast<size_t>(second.width) * second.height * 3, 0xEE);
    return WriteDirectory(tiff.get(), first, RgbPattern(width, height)) &&
           WriteDirectory(tiff.get(), second, secondPixels);
}

std::vector<uint8_t> OracleRgb(const std::string& path, uint32_t* width, uint32_t* height) {
    TiffHandle tiff(TIFFOpen(path.c_str(), "r"));
    if (tiff == nullptr) return {};
    uint32_t w = 0;
    uint32_t h = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    // The sizes are reported even if the decode below fails; they stay untouched only when the
    // file cannot be opened.
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // An empty raster means a zero width or height. The last argument, 0, asks libtiff to carry on
    // after errors in the data where it can.
    if (raster.empty() ||
        TIFFReadRGBAImageOriented(tiff.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
        return {};
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(raster.size() * 3);
    for (const uint32_t abgr : raster) {
        rgb.push_back(static_cast<uint8_t>(TIFFGetR(abgr)));
        rgb.push_back(static_cast<uint8_t>(TIFFGetG(abgr)));
        rgb.push_back(static_cast<uint8_t>(TIFFGetB(abgr)));
    }
    return rgb;
}

std::vector<uint8_t> OracleStoredRgb(const std::string& path) {
    TiffHandle tiff(TIFFOpen(path.c_str(), "r"));
    if (tiff == nullptr) return {};
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    // The defaulted getters fill in 1 for absent bit depth or sample count, which the check below
    // then refuses.
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    // Tiled files have no scanlines to read, and separate planes would not hold a pixel's samples
    // side by side.
    if (bits != 8 || samples < 4 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff.get())) return {};
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff.get())));
    // Guards the indexing below, which reaches up to w * samples bytes into the row.
    if (row.size() < static_cast<size_t>(w) * samples) return {};
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1) return {};
        // With 5 samples a pixel this takes bytes 0 to 2, then 5 to 7, skipping the extras.
        for (uint32_t x = 0; x < w; ++x) rgb.insert(rgb.end(), &row[x * samples], &row[x * samples] + 3);
    }
    return rgb;
}

// Values wrap at 256. Pixel (0,0) is 0, 7, 39, its right neighbour 37, 7, 78 and the one below 11,
// 60, 52; green depends on the row alone.
std::vector<uint8_t> RgbPattern(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            rgb.push_back(static_cast<uint8_t>(x * 37 + y * 11));
            rgb.push_back(static_cast<uint8_t>(y * 53 + 7));
            rgb.push_back(static_cast<uint8_t>((x + 1) * (y + 3) * 13));
        }
    }
    return rgb;
}

std::vector<uint8_t> HandMadeGreyTiff(uint32_t width, uint32_t height, uint32_t stripBytes,
                                      uint16_t compression) {
    constexpr uint16_t kShort = 3;
    constexpr uint16_t kLong = 4;
    constexpr uint16_t kEntries = 9;
    // Header, entry count, nine 12-byte entries and the next-directory offset: 8 + 2 + 108 + 4 =
    // 122. The number of entry calls below must stay equal to kEntries, or this offset and the
    // directory are both wrong.
    constexpr uint32_t kDataOffset = 8 + 2 + kEntries * 12 + 4;
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    Put32(out, 8);
    Put16(out, kEntries);
    // Writes one 12-byte entry with a count of 1. A short value sits in the first two bytes of the
    // four-byte value field, so zeros follow it.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        Put16(out, tag);
        Put16(out, type);
        Put32(out, 1);
        if (type == kShort) {
            Put16(out, static_cast<uint16_t>(value));
            Put16(out, 0);
        } else {
            Put32(out, value);
        }
    };
    // TIFF wants directory entries in ascending tag order, so a new one has to go in its place,
    // not at the end.
    entry(TIFFTAG_IMAGEWIDTH, kLong, width);
    entry(TIFFTAG_IMAGELENGTH, kLong, height);
    entry(TIFFTAG_BITSPERSAMPLE, kShort, 8);
    entry(TIFFTAG_COMPRESSION, kShort, compression);
    entry(TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_MINISBLACK);
    entry(TIFFTAG_STRIPOFFSETS, kLong, kDataOffset);
    entry(TIFFTAG_SAMPLESPERPIXEL, kShort, 1);
    entry(TIFFTAG_ROWSPERSTRIP, kLong, height);
    entry(TIFFTAG_STRIPBYTECOUNTS, kLong, stripBytes);
    // A next-directory offset of zero ends the chain, making this the sole page.
    Put32(out, 0);
    out.resize(out.size() + stripBytes, 0x80);
    return out;
}

}  // namespace velmora::test

// Some hostile headers make libtiff ask malloc for hundreds of gigabytes; it handles the null
// answer and the decode fails cleanly. Under AddressSanitizer the allocator must answer null as
// well instead of aborting the test.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    // The sanitizer runtime looks this function up by its C name at start-up.
    return "allocator_may_return_null=1";
}
