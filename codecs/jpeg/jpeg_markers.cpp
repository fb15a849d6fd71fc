/*
 * Moves pixel density, EXIF and ICC data between ImageMetadata and libjpeg, in both directions.
 * For writing, SetJpegDensity fills compressor fields that go out with the JFIF header, so it
 * belongs after jpeg_set_defaults and before jpeg_start_compress, while WriteJpegMetadataMarkers
 * belongs after that start and before the first row. For reading, SaveJpegMetadataMarkers has to
 * run before jpeg_read_header, or the marker list that CollectJpegMetadata walks afterwards has no
 * APP1 or APP2 entries. Metadata that does not fit or does not add up is left out and the picture
 * goes on without it; only the reading side reports this, as warnings.
 */
#include "codecs/jpeg/jpeg_markers.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "image/exif_orientation.h"

namespace velmora {

namespace {

constexpr int kJfifUnitNone = 0;
constexpr int kJfifUnitPerInch = 1;
constexpr int kJfifUnitPerCentimetre = 2;
constexpr double kCentimetresPerInch = 2.54;
constexpr int kApp1 = JPEG_APP0 + 1;
constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// JFIF densities are 16-bit whole numbers.
bool FitsDensity(double value) {
    // The bounds are those of rounding: 0.5 rounds up to 1, while 65535.5 would round to 65536 and
    // wrap to 0 in 16 bits. NaN fails both comparisons.
    return value >= 0.5 && value < 65535.5;
}

}  // namespace

void SetJpegDensity(jpeg_compress_struct* compressor, const ImageMetadata& metadata) {
    const Resolution& resolution = metadata.resolution;
    if (!resolution.Known()) return;
    double x = resolution.x;
    double y = resolution.y;
    int unit = kJfifUnitNone;
    switch (resolution.unit) {
        case Resolution::Unit::PerInch:
            unit = kJfifUnitPerInch;
            break;
        case Resolution::Unit::PerCentimetre:
            // Whole dots per centimetre stay as they are; anything else (a PNG's pixels per metre)
            // is closer in whole dots per inch.
            if (x != std::round(x) || y != std::round(y)) {
                // 118.11 per centimetre becomes 299.9994 and is stored as 300 per inch; rounded as
                // it stood, 118 would mean 299.72. Both axes are converted even if only one is
                // fractional, since they share one unit.
                x *= kCentimetresPerInch;
                y *= kCentimetresPerInch;
                unit = kJfifUnitPerInch;
            } else {
                unit = kJfifUnitPerCentimetre;
            }
            break;
        case Resolution::Unit::None:
            unit = kJfifUnitNone;
            break;
    }
    // Tested before any field is set, so one unfit axis leaves unit and both densities as they
    // were.
    if (!FitsDensity(x) || !FitsDensity(y)) return;
    compressor->density_unit = static_cast<UINT8>(unit);
    compressor->X_density = static_cast<UINT16>(std::lround(x));
    compressor->Y_density = static_cast<UINT16>(std::lround(y));
}

void WriteJpegMetadataMarkers(jpeg_compress_struct* compressor, const ImageMetadata& metadata) {
    if (!metadata.exif.empty() && metadata.exif.size() <= kJpegMaxExifBytes) {
        // Counts the six header bytes and the block, but not the segment's own two length bytes,
        // which libjpeg adds. Exactly this many bytes must follow.
        const auto length = static_cast<unsigned int>(sizeof kExifHeader + metadata.exif.size());
        jpeg_write_m_header(compressor, kApp1, length);
        for (unsigned char byte : kExifHeader) jpeg_write_m_byte(compressor, byte);
        for (uint8_t byte : metadata.exif) jpeg_write_m_byte(compressor, byte);
    }
    // libjpeg-turbo numbers the chunks and splits them at the segment limit.
    if (!metadata.icc.empty() && metadata.icc.size() <= kJpegMaxIccBytes)
        jpeg_write_icc_profile(compressor, metadata.icc.data(),
                               static_cast<unsigned int>(metadata.icc.size()));
}

}  // namespace velmora

