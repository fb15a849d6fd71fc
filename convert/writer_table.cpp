/*
 * Holds the table of target formats and the lookups over it. Each row ties a target's extensions,
 * depths, metadata limits and settings to a factory that hands the matching part of a
 * ConversionRequest to a new writer. Settings are reached through small get and set functions, so
 * callers can read, change and range-check them without knowing the request's fields. A row's
 * position is its TargetKind value, which makes the conversions between kind and row plain index
 * arithmetic and ties the row order to the enum.
 */
#include "convert/writer_table.h"

#include <iterator>
#include <new>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/heif/heif_writer.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jxl/jxl_writer.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/webp/webp_writer.h"
#include "convert/conversion_request.h"

namespace velmora {

namespace {

// Null when the writer cannot be allocated; the frame reports that as out of memory.
template <typename Writer>
std::unique_ptr<Writer> Allocate() {
    // Only std::bad_alloc becomes null; another exception from a writer's constructor would pass
    // through to the caller.
    try {
        return std::make_unique<Writer>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<ImageWriter> MakeJpg(const ConversionRequest& request) {
    auto writer = Allocate<JpegCodec>();
    // The settings are applied after construction because Allocate passes no constructor
    // arguments; the check lets a failed allocation travel on as null.
    if (writer) writer->SetWriteSettings(request.jpg);
    return writer;
}

// The BMP row has no settings, so the request is taken only to fit the signature of
// WriterFormat::make.
std::unique_ptr<ImageWriter> MakeBmp(const ConversionRequest& /*request*/) {
    return Allocate<BmpCodec>();
}

std::unique_ptr<ImageWriter> MakeTif(const ConversionRequest& request) {
    auto writer = Allocate<TiffCodec>();
    if (writer) writer->SetWriteSettings(request.tif);
    return writer;
}

std::unique_ptr<ImageWriter> MakePng(const ConversionRequest& request) {
    auto writer = Allocate<PngCodec>();
    if (writer) writer->SetWriteSettings(request.png);
    return writer;
}

// This writer takes its settings in the constructor, which Allocate cannot pass on, so the same
// bad_alloc-to-null rule is written out here and in the factories below.
std::unique_ptr<ImageWriter> MakeWebp(const ConversionRequest& request) {
    try {
        return std::make_unique<WebpWriter>(request.webp);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<ImageWriter> MakeJxl(const ConversionRequest& request) {
    try {
        return std::make_unique<JxlWriter>(request.jxl);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// AVIF and HEIC share one writer class: the codec argument tells them apart, and each reads its
// own part of the request, so a quality set for one leaves the other alone.
std::unique_ptr<ImageWriter> MakeAvif(const ConversionRequest& request) {
    try {
        return std::make_unique<HeifWriter>(HeifWriter::Codec::Av1, request.avif);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<ImageWriter> MakeHeic(const ConversionRequest& request) {
    try {
        return std::make_unique<HeifWriter>(HeifWriter::Codec::Hevc, request.heic);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Fills the flagValue slot of Number and Choice settings. Zero is also the real flag value of
// "--no-optimize", so test a setting's kind, not this value, to learn whether it is a flag.
constexpr int kNoFlag = 0;

// The window's name of a target: translated with the window's texts (app/translations), where
// lupdate finds it by this mark (app/CMakeLists.txt).
#define VELMORA_WINDOW_TEXT(text) text

constexpr std::string_view kJpgExtensions[] = {"jpg", "jpeg", "jpe"};
constexpr int kJpgDepths[] = {8, 24};
// The initialisers are positional: option, kind, default, lowest, highest, refusedOnCommandLine,
// flagValue, choices, get, set. "--no-optimize" is the inverted flag: its default is 1 and giving
// it stores 0, while the other flags go from 0 to 1. Both numbers here have refusedOnCommandLine
// false, so a quality of 0 is left for SettingsInRange to catch.
const WriterSetting kJpgSettings[] = {
    {"--grey",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.jpg.grey}; },
     [](ConversionRequest& r, int v) { r.jpg.grey = v != 0; }},
    {"--quality",
     SettingKind::Number,
     75,
     1,
     100,
     false,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.jpg.quality; },
     [](ConversionRequest& r, int v) { r.jpg.quality = v; }},
    {"--no-optimize",
     SettingKind::Flag,
     1,
     0,
     1,
     false,
     0,
     {},
     [](const ConversionRequest& r) { return int{r.jpg.optimize}; },
     [](ConversionRequest& r, int v) { r.jpg.optimize = v != 0; }},
    {"--smoothing",
     SettingKind::Number,
     0,
     0,
     100,
     false,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.jpg.smoothing; },
     [](ConversionRequest& r, int v) { r.jpg.smoothing = v; }},
    {"--progressive",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.jpg.progressive}; },
     [](ConversionRequest& r, int v) { r.jpg.progressive = v != 0; }},
};

constexpr std::string_view kBmpExtensions[] = {"bmp"};
constexpr int kBmpDepths[] = {8, 24};

constexpr std::string_view kTifExtensions[] = {"tif", "tiff"};
constexpr int kTifDepths[] = {8, 24};
// The values are the enum's own numbers, because the setting's get and set cast straight between
// int and TiffCompression. "zip" shares Deflate's value and is unlisted, so it is accepted as a
// word without being offered.
constexpr SettingChoice kTifCompressions[] = {
    {"none", static_cast<int>(TiffCompression::None)},
    {"lzw", static_cast<int>(TiffCompression::Lzw)},
    {"deflate", static_cast<int>(TiffCompression::Deflate)},
    // libtiff's and ImageMagick's name for the same coding.
    {"zip", static_cast<int>(TiffCompression::Deflate), false},
};
// The bounds of "--tiff-compress" are not enforced by SettingsInRange, which looks at numbers
// only; set casts whatever it is given, so callers must pass a value taken from kTifCompressions.
const WriterSetting kTifSettings[] = {
    {"--eight-bit",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.tif.eightBit}; },
     [](ConversionRequest& r, int v) { r.tif.eightBit = v != 0; }},
    {"--tiff-compress", SettingKind::Choice, 0, 0, 2, true, kNoFlag, kTifCompressions,
     [](const ConversionRequest& r) { return static_cast<int>(r.tif.compression); },
     [](ConversionRequest& r, int v) { r.tif.compression = static_cast<TiffCompression>(v); }},
};

constexpr std::string_view kPngExtensions[] = {"png"};
constexpr int kPngDepths[] = {24};
// The setter stores v != 0, so these two words cover both states; the row's default of 1 stands
// for "adam7".
constexpr SettingChoice kPngInterlaces[] = {{"none", 0}, {"adam7", 1}};
const WriterSetting kPngSettings[] = {
    {"--png-interlace", SettingKind::Choice, 1, 0, 1, true, kNoFlag, kPngInterlaces,
     [](const ConversionRequest& r) { return int{r.png.interlace}; },
     [](ConversionRequest& r, int v) { r.png.interlace = v != 0; }},
    // -1: the encoder's own level, 6, as libpng's.
    {"--png-level",
     SettingKind::Number,
     -1,
     0,
     9,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.png.level; },
     [](ConversionRequest& r, int v) { r.png.level = v; }},
};

constexpr std::string_view kWebpExtensions[] = {"webp"};
constexpr int kWebpDepths[] = {24, 32};
// Unlike the JPG numbers, quality and effort here are refused by the command line itself, and
// quality may be 0.
const WriterSetting kWebpSettings[] = {
    // cwebp's default quality.
    {"--quality",
     SettingKind::Number,
     75,
     0,
     100,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.webp.quality; },
     [](ConversionRequest& r, int v) { r.webp.quality = v; }},
    {"--lossless",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.webp.lossless}; },
     [](ConversionRequest& r, int v) { r.webp.lossless = v != 0; }},
    // libwebp's method.
    {"--effort",
     SettingKind::Number,
     4,
     0,
     6,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.webp.effort; },
     [](ConversionRequest& r, int v) { r.webp.effort = v; }},
};

