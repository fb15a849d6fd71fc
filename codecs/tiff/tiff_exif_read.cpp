#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/byte_source.h"
#include "codecs/tiff/tiff_exif.h"
#include "image/exif_block.h"
#include "image/metadata.h"

namespace velmora {

namespace {

constexpr uint64_t kClassicHeaderBytes = 8;
constexpr uint64_t kEntryBytes = 12;
constexpr uint64_t kInlineValueBytes = 4;
// The Interoperability directory's pointer: an offset into the source file, meaningless in the
// block built here.
constexpr uint16_t kInteropPointerTag = 0xA005;

// IFD0's descriptive tags, which libtiff reads with the image directory.
constexpr uint16_t kDescriptiveTags[] = {
    TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,   TIFFTAG_MODEL,        TIFFTAG_SOFTWARE,
    TIFFTAG_DATETIME,         TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};

struct RawReader {
    const ByteSource& source;
    bool bigEndian;
    // Value bytes kept so far, bounded by kMaxMetadataBytes.
    uint64_t kept = 0;
    size_t damagedEntries = 0;

    uint16_t U16(const uint8_t* at) const { return Load16(at, bigEndian); }
    uint32_t U32(const uint8_t* at) const { return Load32(at, bigEndian); }

    // The directory at `offset`, its entries' values copied as stored. An empty string on success,
    // else why the directory cannot be read. Entries with an unknown type or values outside the
    // file are counted as damaged and left out.
    std::string Directory(uint64_t offset, std::vector<ExifEntryValues>& entries) {
        const uint64_t size = source.Size();
        // Subtraction form throughout: the offsets and counts come from the file.
        if (offset < kClassicHeaderBytes || offset > size || 2 > size - offset)
            return "lies outside the file";
        uint8_t countBytes[2] = {};
        if (source.ReadAt(offset, countBytes) != sizeof countBytes) return "cannot be read";
        const uint64_t count = U16(countBytes);
        if (count * kEntryBytes > size - offset - 2) return "claims more entries than the file holds";
        std::vector<uint8_t> table(static_cast<size_t>(count * kEntryBytes));
        if (source.ReadAt(offset + 2, table) != table.size()) return "cannot be read";
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* at = table.data() + i * kEntryBytes;
            ExifEntryValues entry;
            entry.tag = U16(at);
            entry.type = U16(at + 2);
            entry.count = U32(at + 4);
            // Pointers hold offsets into the source, which mean nothing in the new block.
            if (entry.type == static_cast<uint16_t>(ExifType::Ifd) || entry.tag == kInteropPointerTag ||
                entry.tag == ExifBlock::kExifPointerTag || entry.tag == ExifBlock::kGpsPointerTag)
                continue;
            const uint64_t valueBytes = uint64_t{entry.count} * ExifTypeBytes(entry.type);
            if (valueBytes == 0 || valueBytes > size) {
                ++damagedEntries;
                continue;
            }
            if (valueBytes > kMaxMetadataBytes - kept) return "holds more than 16 MiB";
            if (valueBytes <= kInlineValueBytes) {
                entry.bytes.assign(at + 8, at + 8 + valueBytes);
            } else {
                const uint64_t valueOffset = U32(at + 8);
                if (valueOffset > size || valueBytes > size - valueOffset) {
                    ++damagedEntries;
                    continue;
                }
                entry.bytes.resize(static_cast<size_t>(valueBytes));
                if (source.ReadAt(valueOffset, entry.bytes) != entry.bytes.size()) {
                    ++damagedEntries;
                    continue;
                }
            }
            kept += valueBytes;
            entries.push_back(std::move(entry));
        }
        return {};
    }
};

ExifEntryValues Ascii(uint16_t tag, const char* text) {
    const std::string value(text);
    ExifEntryValues entry{tag, static_cast<uint16_t>(ExifType::Ascii), 0, {value.begin(), value.end()}};
    entry.bytes.push_back(0);
    entry.count = static_cast<uint32_t>(entry.bytes.size());
    return entry;
}

ExifEntryValues Short(uint16_t tag, uint16_t value, bool bigEndian) {
    std::vector<uint8_t> bytes(2);
    Put16(bytes.data(), value, bigEndian);
    return {tag, static_cast<uint16_t>(ExifType::Short), 1, std::move(bytes)};
}

}  // namespace

void CollectTiffExif(void* handle, const ByteSource& source, ImageMetadata& metadata,
                     std::vector<std::string>& warnings) {
    TIFF* tiff = static_cast<TIFF*>(handle);
    uint64_t exifOffset = 0;
    uint64_t gpsOffset = 0;
    const bool hasExif = TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) == 1;
    const bool hasGps = TIFFGetField(tiff, TIFFTAG_GPSIFD, &gpsOffset) == 1;
    // BigTIFF keeps its directories in another layout; its EXIF is not carried.
    if ((!hasExif && !hasGps) || TIFFIsBigTIFF(tiff) != 0) return;
    const std::span<const uint8_t> head = source.Head();
    RawReader reader{source, !head.empty() && head[0] == 'M'};

    // No directory may be read twice: one at the image directory's place or the other one's is a
    // loop a writer made by mistake or on purpose.
    const uint64_t imageOffset = TIFFCurrentDirOffset(tiff);
    ExifBlockParts parts;
    parts.bigEndian = reader.bigEndian;
    std::string why;
    const char* which = "Exif";
    if (hasExif) {
        why = exifOffset == imageOffset ? "points back at the image directory"
                                        : reader.Directory(exifOffset, parts.exif);
    }
    if (why.empty() && hasGps) {
        which = "GPS";
        why = gpsOffset == imageOffset || (hasExif && gpsOffset == exifOffset)
                  ? "points back at another directory"
                  : reader.Directory(gpsOffset, parts.gps);
    }
    if (!why.empty()) {
        warnings.push_back(std::string("EXIF left out: the ") + which + " directory " + why);
        return;
    }

    for (const uint16_t tag : kDescriptiveTags) {
        char* text = nullptr;
        if (TIFFGetField(tiff, tag, &text) == 1 && text != nullptr) parts.primary.push_back(Ascii(tag, text));
    }
    // The orientation still to apply to the rows this reader gives, which libtiff has already
    // mirrored (CollectTiffMetadata), so a target that keeps the tag shows the picture as the source does.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) == 1) {
        parts.primary.push_back(
            Short(TIFFTAG_ORIENTATION, static_cast<uint16_t>(metadata.orientation), reader.bigEndian));
    }
    std::vector<uint8_t> block = BuildExifBlock(parts, kMaxMetadataBytes);
    if (block.empty()) {
        warnings.emplace_back("EXIF left out: larger than 16 MiB");
        return;
    }
    metadata.exif = std::move(block);
    if (reader.damagedEntries > 0) {
        warnings.push_back("EXIF: " + std::to_string(reader.damagedEntries) +
                           (reader.damagedEntries == 1 ? " damaged entry" : " damaged entries") +
                           " left out");
    }
}

}  // namespace velmora
