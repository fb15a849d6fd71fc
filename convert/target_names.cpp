/*
 * Resolves format names and paths to targets through the writer table, and words the refusals from
 * the same rows, so the names offered are names accepted.
 */
#include "convert/target_names.h"

#include <vector>

#include "base/word_list.h"
#include "convert/writer_table.h"

namespace velmora {

namespace {

// The other extensions the targets take: "jpeg, jpe, tiff and heif".
std::string OtherSpellings() {
    std::vector<std::string_view> others;
    // Skipping the first extension relies on each row having at least one.
    for (const WriterFormat& format : WriterTable())
        others.insert(others.end(), format.extensions.begin() + 1, format.extensions.end());
    return WordList(others, "and");
}

}  // namespace

std::string TargetNameList() {
    std::vector<std::string_view> names;
    for (const WriterFormat& format : WriterTable()) names.push_back(format.extensions.front());
    return WordList(names, "or");
}

std::optional<TargetKind> TargetNamed(std::string_view name) {
    const WriterFormat* format = FindWriterFormat(name);
    if (format == nullptr) return std::nullopt;
    return KindOf(*format);
}

std::string UnknownTargetReason(std::string_view name) {
    return "unknown format '" + std::string(name) + "' (use " + TargetNameList() + "; " + OtherSpellings() +
           " also do, in any case)";
}

std::string NoTargetExtensionReason(std::string_view target) {
    return "no format named, and the target " + std::string(target) + " has no " + TargetNameList() +
           " extension";
}

std::optional<TargetKind> TargetOfPath(std::string_view path) {
    // Only the last path component counts: the dot in "a.png/photo" belongs to the folder, so no
    // target is found.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot decides, so "photo.bmp.jpg" gives jpg; "photo." leaves an empty name, which
    // matches no row.
    const size_t dot = name.rfind('.');
    // ".png" alone is a hidden file's name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return TargetNamed(name.substr(dot + 1));
}

}  // namespace velmora
