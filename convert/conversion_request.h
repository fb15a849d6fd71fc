#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/status.h"
#include "codecs/heif/heif_settings.h"
#include "codecs/image_reader.h"
#include "codecs/jpeg/jpeg_settings.h"
#include "codecs/jxl/jxl_settings.h"
#include "codecs/png/png_settings.h"
#include "codecs/tiff/tiff_settings.h"
#include "codecs/webp/webp_settings.h"
#include "convert/conversion_limits.h"
#include "image/resize_geometry.h"

namespace velmora {

// The targets, named by their row of the writer table (convert/writer_table.h), in the order of
// the exported command table.
enum class TargetKind { Jpg, Bmp, Tif, Png, Webp, Jxl, Avif, Heic };

// One conversion with every option the front ends offer. The defaults give exactly what the
// exported commands do with the same cells.
struct ConversionRequest {
    const char* source = nullptr;
    const char* target = nullptr;
    TargetKind kind = TargetKind::Jpg;
    JpgSettings jpg;
    TifSettings tif;
    PngSettings png;
    WebpSettings webp;
    JxlSettings jxl;
    HeifSettings avif = kAvifDefaults;
    HeifSettings heic = kHeicDefaults;
    ReadOptions read;
    // Pixels only: no profile, EXIF or resolution in the target.
    bool stripMetadata = false;
    // Turn the pixels upright by the EXIF orientation and write orientation 1.
    bool autoOrient = false;
    // Bring the pixels of a source with an ICC profile into sRGB (the target then carries the
    // sRGB profile); a source without one is taken as sRGB already.
    bool toSrgb = false;
    // Turn the picture as seen (upright as autoOrient makes it, which any of these implies):
    // `rotate` degrees clockwise (0, 90, 180 or 270), then mirrored left to right and/or top to
    // bottom. A JPEG written as a JPG with no other change turns its blocks without decoding.
    int rotate = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    // Blend transparent pixels onto `background` (R, G, B) instead of dropping the alpha.
    bool flatten = false;
    uint8_t background[3] = {255, 255, 255};
    // The size to write the picture at, applied to it as seen upright; the default keeps its size.
    ResizeGeometry resize;
    ProgressSink progress = nullptr;
    ConversionLimits limits;
    // The writer follows the reader on a second thread only for pictures of at least this many
    // pixels: below it, starting and joining the thread costs more than the overlap saves.
    uint64_t overlapFromPixels = uint64_t{1} << 14;
};

// What happened, for the front end that shows it.
struct ConversionReport {
    // The command's result code: 1, -1, -3, -4 or -7.
    int code = 0;
    // Why, when code is not 1.
    Status status;
    // The reader that took the source ("JPEG"), empty when none did.
    std::string reader;
    HeaderInfo header;
    // Not fatal: things dropped or repaired on the way.
    std::vector<std::string> warnings;
    // The writer followed the reader on a second thread, taking rows as they were decoded.
    bool overlapped = false;
};

// The orientation (1..8) that turns an upright picture as `request` asks; 1 for no turn.
int TurnAfterUpright(const ConversionRequest& request);

// The conversion behind the four commands. Returns report->code (the report is optional).
int Convert(const ConversionRequest& request, ConversionReport* report = nullptr);
// The same from a source already open, such as bytes in memory (a dropped file, a fuzz input);
// request.source is not used, and -1 cannot happen.
int ConvertSource(const ByteSource& source, const ConversionRequest& request,
                  ConversionReport* report = nullptr);

}  // namespace velmora
