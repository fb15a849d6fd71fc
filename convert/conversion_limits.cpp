#include "convert/conversion_limits.h"

#include <string>

#include "convert/conversion_request.h"
#include "convert/writer_table.h"
#include "image/orientation.h"

namespace velmora {

namespace {

// Rows of the pixel store start on 4-byte boundaries.
uint64_t StoreBytes(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    return ((width * bytesPerPixel + 3) / 4 * 4) * height;
}

}  // namespace

uint64_t PeakPixelBytes(const HeaderInfo& header, const ConversionRequest& request) {
    const uint64_t width = header.width;
    const uint64_t height = header.height;
    const bool oneSample =
        header.colour == ColourKind::Grey || header.colour == ColourKind::Indexed || header.channels == 1;
    const uint64_t decoded = header.hasAlpha ? 4 : oneSample ? 1 : 3;
    const bool greyTarget = (request.kind == TargetKind::Jpg && request.jpg.grey) ||
                            (request.kind == TargetKind::Tif && request.tif.eightBit);
    const uint64_t written = greyTarget ? 1 : 3;
    // A turned picture is as large as the decoded one; a blended one or one in the writer's layout
    // takes the writer's bytes a pixel. Each copy lets go of the one before it, so two at most
    // exist at a time.
    // A target with no place for the orientation gets its pixels turned.
    const MetadataRoom& room = WriterFormatOf(request.kind).metadata;
    const bool turned = (header.metadata.orientation != kOrientationUpright && !request.stripMetadata &&
                         (request.autoOrient || (!room.orientationTag && !room.orientationProperty))) ||
                        TurnAfterUpright(request) != kOrientationUpright;
    const bool copied = header.hasAlpha || decoded != written;
    uint64_t copy = 0;
    if (turned) copy = StoreBytes(width, height, decoded);
    if (copied && StoreBytes(width, height, written) > copy) copy = StoreBytes(width, height, written);
    return StoreBytes(width, height, decoded) + copy;
}

Status CheckLimits(const HeaderInfo& header, const ConversionRequest& request) {
    const ConversionLimits& limits = request.limits;
    const uint64_t pixels = static_cast<uint64_t>(header.width) * header.height;
    if (limits.maxPixels != 0 && pixels > limits.maxPixels) {
        return Status::Make(StatusCode::OverLimit, std::to_string(header.width) + "x" +
                                                       std::to_string(header.height) + " is " +
                                                       std::to_string(pixels) + " pixels, more than the " +
                                                       std::to_string(limits.maxPixels) + " allowed");
    }
    if (limits.maxMemory != 0) {
        const uint64_t bytes = PeakPixelBytes(header, request);
        if (bytes > limits.maxMemory) {
            return Status::Make(StatusCode::OverLimit,
                                std::to_string(header.width) + "x" + std::to_string(header.height) +
                                    " needs " + std::to_string(bytes) + " bytes of pixels, more than the " +
                                    std::to_string(limits.maxMemory) + " allowed");
        }
    }
    return Status::Ok();
}

}  // namespace velmora
