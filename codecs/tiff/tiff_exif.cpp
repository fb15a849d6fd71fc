#include "codecs/tiff/tiff_exif.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "image/exif_block.h"

namespace velmora {

namespace {

// IFD0's tags that describe the picture rather than its storage; TIFF defines them all in its own
// image directory.
constexpr uint16_t kDescriptiveTags[] = {
    TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,   TIFFTAG_MODEL,        TIFFTAG_SOFTWARE,
    TIFFTAG_DATETIME,         TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};

// IFD0's tags that describe how the source stored its picture (or its thumbnail), or that travel
// another way (resolution, orientation, the profile, the sub-directory pointers): the target
// writes its own, so these are not counted as left out.
constexpr uint16_t kLayoutTags[] = {
    TIFFTAG_SUBFILETYPE,         TIFFTAG_OSUBFILETYPE,     TIFFTAG_IMAGEWIDTH,
    TIFFTAG_IMAGELENGTH,         TIFFTAG_BITSPERSAMPLE,    TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC,         TIFFTAG_STRIPOFFSETS,     TIFFTAG_ORIENTATION,
    TIFFTAG_SAMPLESPERPIXEL,     TIFFTAG_ROWSPERSTRIP,     TIFFTAG_STRIPBYTECOUNTS,
    TIFFTAG_XRESOLUTION,         TIFFTAG_YRESOLUTION,      TIFFTAG_PLANARCONFIG,
    TIFFTAG_RESOLUTIONUNIT,      TIFFTAG_JPEGIFOFFSET,     TIFFTAG_JPEGIFBYTECOUNT,
    TIFFTAG_YCBCRCOEFFICIENTS,   TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_YCBCRPOSITIONING,
    TIFFTAG_REFERENCEBLACKWHITE, TIFFTAG_ICCPROFILE,       ExifBlock::kExifPointerTag,
    ExifBlock::kGpsPointerTag,
};

bool Listed(std::span<const uint16_t> tags, uint16_t tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The entry's values as libtiff keeps a field of `type` in memory (`elementBytes` each, host byte
// order), which is what TIFFSetField copies from for an array.
bool StoreValues(const ExifBlock& block, const ExifEntry& entry, TIFFDataType type, int elementBytes,
                 std::vector<uint8_t>& values) {
    // Never more than the entry's own bytes: 1, 2 and 4 for 1, 2 and 4-byte integers, at most 8 for
    // an 8-byte rational.
    values.resize(size_t{entry.count} * static_cast<size_t>(elementBytes));
    for (size_t i = 0; i < entry.count; ++i) {
        uint8_t* at = values.data() + i * static_cast<size_t>(elementBytes);
        switch (type) {
            case TIFF_BYTE:
            case TIFF_SBYTE:
            case TIFF_UNDEFINED: {
                if (elementBytes != 1) return false;
                *at = static_cast<uint8_t>(block.Unsigned(entry, i));
                break;
            }
            case TIFF_SHORT:
            case TIFF_SSHORT: {
                if (elementBytes != 2) return false;
                const auto value = static_cast<uint16_t>(block.Unsigned(entry, i));
                std::memcpy(at, &value, sizeof value);
                break;
            }
            case TIFF_LONG:
            case TIFF_SLONG: {
                if (elementBytes != 4) return false;
                const uint32_t value = block.Unsigned(entry, i);
                std::memcpy(at, &value, sizeof value);
                break;
            }
            case TIFF_RATIONAL:
            case TIFF_SRATIONAL:
            case TIFF_FLOAT:
            case TIFF_DOUBLE: {
                // libtiff keeps a field's rationals as float or double, as its definition says.
                const double number = block.Number(entry, i);
                if (elementBytes == 4) {
                    const auto value = static_cast<float>(number);
                    std::memcpy(at, &value, sizeof value);
                } else if (elementBytes == 8) {
                    std::memcpy(at, &number, sizeof number);
                } else {
                    return false;
                }
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// Sets one entry on the directory being built, through the field libtiff defines for its tag in
// that directory. false, and nothing set, for a tag it does not define there, another type (but a
// SHORT for a LONG), a count the field does not take, or a value libtiff refuses.
bool SetEntry(TIFF* tiff, const ExifBlock& block, const ExifEntry& entry) {
    // TIFFFindField, unlike TIFFFieldWithTag, reports no error for an unknown tag.
    const TIFFField* field = TIFFFindField(tiff, entry.tag, TIFF_ANY);
    if (field == nullptr) return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    // The EXIF standard lets PixelXDimension and the like be SHORT or LONG; libtiff defines them as
    // LONG, which every SHORT fits.
    const bool widened = entry.type == TIFF_SHORT && type == TIFF_LONG;
    // Offsets into the source's block mean nothing in the target.
    if ((static_cast<uint16_t>(type) != entry.type && !widened) || type == TIFF_IFD || type == TIFF_IFD8)
        return false;
    const uint32_t tag = entry.tag;
    const bool passCount = TIFFFieldPassCount(field) != 0;
    const int writeCount = TIFFFieldWriteCount(field);
    if (type == TIFF_ASCII) {
        const std::string text = block.Text(entry);
        if (passCount)
            return TIFFSetField(tiff, tag, static_cast<uint32_t>(text.size() + 1), text.c_str()) == 1;
        return TIFFSetField(tiff, tag, text.c_str()) == 1;
    }
    if (passCount) {
        // A count passed as 16 bits (TIFF_VARIABLE) is read back as 16 bits.
        if (writeCount == TIFF_VARIABLE && entry.count > UINT16_MAX) return false;
        if (writeCount != TIFF_VARIABLE && writeCount != TIFF_VARIABLE2) return false;
    } else if (writeCount > 0 ? entry.count != static_cast<uint32_t>(writeCount)
                              : writeCount == TIFF_SPP || entry.count != 1) {
        return false;
    }
    std::vector<uint8_t> values;
    if (!StoreValues(block, entry, type, TIFFFieldSetGetSize(field), values)) return false;
    if (passCount) {
        return (writeCount == TIFF_VARIABLE2
                    ? TIFFSetField(tiff, tag, entry.count, values.data())
                    : TIFFSetField(tiff, tag, static_cast<int>(entry.count), values.data())) == 1;
    }
    if (entry.count > 1) return TIFFSetField(tiff, tag, values.data()) == 1;
    // One value goes by value, as C's variadic promotion passes it.
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
        case TIFF_SHORT:
            return TIFFSetField(tiff, tag, static_cast<int>(block.Unsigned(entry, 0))) == 1;
        case TIFF_SBYTE:
        case TIFF_SSHORT:
            return TIFFSetField(tiff, tag, static_cast<int>(block.Signed(entry, 0))) == 1;
        case TIFF_LONG:
            return TIFFSetField(tiff, tag, block.Unsigned(entry, 0)) == 1;
        case TIFF_SLONG:
            return TIFFSetField(tiff, tag, block.Signed(entry, 0)) == 1;
        default:
            return TIFFSetField(tiff, tag, block.Number(entry, 0)) == 1;
    }
}

struct Carried {
    size_t entriesLeftOut = 0;
    // Whether the handle holds a custom directory, not an image directory.
    bool custom = false;
};

// Builds one sub-directory with `create` and writes it where the file ends; `offset` stays 0 when
// none of its entries can go. false when libtiff cannot write it.
bool WriteSubDirectory(TIFF* tiff, const ExifBlock& block, const ExifDirectory& directory,
                       int (*create)(TIFF*), uint64_t& offset, Carried& carried) {
    carried.entriesLeftOut += directory.damagedEntries;
    if (directory.entries.empty()) return true;
    // The directory in hand holds nothing yet (no image tag is set before this), but whatever it
    // holds is released before it is replaced.
    TIFFFreeDirectory(tiff);
    create(tiff);
    carried.custom = true;
    size_t set = 0;
    for (const ExifEntry& entry : directory.entries) {
        if (SetEntry(tiff, block, entry)) {
            ++set;
        } else {
            ++carried.entriesLeftOut;
        }
    }
    if (set == 0) return true;
    return TIFFWriteCustomDirectory(tiff, &offset) == 1;
}

}  // namespace

bool WriteTiffExif(void* handle, std::span<const uint8_t> exif, std::vector<std::string>& warnings) {
    TIFF* tiff = static_cast<TIFF*>(handle);
    const std::optional<ExifBlock> block = ExifBlock::Read(exif);
    if (!block) {
        warnings.emplace_back("EXIF left out of the TIF: the block is not in TIFF layout");
        return true;
    }
    Carried carried;
    uint64_t exifOffset = 0;
    uint64_t gpsOffset = 0;
    if (!WriteSubDirectory(tiff, *block, block->Exif(), TIFFCreateEXIFDirectory, exifOffset, carried) ||
        !WriteSubDirectory(tiff, *block, block->Gps(), TIFFCreateGPSDirectory, gpsOffset, carried))
        return false;
    if (carried.custom) {
        // Back to an image directory, not yet placed in the file (it is linked in when written).
        TIFFFreeDirectory(tiff);
        TIFFCreateDirectory(tiff);
    }

    const ExifDirectory& primary = block->Primary();
    carried.entriesLeftOut += primary.damagedEntries;
    for (const ExifEntry& entry : primary.entries) {
        if (Listed(kLayoutTags, entry.tag)) continue;
        if (!Listed(kDescriptiveTags, entry.tag) || !SetEntry(tiff, *block, entry)) ++carried.entriesLeftOut;
    }
    if (exifOffset != 0 && TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifOffset) != 1) return false;
    if (gpsOffset != 0 && TIFFSetField(tiff, TIFFTAG_GPSIFD, gpsOffset) != 1) return false;

    if (carried.entriesLeftOut > 0) {
        warnings.push_back("EXIF: " + std::to_string(carried.entriesLeftOut) +
                           (carried.entriesLeftOut == 1 ? " entry" : " entries") +
                           " left out of the TIF (damaged, or not a tag TIFF defines with that type)");
    }
    if (block->DamagedDirectories() > 0) {
        warnings.push_back(
            "EXIF: " + std::to_string(block->DamagedDirectories()) +
            (block->DamagedDirectories() == 1 ? " damaged sub-directory" : " damaged sub-directories") +
            " left out of the TIF");
    }
    return true;
}

}  // namespace velmora
