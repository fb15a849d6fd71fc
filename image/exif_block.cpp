/*
 * Parses an EXIF block into directories of bounds-checked entries, decodes their values on
 * request, and lays out new blocks in the same format. Reading takes IFD0 first, then uses its
 * pointer entries to find the Exif and GPS directories; the value accessors rely on the ranges
 * verified there and do no checks of their own. Writing filters and sorts the entries, computes
 * every directory's size, fills in the pointers from those sizes and only then emits bytes, so the
 * size calculation and the writer must agree exactly.
 */
#include "image/exif_block.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace velmora {

namespace {

constexpr size_t kTiffHeaderBytes = 8;
constexpr uint16_t kTiffMagic = 42;
// Tag in 2 bytes, type in 2, count in 4, and the value or its offset in 4.
constexpr size_t kEntryBytes = 12;
constexpr size_t kEntryCountBytes = 2;
// An entry's values sit in its last four bytes when they fit there, else at the offset those
// bytes hold.
constexpr size_t kInlineValueBytes = 4;

}  // namespace

size_t ExifTypeBytes(uint16_t type) {
    switch (static_cast<ExifType>(type)) {
        case ExifType::Byte:
        case ExifType::Ascii:
        case ExifType::SByte:
        case ExifType::Undefined:
            return 1;
        case ExifType::Short:
        case ExifType::SShort:
            return 2;
        case ExifType::Long:
        case ExifType::SLong:
        case ExifType::Float:
        case ExifType::Ifd:
            return 4;
        case ExifType::Rational:
        case ExifType::SRational:
        case ExifType::Double:
            return 8;
    }
    // Reached for numbers outside the enum. ReadDirectory relies on the 0 to drop such entries, as
    // it makes their value size 0.
    return 0;
}

uint16_t ExifBlock::U16(size_t at) const {
    return Load16(block_.data() + at, bigEndian_);
}

uint32_t ExifBlock::U32(size_t at) const {
    return Load32(block_.data() + at, bigEndian_);
}

std::optional<ExifBlock> ExifBlock::Read(std::span<const uint8_t> block) {
    // Covers every header read below: the order mark at 0, the magic at 2 and the IFD0 offset at
    // 4.
    if (block.size() < kTiffHeaderBytes) return std::nullopt;
    bool bigEndian = false;
    if (block[0] == 'I' && block[1] == 'I') {
        bigEndian = false;
    } else if (block[0] == 'M' && block[1] == 'M') {
        bigEndian = true;
    } else {
        return std::nullopt;
    }
    ExifBlock exif(block, bigEndian);
    if (exif.U16(2) != kTiffMagic) return std::nullopt;
    if (!exif.ReadDirectory(exif.U32(4), exif.primary_)) return std::nullopt;
    // IFD0 must be read by now, since the pointers are looked up in it. Exif goes before GPS so
    // that the GPS pointer can be compared with the offset Exif was found at; Exif itself has no
    // other directory to compare with and passes 0.
    exif.ReadSubDirectory(kExifPointerTag, 0, exif.exif_);
    exif.ReadSubDirectory(kGpsPointerTag, exif.exif_.offset, exif.gps_);
    return exif;
}

// Fills the directory from the entries at offset. It returns false, leaving the directory
// untouched, when the count or the entry array does not fit the block; a single bad entry is only
// counted and skipped.
bool ExifBlock::ReadDirectory(size_t offset, ExifDirectory& directory) const {
    const size_t size = block_.size();
    // Subtraction form throughout: the offsets and counts come from the file.
    if (offset > size || kEntryCountBytes > size - offset) return false;
    const size_t entries = U16(offset);
    const size_t first = offset + kEntryCountBytes;
    // Dividing the remaining room avoids a product that could pass the end. In a 100-byte block
    // with the directory at 8, entries start at 10 and at most 90 / 12 = 7 fit. This also bounds
    // the reserve below by the block's size.
    if (entries > (size - first) / kEntryBytes) return false;
    directory.offset = offset;
    directory.entries.reserve(entries);
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = first + i * kEntryBytes;
        ExifEntry entry;
        entry.tag = U16(at);
        entry.type = U16(at + 2);
        entry.count = U32(at + 4);
        // A 32-bit count times at most 8 bytes fits in 64 bits, so a huge count cannot wrap to a
        // small size.
        const uint64_t valueBytes = uint64_t{entry.count} * ExifTypeBytes(entry.type);
        // Unknown types and values outside the block are dropped; a count of 0 has no value to
        // read.
        if (valueBytes == 0 || valueBytes > size) {
            ++directory.damagedEntries;
            continue;
        }
        // Three SHORTs take 6 bytes, so the last field is an offset; two take 4 and sit in the
        // field itself, at + 8.
        const size_t valueOffset = valueBytes <= kInlineValueBytes ? at + 8 : U32(at + 8);
        // The offset is tested first so that the subtraction cannot wrap.
        if (valueOffset > size || valueBytes > size - valueOffset) {
            ++directory.damagedEntries;
            continue;
        }
        entry.valueOffset = valueOffset;
        entry.valueBytes = static_cast<size_t>(valueBytes);
        directory.entries.push_back(entry);
    }
    return true;
}

