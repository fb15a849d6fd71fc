/*
 * Turns a JPEG into a JPG by moving its coded blocks, without decoding to pixels. The request is
 * checked first, then the probed header, then the turn is made in memory; the target is opened
 * only once that has succeeded. False leaves report and target untouched, so the ordinary
 * conversion can still run. True means report.code is final, whether the write worked or failed.
 */
#include "convert/lossless_turn.h"

#include <cstdio>

#include "base/byte_buffer.h"
#include "base/safe_output_file.h"
#include "base/source_bytes.h"
#include "codecs/jpeg/jpeg_turn.h"
#include "convert/conversion_limits.h"
#include "convert/convert_result.h"
#include "convert/metadata_plan.h"
#include "convert/probing_loader.h"
#include "convert/writer_table.h"
#include "image/orientation.h"

namespace velmora {

// Grey, smoothing, salvage and resizing rule the turn out; jpg.quality does not, as nothing is
// requantised here.
bool LosslessTurnWanted(const ConversionRequest& request) {
    return request.kind == TargetKind::Jpg && !request.jpg.grey && request.jpg.smoothing == 0 &&
           !request.read.salvage && !request.resize.Active() &&
           (request.autoOrient || TurnAfterUpright(request) != kOrientationUpright);
}

bool TryLosslessTurn(const ByteSource& source, const ConversionRequest& request, ConversionReport& report,
                     std::vector<std::string>& notes) {
    if (!LosslessTurnWanted(request)) return false;
    LoadOutcome found;
    if (!ReadHeaderByProbing(source, &found) || found.reader != "JPEG") return false;
    const HeaderInfo& header = found.header;
    // Whatever the header warned of, or a limit refuses, the ordinary path judges and words.
    if (!header.warnings.empty() || !CheckLimits(header, request).IsOk()) return false;
    if (header.channels != 1 && header.channels != 3) return false;
    if (request.toSrgb && !header.metadata.icc.empty()) return false;
    std::vector<std::string> unused;
    const WriterFormat& format = WriterFormatOf(TargetKind::Jpg);
    const MetadataPlan plan =
        PlanTargetMetadata(header.metadata, format, SamplesWritten::Rgb, request.stripMetadata,
                           request.autoOrient, unused, TurnAfterUpright(request));
    // Turns can cancel out: EXIF orientation 6 needs 90 degrees clockwise, so rotate 270 on top
    // leaves nothing to do.
    if (plan.turn == kOrientationUpright) return false;

    // Declared beside the span because bytes may point into it until the turn is done.
    ByteBuffer holder;
    std::span<const uint8_t> bytes;
    if (!SourceBytes(source, holder, &bytes).IsOk()) return false;
    JpegTurnSettings settings;
    settings.orientation = plan.turn;
    settings.copyMarkers = !request.stripMetadata;
    settings.progressive = request.jpg.progressive;
    std::vector<uint8_t> turned;
    std::string why;
    switch (TurnJpegLosslessly(bytes, settings, turned, why)) {
        case JpegTurnOutcome::Turned:
            break;
        case JpegTurnOutcome::NotWholeBlocks:
            notes.push_back("lossless turn: " + why + ": re-encoded");
            return false;
        case JpegTurnOutcome::Refused:
            return false;
    }

    report.reader = found.reader;
    report.header = header;
    SafeOutputFile target;
    // The order matters: Commit runs only after every byte was accepted, so a short write is never
    // committed.
    if (!target.Open(request.target) ||
        std::fwrite(turned.data(), 1, turned.size(), target.Stream()) != turned.size() || !target.Commit()) {
        // A short fwrite may leave Failure() Ok, hence the general Io status.
        report.status = target.Failure().IsOk() ? Status::Make(StatusCode::Io, "cannot write the target")
                                                : target.Failure();
        target.Abandon();
        report.code = static_cast<int>(Result::WriteFailed);
        return true;
    }
    report.code = static_cast<int>(Result::Ok);
    return true;
}

}  // namespace velmora
