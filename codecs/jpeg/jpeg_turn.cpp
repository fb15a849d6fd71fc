#include "codecs/jpeg/jpeg_turn.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/byte_order.h"
#include "image/exif_orientation.h"

namespace velmora {

namespace {

struct TjHandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// TurboJPEG's operation for turning a picture stored under EXIF `orientation` upright.
int OperationFor(int orientation) {
    switch (orientation) {
        case 2:
            return TJXOP_HFLIP;
        case 3:
            return TJXOP_ROT180;
        case 4:
            return TJXOP_VFLIP;
        case 5:
            return TJXOP_TRANSPOSE;
        case 6:
            return TJXOP_ROT90;
        case 7:
            return TJXOP_TRANSVERSE;
        case 8:
            return TJXOP_ROT270;
        default:
            return TJXOP_NONE;
    }
}

// Whether the turn moves a partial block column or row onto the picture's inner edges: flips and
// turns move the right edge when they mirror columns, the bottom one when they mirror rows
// (jtransform_perfect_transform's rule).
bool WholeBlocks(int orientation, int width, int height, int subsampling) {
    const int mcuWidth = tjMCUWidth[subsampling];
    const int mcuHeight = tjMCUHeight[subsampling];
    const bool columns = width % mcuWidth == 0;
    const bool rows = height % mcuHeight == 0;
    switch (orientation) {
        case 2:  // mirrors columns
            return columns;
        case 4:  // mirrors rows
            return rows;
        case 5:  // transposes: partial blocks stay on the edges they become
            return true;
        case 6:  // the stored bottom rows become the left columns
            return rows;
        case 8:  // the stored right columns become the top rows
            return columns;
        default:  // 3 and 7 mirror both
            return columns && rows;
    }
}

// Sets the Orientation entry of each EXIF block among the file's markers to 1, in place.
void MarkUpright(std::span<uint8_t> file) {
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        if (marker == 0xDA || marker == 0xD9) return;
        const size_t length = LoadBe16(file.data() + at + 2);
        if (length < 2 || at + 2 + length > file.size()) return;
        constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        std::span<uint8_t> payload = file.subspan(at + 4, length - 2);
        if (marker == 0xE1 && payload.size() > sizeof kExif &&
            std::equal(kExif, kExif + sizeof kExif, payload.begin()))
            WriteExifOrientation(payload.subspan(sizeof kExif), 1);
        at += 2 + length;
    }
}

}  // namespace

JpegTurnOutcome TurnJpegLosslessly(std::span<const uint8_t> jpeg, const JpegTurnSettings& settings,
                                   std::vector<uint8_t>& turned, std::string& why) {
    turned.clear();
    why.clear();
    const int operation = OperationFor(settings.orientation);
    if (operation == TJXOP_NONE) {
        why = "no turn asked";
        return JpegTurnOutcome::Refused;
    }
    if (jpeg.size() > std::numeric_limits<unsigned long>::max()) {
        why = "too large";
        return JpegTurnOutcome::Refused;
    }
    const std::unique_ptr<void, TjHandleCloser> handle(tjInitTransform());
    if (handle == nullptr) {
        why = "no memory for the JPEG transform";
        return JpegTurnOutcome::Refused;
    }
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                            &height, &subsampling, &colourspace) != 0 ||
        subsampling < 0 || subsampling >= TJ_NUMSAMP) {
        why = tjGetErrorStr2(handle.get());
        return JpegTurnOutcome::Refused;
    }
    // The conversion turns CMYK into RGB; a turn of the blocks would keep the inks.
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
        why = "CMYK";
        return JpegTurnOutcome::Refused;
    }
    if (!WholeBlocks(settings.orientation, width, height, subsampling)) {
        why = std::to_string(width) + "x" + std::to_string(height) + " is not whole " +
              std::to_string(tjMCUWidth[subsampling]) + "x" + std::to_string(tjMCUHeight[subsampling]) +
              " blocks";
        return JpegTurnOutcome::NotWholeBlocks;
    }
    tjtransform transform{};
    transform.op = operation;
    transform.options = TJXOPT_PERFECT | (settings.copyMarkers ? 0 : TJXOPT_COPYNONE) |
                        (settings.progressive ? TJXOPT_PROGRESSIVE : 0);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Any warning (damaged data) refuses: the decoding path judges and words it.
    const int result = tjTransform(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1,
                                   &out, &outSize, &transform, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    const std::unique_ptr<unsigned char, TjBufferFree> holder(out);
    if (result != 0 || out == nullptr) {
        why = tjGetErrorStr2(handle.get());
        return JpegTurnOutcome::Refused;
    }
    turned.assign(out, out + outSize);
    if (settings.copyMarkers) MarkUpright(turned);
    return JpegTurnOutcome::Turned;
}

}  // namespace velmora
