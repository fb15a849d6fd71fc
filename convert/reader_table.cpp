/*
 * Holds the fixed list of picture formats that can be read, each entry tying a name to a probe, a
 * factory for its reader, and its file extensions and media types. The loader walks the list
 * through ReaderTable, calls the probes on the source's first bytes and makes a reader only for a
 * format that claims them. FindReaderFormat looks an entry up by name instead.
 */
#include "convert/reader_table.h"

#include <array>
#include <memory>
#include <new>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/gif/gif_reader.h"
#include "codecs/heif/heif_reader.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jxl/jxl_reader.h"
#include "codecs/pcd/pcd_reader.h"
#include "codecs/pcx/pcx_reader.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/webp/webp_reader.h"

namespace velmora {

namespace {

// Null when the reader cannot be allocated; the loader reports that as out of memory.
template <typename Reader>
std::unique_ptr<ImageReader> Make() {
    // Only a failed allocation becomes null; any other exception from a reader's constructor
    // passes through to the caller.
    try {
        return std::make_unique<Reader>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Extensions are written in lower case without the dot. The loader does not consult them: a JPEG
// named "photo.png" still goes to the reader whose probe claims its bytes.
constexpr std::string_view kJpegExtensions[] = {"jpg", "jpeg", "jpe", "jfif"};
constexpr std::string_view kJpegTypes[] = {"image/jpeg"};
constexpr std::string_view kBmpExtensions[] = {"bmp", "dib"};
constexpr std::string_view kBmpTypes[] = {"image/bmp", "image/x-bmp"};
constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};
constexpr std::string_view kTiffTypes[] = {"image/tiff"};
constexpr std::string_view kPngExtensions[] = {"png"};
constexpr std::string_view kPngTypes[] = {"image/png"};
constexpr std::string_view kPcxExtensions[] = {"pcx"};
constexpr std::string_view kPcxTypes[] = {"image/vnd.zbrush.pcx", "image/x-pcx"};
constexpr std::string_view kPcdExtensions[] = {"pcd"};
constexpr std::string_view kPcdTypes[] = {"image/x-photo-cd"};
constexpr std::string_view kGifExtensions[] = {"gif"};
constexpr std::string_view kGifTypes[] = {"image/gif"};
constexpr std::string_view kWebpExtensions[] = {"webp"};
constexpr std::string_view kWebpTypes[] = {"image/webp"};
// "hif" is what Canon and Fujifilm cameras name their HEIF files.
constexpr std::string_view kHeifExtensions[] = {"heic", "heif", "hif", "avif"};
// AVIF has no entry of its own; it shares the HEIF reader, so its type and extension belong in
// these lists.
constexpr std::string_view kHeifTypes[] = {"image/heic", "image/heif", "image/avif"};
constexpr std::string_view kJxlExtensions[] = {"jxl"};
constexpr std::string_view kJxlTypes[] = {"image/jxl"};

// The order is part of the behaviour: a file two probes claim goes to the earlier reader.
const ReaderFormat kReaders[] = {
    {"JPEG", ProbeJpeg, Make<JpegCodec>, kJpegExtensions, kJpegTypes},
    {"BMP", ProbeBmp, Make<BmpCodec>, kBmpExtensions, kBmpTypes},
    {"TIFF", ProbeTiff, Make<TiffCodec>, kTiffExtensions, kTiffTypes},
    {"PNG", ProbePng, Make<PngCodec>, kPngExtensions, kPngTypes},
    {"PCX", ProbePcx, Make<PcxReader>, kPcxExtensions, kPcxTypes},
    {"PhotoCD", ProbePcd, Make<PcdReader>, kPcdExtensions, kPcdTypes},
    {"GIF", ProbeGif, Make<GifReader>, kGifExtensions, kGifTypes},
    {"WebP", ProbeWebp, Make<WebpReader>, kWebpExtensions, kWebpTypes},
    {"HEIF", ProbeHeif, Make<HeifReader>, kHeifExtensions, kHeifTypes},
    {"JXL", ProbeJxl, Make<JxlReader>, kJxlExtensions, kJxlTypes},
};

}  // namespace

// The span views a static array, so it and pointers to its entries stay valid while the program
// runs.
std::span<const ReaderFormat> ReaderTable() {
    return kReaders;
}

// The match is exact, including case: "JPEG" finds an entry, "jpeg" gives null. The names are
// those the loader puts in LoadOutcome::reader, so a load's reader can be looked up here; the
// empty name of a load that no reader took gives null.
const ReaderFormat* FindReaderFormat(std::string_view name) {
    for (const ReaderFormat& format : kReaders) {
        if (format.name == name) return &format;
    }
    return nullptr;
}

}  // namespace velmora
