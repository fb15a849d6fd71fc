// VelmoraConvertFile: the C face over Convert(). It reads the caller's options by the size they
// were built with, names the target's format, and hands everything to the same frame
// velmora-convert calls, so a failure carries the same reason.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "convert/c_report.h"
#include "convert/conversion_request.h"
#include "convert/target_names.h"
#include "velmora/velmora_convert.h"

namespace velmora {
namespace {

constexpr size_t kLargestOptionsSize = 4096;
// A later version's first field must lie past this version's end, not in its tail padding, or
// this library would take the struct as its own and ignore that setting.
static_assert(offsetof(VelmoraConvertOptions, jxl_reencode) + sizeof(int32_t) <=
                      sizeof(VelmoraConvertOptions) &&
                  offsetof(VelmoraConvertOptions, jxl_reencode) + sizeof(int32_t) +
                          alignof(VelmoraConvertOptions) >
                      sizeof(VelmoraConvertOptions),
              "the last field ends the struct");
// The struct of 1.2, which ended at fail_on_warning: callers built against it are read with the
// later fields 0, their "as before".
constexpr size_t kFirstOptionsSize = offsetof(VelmoraConvertOptions, to_srgb);
static_assert(kFirstOptionsSize % alignof(VelmoraConvertOptions) == 0, "1.2's struct had no tail padding");

VelmoraConvertOptions Defaults() {
    VelmoraConvertOptions options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    const ConversionRequest request;
    options.quality = request.jpg.quality;
    options.smoothing = request.jpg.smoothing;
    options.grey = request.jpg.grey;
    options.optimize = request.jpg.optimize;
    options.progressive = request.jpg.progressive;
    options.tiff_eight_bit = request.tif.eightBit;
    options.tiff_compression = VELMORA_TIFF_NONE;
    options.png_interlace = request.png.interlace;
    options.png_level = request.png.level;
    options.strip_metadata = request.stripMetadata;
    options.auto_orient = request.autoOrient;
    options.flatten = request.flatten;
    std::copy(std::begin(request.background), std::end(request.background), options.background);
    options.salvage = request.read.salvage;
    return options;
}

// The caller's options as this library's struct, or why they cannot be read. A caller built
// against a later header passes a larger struct; the settings this library does not have must
// then be zero (their "as before"), or the caller would get a conversion it did not ask for.
std::optional<VelmoraConvertOptions> ReadOptions(const VelmoraConvertOptions* given, Status& why) {
    if (given == nullptr) {
        why = Status::Make(StatusCode::Unsupported,
                           "no options given (VelmoraConvertOptionsDefaults fills them)");
        return std::nullopt;
    }
    // No version of the struct will come near 4 KiB; a larger size field is an uninitialised
    // struct, whose bytes past the real end must not be read.
    if ((given->size != kFirstOptionsSize && given->size < sizeof(VelmoraConvertOptions)) ||
        given->size > kLargestOptionsSize) {
        why = Status::Make(StatusCode::Unsupported,
                           "the options' size field says " + std::to_string(given->size) +
                               " bytes, not the size of any version of the struct (this library's is " +
                               std::to_string(sizeof(VelmoraConvertOptions)) +
                               "; VelmoraConvertOptionsDefaults sets it)");
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    const bool laterSettings = given->size > sizeof(VelmoraConvertOptions) &&
                               std::any_of(bytes + sizeof(VelmoraConvertOptions), bytes + given->size,
                                           [](unsigned char b) { return b != 0; });
    if (laterSettings) {
        why = Status::Make(StatusCode::Unsupported,
                           "the options set settings this library version does not have (a newer "
                           "libvelmora is needed)");
        return std::nullopt;
    }
    VelmoraConvertOptions options;
    std::memset(&options, 0, sizeof options);
    std::memcpy(&options, given, std::min(given->size, sizeof options));
    return options;
}

// The settings velmora-convert would pass for the same choices. Ranges the frame checks itself
// (quality, smoothing, the PNG level) are left to it, so the reason is its own.
bool FillRequest(const VelmoraConvertOptions& options, ConversionRequest& request, Status& why) {
    request.jpg.quality = options.quality;
    request.jpg.smoothing = options.smoothing;
    request.jpg.grey = options.grey != 0;
    request.jpg.optimize = options.optimize != 0;
    request.jpg.progressive = options.progressive != 0;
    request.tif.eightBit = options.tiff_eight_bit != 0;
    switch (options.tiff_compression) {
        case VELMORA_TIFF_NONE:
            request.tif.compression = TifSettings::Compression::None;
            break;
        case VELMORA_TIFF_LZW:
            request.tif.compression = TifSettings::Compression::Lzw;
            break;
        case VELMORA_TIFF_DEFLATE:
            request.tif.compression = TifSettings::Compression::Deflate;
            break;
        default:
            if (request.kind == TargetKind::Tif) {
                why = Status::Make(StatusCode::Unsupported,
                                   "the TIFF compression must be none, LZW or deflate, not " +
                                       std::to_string(options.tiff_compression));
                return false;
            }
    }
    request.png.interlace = options.png_interlace != 0;
    request.png.level = options.png_level;
    // WebP takes the same quality scale (cwebp's default is JPEG's 75). The newer targets' own
    // settings are 0 for their defaults, which the request already holds.
    request.webp.quality = options.quality;
    if (options.jxl_quality != 0) request.jxl.quality = options.jxl_quality;
    if (options.avif_quality != 0) request.avif.quality = options.avif_quality;
    if (options.heic_quality != 0) request.heic.quality = options.heic_quality;
    if (options.lossless != 0) {
        if (request.kind == TargetKind::Heic) {
            why = Status::Make(StatusCode::Unsupported,
                               "HEIC has no lossless mode (libheif's HEVC encoder keeps no picture exactly); "
                               "AVIF, WebP and JPEG XL have one");
            return false;
        }
        request.webp.lossless = request.jxl.lossless = request.avif.lossless = true;
    }
    if (options.set_effort != 0) {
        request.webp.effort = request.jxl.effort = request.avif.effort = request.heic.effort = options.effort;
    }
    request.jxl.reencode = options.jxl_reencode != 0;
    request.stripMetadata = options.strip_metadata != 0;
    request.autoOrient = options.auto_orient != 0;
    request.flatten = options.flatten != 0;
    request.toSrgb = options.to_srgb != 0;
    request.rotate = options.rotate;
    request.flipHorizontal = options.flip_horizontal != 0;
    request.flipVertical = options.flip_vertical != 0;
    std::copy(std::begin(options.background), std::end(options.background), request.background);
    request.read.salvage = options.salvage != 0;
    request.limits.maxPixels = options.max_pixels;
    request.limits.maxMemory = options.max_memory;
    request.limits.timeout = std::chrono::milliseconds(options.timeout_ms);
    request.limits.failOnWarning = options.fail_on_warning != 0;
    if (options.resize != nullptr && options.resize[0] != '\0') {
        if (std::string error = ParseResizeGeometry(options.resize, request.resize); !error.empty()) {
            why = Status::Make(StatusCode::Unsupported, "resize: " + error);
            return false;
        }
    }
    if (options.resize_crop != 0) {
        if (request.resize.kind != ResizeGeometry::Kind::Cover) {
            why = Status::Make(StatusCode::Unsupported, "resize_crop needs a WxH^ resize");
            return false;
        }
        request.resize.crop = true;
    }
    if (request.read.salvage && request.limits.failOnWarning) {
        why = Status::Make(StatusCode::Unsupported,
                           "fail_on_warning fails the damaged pictures that salvage keeps: set one of them");
        return false;
    }
    return true;
}

VelmoraStatus StatusFor(const ConversionReport& report) {
    if (report.code == VELMORA_OK) return VELMORA_STATUS_OK;
    if (report.status.Code() == StatusCode::NoMemory) return VELMORA_STATUS_NO_MEMORY;
    if (report.status.Code() == StatusCode::OverLimit) return VELMORA_STATUS_OVER_LIMIT;
    if (report.status.Code() == StatusCode::TimedOut) return VELMORA_STATUS_TIMED_OUT;
    switch (report.code) {
        case VELMORA_OK:
            return VELMORA_STATUS_OK;
        case VELMORA_SOURCE_MISSING:
            return VELMORA_STATUS_SOURCE_MISSING;
        case VELMORA_NO_READER:
            // As velmora-convert tells them: a reader that took the file found it damaged.
            return report.reader.empty() ? VELMORA_STATUS_NOT_A_PICTURE : VELMORA_STATUS_CANNOT_DECODE;
        case VELMORA_WRITE_FAILED:
            return VELMORA_STATUS_WRITE_FAILED;
        default:
            return VELMORA_STATUS_BAD_OPTIONS;
    }
}

VelmoraStatus Run(const char* source, const char* target, const char* format,
                  const VelmoraConvertOptions* given, ConversionReport& report) {
    if (source == nullptr || target == nullptr) {
        report.status = Status::Make(StatusCode::Unsupported,
                                     source == nullptr ? "no source path given" : "no target path given");
        return VELMORA_STATUS_BAD_CALL;
    }
    const std::optional<VelmoraConvertOptions> options = ReadOptions(given, report.status);
    if (!options) return VELMORA_STATUS_BAD_CALL;
    ConversionRequest request;
    request.source = source;
    request.target = target;
    const std::string_view named = format == nullptr ? std::string_view() : std::string_view(format);
    const std::optional<TargetKind> kind = named.empty() ? TargetOfPath(target) : TargetNamed(named);
    if (!kind) {
        report.status = Status::Make(StatusCode::Unsupported, named.empty() ? NoTargetExtensionReason(target)
                                                                            : UnknownTargetReason(named));
        return VELMORA_STATUS_BAD_OPTIONS;
    }
    request.kind = *kind;
    if (!FillRequest(*options, request, report.status)) return VELMORA_STATUS_BAD_OPTIONS;
    Convert(request, &report);
    return StatusFor(report);
}

}  // namespace
}  // namespace velmora

extern "C" {

VELMORA_API void VelmoraInitConvertOptions(VelmoraConvertOptions* options, size_t size) noexcept {
    if (options == nullptr || size < sizeof options->size) return;
    // Bytes past this version's struct are a later version's settings: zero keeps them as before.
    std::memset(options, 0, size);
    const VelmoraConvertOptions defaults = velmora::Defaults();
    std::memcpy(options, &defaults, std::min(size, sizeof defaults));
    options->size = size;
}

VELMORA_API VelmoraStatus VelmoraConvertFile(const char* source, const char* target, const char* format,
                                             const VelmoraConvertOptions* options,
                                             VelmoraConvertReport** report) noexcept {
    using velmora::ConversionReport;
    if (report != nullptr) *report = nullptr;
    try {
        ConversionReport outcome;
        const VelmoraStatus status = velmora::Run(source, target, format, options, outcome);
        if (report != nullptr) *report = velmora::MakeReport(status, outcome);
        return status;
    } catch (const std::bad_alloc&) {
        // Convert() keeps its own allocations to itself; this is the texts around it.
        if (report != nullptr) *report = velmora::MakeReport(VELMORA_STATUS_NO_MEMORY);
        return VELMORA_STATUS_NO_MEMORY;
    }
}

}  // extern "C"