// Follows one IFD0 pointer into the given directory. A missing pointer is normal and counts as no
// damage; a pointer that cannot be used resets the directory to absent and is counted. If the tag
// occurs twice, only the first entry is used.
void ExifBlock::ReadSubDirectory(uint16_t pointerTag, size_t otherOffset, ExifDirectory& directory) {
    const ExifEntry* pointer = FindPrimary(pointerTag);
    if (pointer == nullptr) return;
    // Written as LONG by the standard, as IFD by some writers; either is one 32-bit offset.
    const bool oneOffset = pointer->count == 1 && (pointer->type == static_cast<uint16_t>(ExifType::Long) ||
                                                   pointer->type == static_cast<uint16_t>(ExifType::Ifd));
    // One 4-byte value is stored inline, so valueOffset is the pointer field itself and the word
    // read there is the directory's offset.
    const size_t offset = oneOffset ? U32(pointer->valueOffset) : 0;
    // A directory at IFD0's own place or the other one's would read the same entries twice.
    if (!oneOffset || offset == primary_.offset || (otherOffset != 0 && offset == otherOffset) ||
        !ReadDirectory(offset, directory)) {
        directory = ExifDirectory();
        ++damagedDirectories_;
    }
}

// The result points into this object's entry list, so it is valid only while that list lives
// unchanged.
const ExifEntry* ExifBlock::FindPrimary(uint16_t tag) const {
    for (const ExifEntry& entry : primary_.entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

std::span<const uint8_t> ExifBlock::Bytes(const ExifEntry& entry) const {
    // The range was verified when ReadDirectory kept the entry; an entry from another block
    // carries no such guarantee here.
    return block_.subspan(entry.valueOffset, entry.valueBytes);
}

uint32_t ExifBlock::Unsigned(const ExifEntry& entry, size_t index) const {
    const size_t size = ExifTypeBytes(entry.type);
    const size_t at = entry.valueOffset + index * size;
    switch (size) {
        case 1:
            // The signed types are widened through int32_t so the sign survives: an SBYTE of 0xFF
            // becomes 0xFFFFFFFF, while a BYTE of 0xFF stays 255.
            return entry.type == static_cast<uint16_t>(ExifType::SByte)
                       ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(block_[at])))
                       : block_[at];
        case 2:
            return entry.type == static_cast<uint16_t>(ExifType::SShort)
                       ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(U16(at))))
                       : U16(at);
        default:
            // Also reached by the 8-byte types, of which only the first four bytes are returned;
            // for a rational that is the numerator.
            return U32(at);
    }
}

int32_t ExifBlock::Signed(const ExifEntry& entry, size_t index) const {
    // Undoes the conversion in Unsigned: an SBYTE of 0xFE arrives as 0xFFFFFFFE and comes out as
    // -2.
    return static_cast<int32_t>(Unsigned(entry, index));
}

