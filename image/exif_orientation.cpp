#include "image/exif_orientation.h"

#include <optional>

#include "base/byte_order.h"
#include "image/exif_block.h"
#include "image/orientation.h"

namespace velmora {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;

struct ValueSite {
    size_t offset;
    bool bigEndian;
};

// Where the Orientation entry's value sits in the block: the first such entry of IFD0, if it is
// one SHORT (whose value sits in the first two bytes of the entry's value field).
std::optional<ValueSite> FindOrientation(std::span<const uint8_t> exif) {
    const std::optional<ExifBlock> block = ExifBlock::Read(exif);
    if (!block) return std::nullopt;
    const ExifEntry* entry = block->FindPrimary(kOrientationTag);
    if (entry == nullptr || entry->type != static_cast<uint16_t>(ExifType::Short) || entry->count != 1)
        return std::nullopt;
    return ValueSite{entry->valueOffset, block->BigEndian()};
}

}  // namespace

bool ExifLayoutValid(std::span<const uint8_t> exif) {
    return ExifBlock::Read(exif).has_value();
}

int ReadExifOrientation(std::span<const uint8_t> exif) {
    const std::optional<ValueSite> site = FindOrientation(exif);
    if (!site) return 0;
    const int value = Load16(exif.data() + site->offset, site->bigEndian);
    return ValidOrientation(value) ? value : 0;
}

bool WriteExifOrientation(std::span<uint8_t> exif, int orientation) {
    if (!ValidOrientation(orientation)) return false;
    const std::optional<ValueSite> site = FindOrientation(exif);
    if (!site) return false;
    Put16(exif.data() + site->offset, static_cast<uint16_t>(orientation), site->bigEndian);
    return true;
}

}  // namespace velmora
