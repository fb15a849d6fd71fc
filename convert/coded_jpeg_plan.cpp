/*
 * Decides whether a JPEG's coded form can go to the target without recoding its pixels.
 * WantsCodedJpeg answers before the read, from the request alone; OfferCodedJpeg decides again
 * afterwards, with the header and the metadata plan known.
 */
#include "convert/coded_jpeg_plan.h"

#include <memory>

#include "convert/writer_table.h"
#include "image/orientation.h"

namespace velmora {

namespace {

bool PictureKept(const ConversionRequest& request) {
    return !request.stripMetadata && !request.flatten && !request.toSrgb && request.rotate == 0 &&
           !request.resize.Active() && !request.flipHorizontal && !request.flipVertical &&
           request.read.fitWithin == 0;
}

}  // namespace

bool WantsCodedJpeg(const ConversionRequest& request) {
    if (!PictureKept(request) || static_cast<size_t>(request.kind) >= WriterTable().size()) return false;
    const std::unique_ptr<ImageWriter> writer = WriterFormatOf(request.kind).make(request);
    if (writer == nullptr) return false;
    CodedJpeg probe;
    if (writer->TakesCodedJpeg(probe)) return true;
    // Before the read it is not known which kind will come, so a writer that takes only rebuilt
    // JPEGs is asked a second time.
    probe.rebuilt = true;
    return writer->TakesCodedJpeg(probe);
}

void OfferCodedJpeg(const ConversionRequest& request, const HeaderInfo& header, const MetadataPlan& plan,
                    ImageWriter& writer) {
    if (header.codedJpeg == nullptr || !PictureKept(request) || plan.turn != kOrientationUpright) return;
    // While salvaging, any header warning counts as a repair.
    if (request.read.salvage && !header.warnings.empty()) return;
    if (writer.TakesCodedJpeg(*header.codedJpeg)) writer.UseCodedJpeg(header.codedJpeg);
}

}  // namespace velmora