double ExifBlock::Number(const ExifEntry& entry, size_t index) const {
    const size_t size = ExifTypeBytes(entry.type);
    const size_t at = entry.valueOffset + index * size;
    switch (static_cast<ExifType>(entry.type)) {
        case ExifType::Rational: {
            const uint32_t denominator = U32(at + 4);
            // A zero denominator gives 0.0 instead of a division by zero, so a caller cannot tell
            // it from a true zero.
            return denominator == 0 ? 0.0 : static_cast<double>(U32(at)) / denominator;
        }
        case ExifType::SRational: {
            const auto denominator = static_cast<int32_t>(U32(at + 4));
            return denominator == 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(U32(at))) / denominator;
        }
        case ExifType::Float: {
            const uint32_t bits = U32(at);
            float value = 0;
            // U32 has already put the bits in the machine's order; copying them reinterprets the
            // pattern without converting the number.
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case ExifType::Double: {
            // The more significant half comes first in a big-endian block and second in a
            // little-endian one; U32 orders the bytes within each half.
            const uint64_t high = U32(bigEndian_ ? at : at + 4);
            const uint64_t low = U32(bigEndian_ ? at + 4 : at);
            const uint64_t bits = high << 32 | low;
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case ExifType::SByte:
        case ExifType::SShort:
        case ExifType::SLong:
            return Signed(entry, index);
        default:
            return Unsigned(entry, index);
    }
}

std::string ExifBlock::Text(const ExifEntry& entry) const {
    const std::span<const uint8_t> bytes = Bytes(entry);
    std::string text;
    // The loop is bounded by the value's own bytes, so text stored without a NUL is returned
    // whole.
    for (uint8_t byte : bytes) {
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

namespace {

// Bytes a directory of `entries` takes with its values: count, entries, next-directory link, then
// each value longer than four bytes, padded to an even size.
uint64_t DirectoryBytes(std::span<const ExifEntryValues> entries) {
    // Must match what BlockWriter::Directory emits, because the pointer offsets are derived from
    // it. Two entries, one with a 5-byte value, take 2 + 24 + 4 = 30 bytes plus 6 for the padded
    // value, 36 in all.
    uint64_t bytes = kEntryCountBytes + uint64_t{entries.size()} * kEntryBytes + 4;
    for (const ExifEntryValues& entry : entries)
        if (entry.bytes.size() > kInlineValueBytes) bytes += entry.bytes.size() + (entry.bytes.size() & 1);
    return bytes;
}

// Appends to one growing buffer in the chosen byte order. Offsets in a directory are buffer
// positions, so they are right for a block only if its header was written into the same writer
// first.
class BlockWriter {
  public:
    explicit BlockWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    void U16(uint16_t value) {
        uint8_t bytes[2];
        Put16(bytes, value, bigEndian_);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof bytes);
    }
    void U32(uint32_t value) {
        uint8_t bytes[4];
        Put32(bytes, value, bigEndian_);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof bytes);
    }
    // The directory at the current end; the caller checked the whole block fits 32-bit offsets.
    void Directory(std::span<const ExifEntryValues> entries) {
        const size_t start = bytes_.size();
        // First position after the entries and the link. A directory of two entries starting at 8
        // puts its first long value at 8 + 2 + 24 + 4 = 38.
        size_t nextValue = start + kEntryCountBytes + entries.size() * kEntryBytes + 4;
        U16(static_cast<uint16_t>(entries.size()));
        for (const ExifEntryValues& entry : entries) {
            U16(entry.tag);
            U16(entry.type);
            U32(entry.count);
            if (entry.bytes.size() <= kInlineValueBytes) {
                bytes_.insert(bytes_.end(), entry.bytes.begin(), entry.bytes.end());
                // Short values are left-aligned in the field, in either byte order: a SHORT fills
                // the first two bytes and two zeros follow.
                bytes_.resize(bytes_.size() + kInlineValueBytes - entry.bytes.size(), 0);
            } else {
                U32(static_cast<uint32_t>(nextValue));
                nextValue += entry.bytes.size() + (entry.bytes.size() & 1);
            }
        }
        // Ends the directory with a next-directory link of 0, meaning none follows.
        U32(0);
        // Goes through the entries in the same order as the loop above, with the same size test
        // and padding, so each value lands at the offset already written for it.
        for (const ExifEntryValues& entry : entries) {
            if (entry.bytes.size() <= kInlineValueBytes) continue;
            bytes_.insert(bytes_.end(), entry.bytes.begin(), entry.bytes.end());
            if (entry.bytes.size() & 1) bytes_.push_back(0);
        }
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    bool bigEndian_;
    std::vector<uint8_t> bytes_;
};

std::vector<ExifEntryValues> Sorted(std::span<const ExifEntryValues> entries) {
    std::vector<ExifEntryValues> kept;
    for (const ExifEntryValues& entry : entries) {
        // Dropped from all three lists: a copied pointer would hold an offset from some other
        // layout.
        if (entry.tag == ExifBlock::kExifPointerTag || entry.tag == ExifBlock::kGpsPointerTag) continue;
        if (entry.count == 0 || entry.bytes.size() != uint64_t{entry.count} * ExifTypeBytes(entry.type))
            continue;
        kept.push_back(entry);
    }
    // Directories list their entries in ascending tag order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ExifEntryValues& a, const ExifEntryValues& b) { return a.tag < b.tag; });
    return kept;
}

// The four zero bytes hold the place of an offset not known yet. They already have their final
// size, so the directory can be measured before the pointer is filled in.
ExifEntryValues Pointer(uint16_t tag) {
    return {tag, static_cast<uint16_t>(ExifType::Long), 1, std::vector<uint8_t>(4, 0)};
}

}  // namespace

std::vector<uint8_t> BuildExifBlock(const ExifBlockParts& parts, uint64_t maxBytes) {
    std::vector<ExifEntryValues> primary = Sorted(parts.primary);
    const std::vector<ExifEntryValues> exif = Sorted(parts.exif);
    const std::vector<ExifEntryValues> gps = Sorted(parts.gps);
    // Added after Sorted, which would have dropped them, and so the list needs sorting again
    // below.
    if (!exif.empty()) primary.push_back(Pointer(ExifBlock::kExifPointerTag));
    if (!gps.empty()) primary.push_back(Pointer(ExifBlock::kGpsPointerTag));
    std::stable_sort(primary.begin(), primary.end(),
                     [](const ExifEntryValues& a, const ExifEntryValues& b) { return a.tag < b.tag; });
    // A directory's count is 16-bit, and every offset in the block 32-bit.
    if (primary.size() > UINT16_MAX || exif.size() > UINT16_MAX || gps.size() > UINT16_MAX) return {};
    const uint64_t primaryBytes = DirectoryBytes(primary);
    const uint64_t exifBytes = exif.empty() ? 0 : DirectoryBytes(exif);
    const uint64_t total =
        kTiffHeaderBytes + primaryBytes + exifBytes + (gps.empty() ? 0 : DirectoryBytes(gps));
    if (total > maxBytes || total > UINT32_MAX) return {};

    // Overwrites the placeholder with the real offset in the block's byte order. When the
    // sub-directory is empty there is no entry with the tag and nothing happens.
    const auto setPointer = [&](uint16_t tag, uint64_t offset) {
        for (ExifEntryValues& entry : primary) {
            if (entry.tag != tag) continue;
            BlockWriter value(parts.bigEndian);
            value.U32(static_cast<uint32_t>(offset));
            entry.bytes = value.Bytes();
        }
    };
    setPointer(ExifBlock::kExifPointerTag, kTiffHeaderBytes + primaryBytes);
    // GPS follows Exif, or IFD0 directly when Exif takes 0 bytes. With only the two pointers in
    // IFD0 (30 bytes) and one short Exif value (18 bytes), Exif starts at 38 and GPS at 56.
    setPointer(ExifBlock::kGpsPointerTag, kTiffHeaderBytes + primaryBytes + exifBytes);

    BlockWriter block(parts.bigEndian);
    block.Bytes().reserve(static_cast<size_t>(total));
    block.Bytes().push_back(parts.bigEndian ? 'M' : 'I');
    block.Bytes().push_back(parts.bigEndian ? 'M' : 'I');
    block.U16(kTiffMagic);
    // IFD0 follows the header directly, as the pointer offsets above assume.
    block.U32(static_cast<uint32_t>(kTiffHeaderBytes));
    // The order IFD0, Exif, GPS must stay the one used to compute the pointers.
    block.Directory(primary);
    if (!exif.empty()) block.Directory(exif);
    if (!gps.empty()) block.Directory(gps);
    // Bytes returns a reference, so without the move the whole block would be copied.
    return std::move(block.Bytes());
}

}  // namespace velmora
