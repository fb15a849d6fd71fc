#pragma once

#include <optional>
#include <string_view>

#include "convert/conversion_request.h"

namespace velmora {

// The target a format name asks for: jpg, jpeg, jpe, bmp, tif, tiff or png, in any case.
std::optional<TargetKind> TargetNamed(std::string_view name);
// The target a file name's extension names (photo.JPEG: Jpg), if it names one.
std::optional<TargetKind> TargetOfPath(std::string_view path);

}  // namespace velmora
