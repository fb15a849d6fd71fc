#include "convert/target_names.h"

#include <algorithm>
#include <array>

namespace velmora {
namespace {

struct TargetName {
    std::string_view name;
    TargetKind kind;
};

constexpr std::array<TargetName, 7> kTargetNames = {{{"jpg", TargetKind::Jpg},
                                                     {"jpeg", TargetKind::Jpg},
                                                     {"jpe", TargetKind::Jpg},
                                                     {"bmp", TargetKind::Bmp},
                                                     {"tif", TargetKind::Tif},
                                                     {"tiff", TargetKind::Tif},
                                                     {"png", TargetKind::Png}}};

bool SameLetters(std::string_view text, std::string_view lower) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(),
                      [&](char a, char b) { return fold(a) == b; });
}

}  // namespace

std::optional<TargetKind> TargetNamed(std::string_view name) {
    for (const TargetName& entry : kTargetNames) {
        if (SameLetters(name, entry.name)) return entry.kind;
    }
    return std::nullopt;
}

std::string UnknownTargetReason(std::string_view name) {
    return "unknown format '" + std::string(name) +
           "' (use jpg, bmp, tif or png; jpeg, jpe and tiff also do, in any case)";
}

std::string NoTargetExtensionReason(std::string_view target) {
    return "no format named, and the target " + std::string(target) +
           " has no jpg, bmp, tif or png extension";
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