constexpr std::string_view kJxlExtensions[] = {"jxl"};
constexpr int kJxlDepths[] = {24, 32};
// Effort starts at 1 here but at 0 for WebP, AVIF and HEIC. The range is repeated by hand in the
// row's out-of-range message in kWriters, so change the two together.
const WriterSetting kJxlSettings[] = {
    // cjxl's default distance, 1.0.
    {"--quality",
     SettingKind::Number,
     90,
     0,
     100,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.jxl.quality; },
     [](ConversionRequest& r, int v) { r.jxl.quality = v; }},
    {"--lossless",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.jxl.lossless}; },
     [](ConversionRequest& r, int v) { r.jxl.lossless = v != 0; }},
    {"--effort",
     SettingKind::Number,
     7,
     1,
     9,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.jxl.effort; },
     [](ConversionRequest& r, int v) { r.jxl.effort = v; }},
    // A JPEG source keeps its coefficients unless asked.
    {"--reencode",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.jxl.reencode}; },
     [](ConversionRequest& r, int v) { r.jxl.reencode = v != 0; }},
};

constexpr std::string_view kAvifExtensions[] = {"avif"};
// "heif" is a second spelling of HEIC alone: looking it up gives the HEIC row, never the AVIF one.
constexpr std::string_view kHeicExtensions[] = {"heic", "heif"};
constexpr int kHeifDepths[] = {24, 32};
// The defaults come from the same constants the settings use, so the table cannot drift from them
// when they are tuned.
constexpr int kAvifQuality = kAvifDefaults.quality;
constexpr int kAvifEffort = kAvifDefaults.effort;
constexpr int kHeicQuality = kHeicDefaults.quality;
constexpr int kHeicEffort = kHeicDefaults.effort;
const WriterSetting kAvifSettings[] = {
    {"--quality",
     SettingKind::Number,
     kAvifQuality,
     0,
     100,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.avif.quality; },
     [](ConversionRequest& r, int v) { r.avif.quality = v; }},
    {"--lossless",
     SettingKind::Flag,
     0,
     0,
     1,
     false,
     1,
     {},
     [](const ConversionRequest& r) { return int{r.avif.lossless}; },
     [](ConversionRequest& r, int v) { r.avif.lossless = v != 0; }},
    // aom's speed 9 - effort.
    {"--effort",
     SettingKind::Number,
     kAvifEffort,
     0,
     9,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.avif.effort; },
     [](ConversionRequest& r, int v) { r.avif.effort = v; }},
};
// x265 in libheif 1.15 loses a little even in its lossless mode, so HEIC offers none.
const WriterSetting kHeicSettings[] = {
    {"--quality",
     SettingKind::Number,
     kHeicQuality,
     0,
     100,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.heic.quality; },
     [](ConversionRequest& r, int v) { r.heic.quality = v; }},
    // x265's preset, ultrafast (0) .. placebo (9).
    {"--effort",
     SettingKind::Number,
     kHeicEffort,
     0,
     9,
     true,
     kNoFlag,
     {},
     [](const ConversionRequest& r) { return r.heic.effort; },
     [](ConversionRequest& r, int v) { r.heic.effort = v; }},
};

