#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The one reader of an EXIF payload as ImageMetadata holds it: TIFF layout ("II*\0" or "MM\0*"),
// IFD0 (where cameras keep Make, Orientation and the rest of the picture's own tags), the Exif
// sub-directory IFD0's ExifIFD entry points at, and the GPS sub-directory its GPSInfo entry points
// at. Every offset and count is checked against the block's size in 64 bits; only those two
// pointers are followed, once each, never a directory's next-directory link, so no chain of
// pointers can loop.

enum class ExifType : uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    Ifd = 13,
};

// Bytes one value of `type` takes; 0 for a type an EXIF block does not hold (BigTIFF's 64-bit types,
// unknown ones).
size_t ExifTypeBytes(uint16_t type);

// One directory entry whose values all lie inside the block.
struct ExifEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    // Where the entry's values start in the block and how many bytes they take (count times the
    // type's size: at most the block's size).
    size_t valueOffset = 0;
    size_t valueBytes = 0;
};

struct ExifDirectory {
    // Where the directory sits in the block; 0 when the block has none.
    size_t offset = 0;
    // Its entries in file order, only those whose values lie inside the block and whose type
    // ExifTypeBytes knows.
    std::vector<ExifEntry> entries;
    // Entries dropped for an unknown type or values outside the block.
    size_t damagedEntries = 0;
};

// The block's directories, read from `block`, which must outlive it. A sub-directory that is absent has
// offset 0 and no entries; one whose pointer is damaged (not one LONG, outside the block, its entries not all
// inside the block, or pointing at IFD0 or the other sub-directory) is absent too, with `damagedDirectories`
// counting it.
class ExifBlock {
  public:
    static constexpr uint16_t kExifPointerTag = 0x8769;
    static constexpr uint16_t kGpsPointerTag = 0x8825;

    // nullopt when the block has no valid TIFF header or IFD0's entry count and entries do not lie
    // inside it.
    static std::optional<ExifBlock> Read(std::span<const uint8_t> block);

    const ExifDirectory& Primary() const { return primary_; }
    const ExifDirectory& Exif() const { return exif_; }
    const ExifDirectory& Gps() const { return gps_; }
    size_t DamagedDirectories() const { return damagedDirectories_; }
    bool BigEndian() const { return bigEndian_; }

    // The first entry of IFD0 with `tag` (damaged entries skipped), or null.
    const ExifEntry* FindPrimary(uint16_t tag) const;

    // Value `index` (< count) of an entry of this block, in the block's byte order: integer types as
    // unsigned (the signed ones sign-extended then converted), rationals and floating types through
    // Number.
    uint32_t Unsigned(const ExifEntry& entry, size_t index) const;
    int32_t Signed(const ExifEntry& entry, size_t index) const;
    double Number(const ExifEntry& entry, size_t index) const;
    // An ASCII entry's text up to its first NUL.
    std::string Text(const ExifEntry& entry) const;
    // The entry's value bytes as stored.
    std::span<const uint8_t> Bytes(const ExifEntry& entry) const;

  private:
    explicit ExifBlock(std::span<const uint8_t> block, bool bigEndian)
        : block_(block), bigEndian_(bigEndian) {}
    uint16_t U16(size_t at) const;
    uint32_t U32(size_t at) const;
    bool ReadDirectory(size_t offset, ExifDirectory& directory) const;
    void ReadSubDirectory(uint16_t pointerTag, size_t otherOffset, ExifDirectory& directory);

    std::span<const uint8_t> block_;
    bool bigEndian_ = false;
    ExifDirectory primary_;
    ExifDirectory exif_;
    ExifDirectory gps_;
    size_t damagedDirectories_ = 0;
};

// One entry to write: its values already in the byte order of the block being built.
struct ExifEntryValues {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

// What BuildExifBlock lays out: IFD0's entries and the Exif and GPS sub-directories' entries. The
// pointer entries to the sub-directories are added by the builder (for those with entries); any
// given in `primary` are dropped, as are entries whose bytes do not match count times the type's
// size.
struct ExifBlockParts {
    bool bigEndian = false;
    std::vector<ExifEntryValues> primary;
    std::vector<ExifEntryValues> exif;
    std::vector<ExifEntryValues> gps;
};

// Lays the parts out as a block ExifBlock::Read reads: header, IFD0, then the Exif and GPS
// directories, each directory's entries sorted by tag and followed by its out-of-line values on
// even offsets. Empty when the block would be larger than `maxBytes` (sizes summed in 64 bits first).
std::vector<uint8_t> BuildExifBlock(const ExifBlockParts& parts, uint64_t maxBytes);

}  // namespace velmora