namespace velmora {

namespace {

constexpr int kApp2 = JPEG_APP0 + 2;
constexpr unsigned char kIccHeader[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// The 12-byte name, then the chunk's number (1-based) and the count of chunks.
constexpr size_t kIccChunkHeaderBytes = sizeof kIccHeader + 2;
// A segment's length field has 16 bits, so with this limit libjpeg saves every segment
// untruncated.
constexpr unsigned int kMaxSegmentBytes = 0xFFFF;

// The length is compared first, so memcmp never reads past a short segment's saved bytes.
bool StartsWith(const jpeg_saved_marker_ptr marker, const unsigned char* prefix, size_t length) {
    return marker->data_length >= length && std::memcmp(marker->data, prefix, length) == 0;
}

// The profile from its chunks, or empty with the reason why not.
std::vector<uint8_t> AssembleIcc(const jpeg_decompress_struct* decompressor, std::string& why) {
    // Indexed by the chunk number itself, a byte from 1 to 255; slot 0 stays unused.
    std::array<const jpeg_marker_struct*, 256> chunks{};
    unsigned declared = 0;
    uint64_t total = 0;
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker != kApp2 || !StartsWith(m, kIccHeader, sizeof kIccHeader)) continue;
        // The name alone matched 12 bytes; the number and count need two more, and the subtraction
        // below must not wrap.
        if (m->data_length < kIccChunkHeaderBytes) {
            why = "an ICC chunk is cut short";
            return {};
        }
        const unsigned number = m->data[sizeof kIccHeader];
        const unsigned count = m->data[sizeof kIccHeader + 1];
        // The first chunk's count binds all later ones: after "1 of 3", a chunk saying "2 of 4"
        // rejects the whole profile.
        if (declared == 0) declared = count;
        if (count == 0 || count != declared || number == 0 || number > count) {
            why = "the ICC chunks' numbers and counts disagree";
            return {};
        }
        if (chunks[number] != nullptr) {
            why = "an ICC chunk number appears twice";
            return {};
        }
        chunks[number] = m;
        total += m->data_length - kIccChunkHeaderBytes;
    }
    // No ICC chunk at all is no fault: the reason stays empty, so the caller adds no warning.
    if (declared == 0) return {};
    for (unsigned i = 1; i <= declared; ++i) {
        if (chunks[i] == nullptr) {
            why = "an ICC chunk is missing";
            return {};
        }
    }
    if (total > kMaxMetadataBytes) {
        why = "the ICC profile is larger than 16 MiB";
        return {};
    }
    std::vector<uint8_t> profile;
    profile.reserve(static_cast<size_t>(total));
    // Joined by number, so chunks stored as 2, 1 still come out as 1, 2.
    for (unsigned i = 1; i <= declared; ++i)
        profile.insert(profile.end(), chunks[i]->data + kIccChunkHeaderBytes,
                       chunks[i]->data + chunks[i]->data_length);
    return profile;
}

}  // namespace

void SaveJpegMetadataMarkers(jpeg_decompress_struct* decompressor) {
    jpeg_save_markers(decompressor, kApp1, kMaxSegmentBytes);
    jpeg_save_markers(decompressor, kApp2, kMaxSegmentBytes);
}

// The ICC profile is always replaced, if only by an empty one; EXIF and resolution keep the
// caller's values unless the file supplies usable ones.
void CollectJpegMetadata(const jpeg_decompress_struct* decompressor, ImageMetadata& metadata,
                         std::vector<std::string>& warnings) {
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr; m = m->next) {
        if (m->marker != kApp1 || !StartsWith(m, kExifHeader, sizeof kExifHeader)) continue;
        const std::span<const uint8_t> block(m->data + sizeof kExifHeader,
                                             m->data_length - sizeof kExifHeader);
        if (!ExifLayoutValid(block)) {
            warnings.emplace_back("EXIF block ignored: its TIFF header or first directory does not add up");
        } else {
            metadata.exif.assign(block.begin(), block.end());
        }
        // Only the first EXIF segment counts; later ones are extensions some cameras add.
        break;
    }
    std::string why;
    metadata.icc = AssembleIcc(decompressor, why);
    if (!why.empty()) warnings.push_back("ICC profile ignored: " + why);

    // Read from the EXIF block held at this point, so a rejected one has no say; 0 becomes 1, the
    // upright orientation.
    const int orientation = ReadExifOrientation(metadata.exif);
    metadata.orientation = orientation != 0 ? orientation : 1;

    if (decompressor->saw_JFIF_marker && decompressor->X_density > 0 && decompressor->Y_density > 0) {
        Resolution resolution{static_cast<double>(decompressor->X_density),
                              static_cast<double>(decompressor->Y_density), Resolution::Unit::None};
        if (decompressor->density_unit == kJfifUnitPerInch) resolution.unit = Resolution::Unit::PerInch;
        if (decompressor->density_unit == kJfifUnitPerCentimetre)
            resolution.unit = Resolution::Unit::PerCentimetre;
        // 1:1 without a unit is what every JFIF writer puts when it knows nothing.
        const bool nothingKnown = resolution.unit == Resolution::Unit::None && resolution.x == resolution.y;
        // Unequal values without a unit, such as 2:1, are kept as a pixel aspect ratio; 72:72
        // without one is dropped.
        if (!nothingKnown) metadata.resolution = resolution;
    }
}

}  // namespace velmora