// The order is the exported command table's: hosts index it by position.
const WriterFormat kWriters[] = {
    {"JPG", VELMORA_WINDOW_TEXT("JPG格式"), kJpgExtensions, "image/jpeg", kJpgDepths,
     MetadataRoom{true, kJpegMaxIccBytes, "larger than 255 APP2 segments hold", true, kJpegMaxExifBytes,
                  "larger than one APP1 segment holds", true},
     kJpgSettings, "quality must be 1..100, smoothing 0..100", MakeJpg},
    // A version-5 BMP header could embed a profile; the 40-byte header written has no place.
    {"BMP",
     VELMORA_WINDOW_TEXT("BMP格式"),
     kBmpExtensions,
     "image/bmp",
     kBmpDepths,
     MetadataRoom{},
     {},
     {},
     MakeBmp},
    // TIFF viewers widely ignore the Orientation tag, so the pixels are turned.
    {"TIF",
     VELMORA_WINDOW_TEXT("TIF格式"),
     kTifExtensions,
     "image/tiff",
     kTifDepths,
     MetadataRoom{true, 0, {}, true, 0, {}, false},
     kTifSettings,
     {},
     MakeTif},
    {"PNG", VELMORA_WINDOW_TEXT("PNG格式"), kPngExtensions, "image/png", kPngDepths,
     MetadataRoom{true, 0, {}, true, 0, {}, true}, kPngSettings, "the PNG compression level must be 0..9",
     MakePng},
    // Beyond the exported commands' four. The EXIF chunk keeps the orientation tag, which
    // browsers and viewers follow; WebP has no place for a resolution.
    {"WEBP", VELMORA_WINDOW_TEXT("WEBP格式"), kWebpExtensions, "image/webp", kWebpDepths,
     MetadataRoom{true, 0, {}, true, 0, {}, true}, kWebpSettings, "WebP quality must be 0..100, effort 0..6",
     MakeWebp},
    // The orientation goes into the codestream's header as well as the EXIF box.
    {"JXL", VELMORA_WINDOW_TEXT("JXL格式"), kJxlExtensions, "image/jxl", kJxlDepths,
     MetadataRoom{true, 0, {}, true, 0, {}, true}, kJxlSettings,
     "JPEG XL quality must be 0..100, effort 1..9", MakeJxl, true},
    // The orientation goes as irot and imir properties; HEIF has no place for a resolution.
    {"AVIF", VELMORA_WINDOW_TEXT("AVIF格式"), kAvifExtensions, "image/avif", kHeifDepths,
     MetadataRoom{true, 0, {}, true, 0, {}, false, true}, kAvifSettings,
     "AVIF quality must be 0..100, effort 0..9", MakeAvif, true},
    {"HEIC", VELMORA_WINDOW_TEXT("HEIC格式"), kHeicExtensions, "image/heic", kHeifDepths,
     MetadataRoom{true, 0, {}, true, 0, {}, false, true}, kHeicSettings,
     "HEIC quality must be 0..100, effort 0..9", MakeHeic, true},
};

}  // namespace

