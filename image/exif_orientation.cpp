#include "image/exif_orientation.h"

#include <cstddef>
#include <optional>

#include "image/orientation.h"

namespace velmora {

namespace {

constexpr size_t kTiffHeaderBytes = 8;
constexpr uint16_t kTiffMagic = 42;
constexpr size_t kEntryBytes = 12;
constexpr size_t kEntryCountBytes = 2;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

struct ByteOrder {
    bool bigEndian = false;

    uint16_t U16(std::span<const uint8_t> bytes, size_t at) const {
        const unsigned first = bytes[at];
        const unsigned second = bytes[at + 1];
        return static_cast<uint16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    uint32_t U32(std::span<const uint8_t> bytes, size_t at) const {
        const uint32_t high = U16(bytes, bigEndian ? at : at + 2);
        const uint32_t low = U16(bytes, bigEndian ? at + 2 : at);
        return high << 16 | low;
    }
};

// Where the Orientation entry's value sits in the block, with the block's byte order.
struct ValueSite {
    size_t offset;
    ByteOrder order;
};

struct Directory {
    size_t first;
    size_t entries;
    ByteOrder order;
};

std::optional<Directory> FindDirectory(std::span<const uint8_t> exif) {
    if (exif.size() < kTiffHeaderBytes) return std::nullopt;
    ByteOrder order;
    if (exif[0] == 'I' && exif[1] == 'I') {
        order.bigEndian = false;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        order.bigEndian = true;
    } else {
        return std::nullopt;
    }
    if (order.U16(exif, 2) != kTiffMagic) return std::nullopt;
    // Subtraction form throughout: the offsets come from the file.
    const size_t directory = order.U32(exif, 4);
    if (directory > exif.size() || kEntryCountBytes > exif.size() - directory) return std::nullopt;
    const size_t entries = order.U16(exif, directory);
    const size_t first = directory + kEntryCountBytes;
    if (entries > (exif.size() - first) / kEntryBytes) return std::nullopt;
    return Directory{first, entries, order};
}

std::optional<ValueSite> FindOrientation(std::span<const uint8_t> exif) {
    const std::optional<Directory> directory = FindDirectory(exif);
    if (!directory) return std::nullopt;
    const ByteOrder order = directory->order;
    const size_t first = directory->first;
    for (size_t i = 0; i < directory->entries; ++i) {
        const size_t entry = first + i * kEntryBytes;
        if (order.U16(exif, entry) != kOrientationTag) continue;
        // The value of one SHORT sits in the first two bytes of the entry's value field.
        if (order.U16(exif, entry + 2) != kTypeShort || order.U32(exif, entry + 4) != 1) return std::nullopt;
        return ValueSite{entry + 8, order};
    }
    return std::nullopt;
}

}  // namespace

bool ExifLayoutValid(std::span<const uint8_t> exif) {
    return FindDirectory(exif).has_value();
}

int ReadExifOrientation(std::span<const uint8_t> exif) {
    const std::optional<ValueSite> site = FindOrientation(exif);
    if (!site) return 0;
    const int value = site->order.U16(exif, site->offset);
    return ValidOrientation(value) ? value : 0;
}

bool WriteExifOrientation(std::span<uint8_t> exif, int orientation) {
    if (!ValidOrientation(orientation)) return false;
    const std::optional<ValueSite> site = FindOrientation(exif);
    if (!site) return false;
    const auto value = static_cast<uint8_t>(orientation);
    exif[site->offset] = site->order.bigEndian ? 0 : value;
    exif[site->offset + 1] = site->order.bigEndian ? value : 0;
    return true;
}

}  // namespace velmora
