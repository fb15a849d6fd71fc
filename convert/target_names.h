#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/conversion_request.h"

namespace velmora {

// The target a format name asks for: an extension of a row of the writer table (jpg, jpeg, jpe,
// bmp, tif, tiff, png, ...), in any case.
std::optional<TargetKind> TargetNamed(std::string_view name);
// The target a file name's extension names (photo.JPEG: Jpg), if it names one.
std::optional<TargetKind> TargetOfPath(std::string_view path);

// Each target's own name, the first extension of its row: "jpg, bmp, ... or heic".
std::string TargetNameList();
// Why `name` names no target, in velmora-convert's words for --to.
std::string UnknownTargetReason(std::string_view name);
// Why no target could be taken from `target`'s name, in velmora-convert's words for -o.
std::string NoTargetExtensionReason(std::string_view target);

}  // namespace velmora
