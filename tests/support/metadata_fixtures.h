#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// An EXIF payload in TIFF layout as cameras write it: IFD0 with Make, Orientation (when
// `orientation` is not 0), XResolution and YResolution, then their values after the directory.
std::vector<uint8_t> ExifBlock(int orientation, bool bigEndian = false);

// Where the Orientation entry's 2-byte value sits in ExifBlock's result.
constexpr size_t kExifOrientationValueAt = 8 + 2 + 8;

// Builds EXIF payloads entry by entry: IFD0, the Exif sub-directory and the GPS sub-directory, in
// that order after the header, then every value longer than four bytes. IFD0 gets the pointers to
// the sub-directories that have entries, unless it was given an entry with that tag itself.
class ExifMaker {
  public:
    enum Directory { kPrimary = 0, kExif = 1, kGps = 2 };

    explicit ExifMaker(bool bigEndian = false) : big_(bigEndian) {}

    ExifMaker& Ascii(Directory directory, uint16_t tag, const std::string& text);
    ExifMaker& Shorts(Directory directory, uint16_t tag, const std::vector<uint16_t>& values);
    ExifMaker& Longs(Directory directory, uint16_t tag, const std::vector<uint32_t>& values);
    // RATIONAL, or SRATIONAL with `isSigned` (the numbers then go as two's complement).
    ExifMaker& Rationals(Directory directory, uint16_t tag,
                         const std::vector<std::pair<int64_t, int64_t>>& values, bool isSigned = false);
    // BYTE (1) or UNDEFINED (7) values.
    ExifMaker& Bytes(Directory directory, uint16_t tag, uint16_t type, const std::vector<uint8_t>& values);
    // An entry whose last four bytes are `valueField` as given, whatever type and count say.
    ExifMaker& Raw(Directory directory, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);

    std::vector<uint8_t> Build() const;
    // Where `directory` starts in Build's result.
    uint32_t DirectoryOffset(Directory directory) const;

  private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> value;  // in the block's byte order
        bool raw = false;
        uint32_t valueField = 0;
    };
    std::vector<Entry> Entries(Directory directory) const;
    void U16(std::vector<uint8_t>& out, unsigned value) const;
    void U32(std::vector<uint8_t>& out, uint32_t value) const;

    bool big_;
    std::vector<Entry> entries_[3];
};

// What a phone writes, with `orientation` in IFD0 (0: none): Make "VelmoraCam", Model "Phone 6",
// DateTime and Software, resolution 72 dpi, YCbCrPositioning, and Rating (0x4746, a tag TIFF does
// not define); in the Exif directory ExposureTime 1/60, FNumber 28/10, ISOSpeedRatings 200,
// ExifVersion "0231", DateTimeOriginal "2024:05:06 07:08:09", ExposureBiasValue -1/3, FocalLength
// 43/10, UserComment, ColorSpace 1, PixelXDimension 4032 (LONG), PixelYDimension 3024 (SHORT, as the
// standard allows), GainControl as a SHORT (libtiff defines it
// as RATIONAL) and a tag nobody defines (0x9999); in the GPS directory VersionID 2.3.0.0, LatitudeRef
// "N", Latitude 48/1 51/1 2980/100, AltitudeRef 0 and Altitude 35/1. Three of its entries are
// not TIFF's to carry: Rating, GainControl and 0x9999.
std::vector<uint8_t> CameraExifBlock(int orientation, bool bigEndian = false);

// A well-formed ICC profile of exactly `bytes` bytes (at least 144) for `colourSpace` ("RGB ",
// "GRAY"): header, one tag covering the rest, filled with a pattern so a chunk lost or reordered
// shows.
std::vector<uint8_t> IccProfile(size_t bytes, const std::string& colourSpace = "RGB ");

// Where pixel (x, y) of the upright picture (width x height) is stored under an EXIF orientation,
// from the tag's own wording: which visual side the stored 0th row and 0th column are. The stored
// picture is height x width for 5..8.
std::pair<int, int> StoredAt(int orientation, int x, int y, int width, int height);

// The upright picture from the stored one (`storedWidth` x `storedHeight`, `components` bytes a
// pixel, rows without gaps), for comparing what a conversion turned.
std::vector<uint8_t> UprightFromStored(const std::vector<uint8_t>& stored, int storedWidth, int storedHeight,
                                       int components, int orientation);

}  // namespace velmora::test