// The rows are static, so the span, and pointers or references to rows, stay valid while the
// program runs.
std::span<const WriterFormat> WriterTable() {
    return kWriters;
}

// The index is not checked: the kind must be one of the table's rows. WritingPasses tests this
// before calling.
const WriterFormat& WriterFormatOf(TargetKind kind) {
    return kWriters[static_cast<size_t>(kind)];
}

// The position comes from pointer subtraction, so `format` must be a reference into the table
// itself, never a copy of a row. The third row, TIF, gives 2.
TargetKind KindOf(const WriterFormat& format) {
    return static_cast<TargetKind>(&format - kWriters);
}

// Rows are searched in table order and the first match wins, so an extension listed in two rows
// would reach only the earlier one.
const WriterFormat* FindWriterFormat(std::string_view extension) {
    for (const WriterFormat& format : kWriters) {
        for (const std::string_view known : format.extensions) {
            // Equal lengths keep extension[i] in bounds below, and also make an empty extension
            // match nothing, as no row lists an empty one.
            if (known.size() != extension.size()) continue;
            bool same = true;
            for (size_t i = 0; i < known.size() && same; ++i) {
                const char c = extension[i];
                // Only the caller's letters are folded, and only A to Z, whatever the locale:
                // "JPEG" finds "jpeg", but a table entry containing a capital could never match.
                same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == known[i];
            }
            if (same) return &format;
        }
    }
    return nullptr;
}

int WritingPasses(const ConversionRequest& request) {
    // Casting to size_t turns a negative kind into a huge number, so one comparison rejects values
    // on either side of the table.
    if (static_cast<size_t>(request.kind) >= std::size(kWriters)) return 1;
    // A whole writer is built and dropped just to ask for its count; it gets the request's
    // settings, so the answer can depend on them. If it cannot be allocated, one pass is assumed.
    const std::unique_ptr<ImageWriter> writer = WriterFormatOf(request.kind).make(request);
    return writer != nullptr ? writer->ProgressPasses() : 1;
}

// The row must be the one for the request's kind, since its getters decide which fields are read.
// Flags and choices are skipped, and a row without settings, such as BMP, always passes.
bool SettingsInRange(const WriterFormat& format, const ConversionRequest& request) {
    for (const WriterSetting& setting : format.settings) {
        if (setting.kind != SettingKind::Number) continue;
        const int value = setting.get(request);
        // A default may lie outside the range and still passes: for "--png-level", -1 is accepted
        // as the default, while -2 and 10 are refused.
        if (value != setting.defaultValue && (value < setting.lowest || value > setting.highest))
            return false;
    }
    return true;
}

}  // namespace velmora
