#include "convert/target_names.h"

#include "convert/writer_table.h"

namespace velmora {

std::optional<TargetKind> TargetNamed(std::string_view name) {
    const WriterFormat* format = FindWriterFormat(name);
    if (format == nullptr) return std::nullopt;
    return KindOf(*format);
}

std::string UnknownTargetReason(std::string_view name) {
    return "unknown format '" + std::string(name) +
           "' (use jpg, bmp, tif, png, webp, jxl, avif or heic; jpeg, jpe, tiff and heif also do, in any "
           "case)";
}

std::string NoTargetExtensionReason(std::string_view target) {
    return "no format named, and the target " + std::string(target) +
           " has no jpg, bmp, tif, png, webp, jxl, avif or heic extension";
}

std::optional<TargetKind> TargetOfPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // ".png" alone is a hidden file's name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return TargetNamed(name.substr(dot + 1));
}

}  // namespace velmora
