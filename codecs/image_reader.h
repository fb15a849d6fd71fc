#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/status.h"
#include "codecs/coded_jpeg.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// The colour model of the stored samples, before the reader turns them into image rows.
enum class ColourKind { Grey, GreyAlpha, Rgb, Rgba, Indexed, Cmyk, Ycck };

// What BeginRead found, readable before any pixel is decoded.
struct HeaderInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitsPerSample = 0;
    int channels = 0;
    ColourKind colour = ColourKind::Rgb;
    bool hasAlpha = false;
    // A short description of the variant for messages and -v output ("progressive JPEG",
    // "8-bit palette BMP").
    std::string variant;
    // Read() finishes rows from the top down and tells ReadOptions::rowsReady how many are final
    // as soon as they are (sequential or progressive JPEG through libjpeg, PNG without
    // interlacing, TIFF stored top down, PCX); its metadata is then complete when BeginRead
    // returns. False when a later pass or step rewrites rows already decoded (Adam7, bottom-up
    // storage, a whole-picture conversion afterwards): such a reader tells nothing. A conversion
    // may start writing the final rows while the rest is still being decoded.
    bool rowsInOrder = false;
    // The picture's own size when the reader decoded it reduced (ReadOptions::fitWithin or
    // leastSize); 0 when width x height are the full size.
    uint32_t fullWidth = 0;
    uint32_t fullHeight = 0;
    // The reductions this reader can decode at: none, the halvings to 1/8 (JPEG's DCT scaling),
    // or any size (libwebp's scaler).
    enum class Scales { None, Halvings, Any } scales = Scales::None;
    ImageMetadata metadata;
    // Set by Read when ReadOptions::keepCodedJpeg asks and the file has one.
    std::shared_ptr<const CodedJpeg> codedJpeg;
    // Things a reader dropped or repaired on the way (an oversized profile, extraneous bytes
    // between JPEG markers); never fatal.
    std::vector<std::string> warnings;
};

// A size in stored pixels (before any turn by the EXIF orientation).
struct StoredSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The most scans a progressive or multi-scan JPEG is read with by default. Real encoders write
// ten or so; libjpeg decodes every scan over the whole picture, so a few hundred kilobytes of
// repeated scans would otherwise cost minutes.
constexpr uint32_t kDefaultMaxScans = 500;

// How the caller wants a picture decoded; the defaults are what the conversion commands use.
struct ReadOptions {
    // Keep the rows decoded before damaged or missing data and succeed with a warning, instead of
    // failing the read.
    bool salvage = false;
    // 0: full size. Otherwise the reader may decode at a reduced scale (JPEG's DCT scaling, a
    // PhotoCD pack's smaller picture) as long as the result still covers this many pixels on its
    // longer side; used by previews.
    uint32_t fitWithin = 0;
    // When set, a reader that can decode reduced asks it, given the stored width and height and
    // the EXIF orientation, for the least stored size the conversion needs, and decodes at the
    // largest reduction it offers that still covers it on both sides (full size when none does).
    // Readers that cannot reduce decode in full.
    std::function<StoredSize(uint32_t width, uint32_t height, int orientation)> leastSize = nullptr;
    // Give transparency as depth 32 (A,R,G,B, colours not multiplied by alpha) wherever the file
    // has it, also where the reader's default layout drops it (PNG grey with alpha, a PNG tRNS key,
    // a TIFF's alpha sample); for a caller that blends the picture onto a background.
    bool keepAlpha = false;
    // A JPEG with more scans than this is refused before any is decoded; 0: no limit.
    uint32_t maxScans = kDefaultMaxScans;
    // Keep the picture's coded JPEG (HeaderInfo::codedJpeg) where there is one.
    bool keepCodedJpeg = false;
    // Told how many rows from the top are final by a reader whose header says rowsInOrder; null:
    // nobody follows the read.
    RowsReadyListener* rowsReady = nullptr;
};

// One format's reader, as every reader looks from outside: construct, BeginRead (header only;
// nothing large is allocated), Read (shapes the image and decodes every row), Reset; each returns
// 1 or 0. After a 0, Failure() says why; the reader is then empty.
class ImageReader {
  public:
    virtual ~ImageReader() = default;

    virtual int Reset() = 0;
    virtual void SetOptions(const ReadOptions& options) = 0;
    // Reads and validates the header from `source`, which must outlive the read. The image is not
    // touched. 0 with Failure() NotMine when the bytes are not this format.
    virtual int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) = 0;
    // Decodes every row into the image given to BeginRead. On 0 the image may be shaped and partly
    // filled; it is the caller's to reset. Always ends with the reader empty, the header kept.
    virtual int Read() = 0;

    virtual const HeaderInfo& Header() const = 0;
    virtual const Status& Failure() const = 0;
};

// One row of the table of readers: how to recognise the format from its first bytes, and how to
// make its reader.
struct ReaderFormat {
    std::string_view name;  // "JPEG"
    // Pure: looks only at `head` (at most ByteSource::kHeadBytes), checks the length before every
    // compare, allocates nothing. true means "mine": no other reader is tried.
    bool (*probe)(std::span<const uint8_t> head);
    std::unique_ptr<ImageReader> (*make)();
    // File name endings (lower case, no dot) and MIME types, for file dialogs and desktop entries.
    std::span<const std::string_view> extensions;
    std::span<const std::string_view> mimeTypes;
};

}  // namespace velmora
