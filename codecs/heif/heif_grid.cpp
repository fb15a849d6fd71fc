#include "codecs/heif/heif_grid.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>

#include "base/byte_reader.h"
#include "codecs/heif/hevc_size.h"
#include "codecs/heif/isobmff_box.h"

namespace velmora {

namespace {

using Kind = HeifGridReading::Kind;

constexpr size_t kFullBoxBytes = 4;  // version, flags
// The grid description: version, flags, rows - 1, columns - 1, then the output width and height
// in 16 bits, or in 32 bits when flag bit 0 is set.
constexpr size_t kGridLongBytes = 12;
constexpr uint8_t kGridLongFields = 1;
// An HEVC picture is coded in whole blocks of up to 64 x 64 and cropped to its size after.
constexpr uint64_t kHevcPaddingPx = 64;
// See CheckHeifGridCost: grids this small are always decoded, larger ones need a quarter pixel
// of output per squared tile.
constexpr uint64_t kFreeTileCount = 256;
constexpr uint64_t kPixelsPerTileSquared = 4;
// ipma flag bit 0: property indices of 15 bits (else 7), below an "essential" bit.
constexpr uint32_t kIpmaWideIndex = 1;

HeifGridReading Unreadable(std::string reason) {
    HeifGridReading reading;
    reading.kind = Kind::Unreadable;
    reading.reason = std::move(reason);
    return reading;
}

// Reads a field of 0, 4 or 8 bytes (iloc's sizes); other widths were refused before.
uint64_t ReadSized(ByteReader& in, uint32_t bytes) {
    if (bytes == 4) return in.be32();
    if (bytes == 8) {
        const uint64_t high = in.be32();
        return high << 32 | in.be32();
    }
    return 0;
}

bool KnownFieldSize(uint32_t bytes) {
    return bytes == 0 || bytes == 4 || bytes == 8;
}

// The children of 'meta' this parse uses; each must appear at most once.
struct MetaBoxes {
    std::optional<Box> pitm, iinf, iloc, iref, iprp, idat;
};

// Where the grid item's data lies: in the file, or in 'idat'.
struct ItemLocation {
    uint32_t constructionMethod = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct PropertyLink {
    uint32_t itemId = 0;
    std::vector<uint32_t> indices;  // 1-based into ipco; 0 means none
};

// The item type of `itemId` from the 'infe' boxes; 0 when absent or typeless (versions 0 and 1).
bool FindItemType(const Box& iinf, uint32_t itemId, uint32_t* type, std::string* why) {
    ByteReader head(iinf.payload);
    const uint8_t version = head.u8();
    head.skip(3);
    head.skip(version == 0 ? 2 : 4);  // the entry count; the boxes themselves are walked
    if (!head.ok()) {
        *why = "iinf box is cut";
        return false;
    }
    BoxWalk walk(iinf.payload.subspan(head.position()));
    Box infe;
    bool found = false;
    while (walk.Next(&infe)) {
        if (infe.type != FourCc("infe")) continue;
        ByteReader in(infe.payload);
        const uint8_t infeVersion = in.u8();
        in.skip(3);
        if (infeVersion < 2) continue;  // no item type: never a grid
        const uint32_t id = infeVersion == 2 ? in.be16() : in.be32();
        in.skip(2);  // protection index
        const uint32_t itemType = in.be32();
        if (!in.ok()) {
            *why = "infe box is cut";
            return false;
        }
        if (id != itemId) continue;
        if (found) {
            *why = "two infe boxes for the primary item";
            return false;
        }
        found = true;
        *type = itemType;
    }
    if (walk.Failed()) {
        *why = "iinf box holds a broken box";
        return false;
    }
    if (!found) *why = "no infe box for the primary item";
    return found;
}

bool FindItemLocation(const Box& iloc, uint32_t itemId, ItemLocation* location, std::string* why) {
    ByteReader in(iloc.payload);
    const uint8_t version = in.u8();
    in.skip(3);
    const uint16_t sizes = in.be16();
    const uint32_t offsetSize = sizes >> 12 & 0xF;
    const uint32_t lengthSize = sizes >> 8 & 0xF;
    const uint32_t baseOffsetSize = sizes >> 4 & 0xF;
    const uint32_t indexSize = sizes & 0xF;
    // libheif 1.15 takes the extent index size from version 2 only; a version 1 box with one
    // would be read differently there.
    if (version > 2 || (version == 1 && indexSize != 0)) {
        *why = "iloc version " + std::to_string(version);
        return false;
    }
    if (!KnownFieldSize(offsetSize) || !KnownFieldSize(lengthSize) || !KnownFieldSize(baseOffsetSize) ||
        (version == 2 && !KnownFieldSize(indexSize))) {
        *why = "iloc field sizes";
        return false;
    }
    const uint32_t extentBytes = (version == 2 ? indexSize : 0) + offsetSize + lengthSize;
    const uint32_t itemCount = version < 2 ? in.be16() : in.be32();
    bool found = false;
    // Every item takes at least six bytes, so the count cannot outrun the box.
    for (uint32_t i = 0; i < itemCount && in.ok(); ++i) {
        const uint32_t id = version < 2 ? in.be16() : in.be32();
        const uint32_t constructionMethod = version >= 1 ? in.be16() & 0xFu : 0;
        const uint16_t dataReferenceIndex = in.be16();
        const uint64_t baseOffset = ReadSized(in, baseOffsetSize);
        const uint16_t extentCount = in.be16();
        uint64_t extentOffset = 0;
        uint64_t extentLength = 0;
        if (extentBytes > 0) {
            for (uint32_t e = 0; e < extentCount && in.ok(); ++e) {
                if (version == 2) ReadSized(in, indexSize);
                extentOffset = ReadSized(in, offsetSize);
                extentLength = ReadSized(in, lengthSize);
            }
        }
        if (!in.ok()) break;
        if (id != itemId) continue;
        if (found) {
            *why = "two iloc entries for the primary item";
            return false;
        }
        found = true;
        if (extentCount != 1 || dataReferenceIndex != 0 || constructionMethod > 1) {
            *why = "grid data in " + std::to_string(extentCount) + " extents, construction method " +
                   std::to_string(constructionMethod);
            return false;
        }
        if (extentOffset > UINT64_MAX - baseOffset) {
            *why = "iloc offset overflows";
            return false;
        }
        *location = {constructionMethod, baseOffset + extentOffset, extentLength};
    }
    if (!in.ok()) {
        *why = "iloc box is cut";
        return false;
    }
    if (!found) *why = "no iloc entry for the primary item";
    return found;
}

// The first 'dimg' reference from `itemId`, as libheif takes it; empty when there is none.
bool FindTiles(const std::optional<Box>& iref, uint32_t itemId, std::vector<uint32_t>* tiles,
               std::string* why) {
    if (!iref) return true;
    ByteReader head(iref->payload);
    const uint8_t version = head.u8();
    head.skip(3);
    if (!head.ok() || version > 1) {
        *why = "iref version";
        return false;
    }
    const size_t idBytes = version == 0 ? 2 : 4;
    BoxWalk walk(iref->payload.subspan(kFullBoxBytes));
    Box reference;
    while (walk.Next(&reference)) {
        ByteReader in(reference.payload);
        const uint32_t from = version == 0 ? in.be16() : in.be32();
        const uint16_t count = in.be16();
        // libheif reads the references without looking at the box's size: only a box holding
        // exactly its references is read the same way here.
        if (!in.ok() || in.remaining() != count * idBytes) {
            *why = "iref reference box size";
            return false;
        }
        if (reference.type != FourCc("dimg") || from != itemId) continue;
        tiles->reserve(count);
        for (uint32_t i = 0; i < count; ++i) tiles->push_back(version == 0 ? in.be16() : in.be32());
        return true;
    }
    if (walk.Failed()) {
        *why = "iref box holds a broken box";
        return false;
    }
    return true;
}

bool ReadProperties(const Box& iprp, std::vector<Box>* properties, std::vector<PropertyLink>* links,
                    std::string* why) {
    BoxWalk walk(iprp.payload);
    Box child;
    bool haveIpco = false;
    while (walk.Next(&child)) {
        if (child.type == FourCc("ipco")) {
            if (haveIpco) {
                *why = "two ipco boxes";
                return false;
            }
            haveIpco = true;
            BoxWalk propertyWalk(child.payload);
            Box property;
            while (propertyWalk.Next(&property)) properties->push_back(property);
            if (propertyWalk.Failed()) {
                *why = "ipco box holds a broken box";
                return false;
            }
        } else if (child.type == FourCc("ipma")) {
            // libheif merges every ipma box into the first.
            ByteReader in(child.payload);
            const uint8_t version = in.u8();
            const uint32_t flags = in.be24();
            const uint32_t entryCount = in.be32();
            if (version > 1) {
                *why = "ipma version";
                return false;
            }
            // Each entry takes at least three bytes, so the count cannot outrun the box.
            for (uint32_t i = 0; i < entryCount && in.ok(); ++i) {
                PropertyLink link;
                link.itemId = version == 0 ? in.be16() : in.be32();
                const uint8_t associations = in.u8();
                for (uint32_t k = 0; k < associations && in.ok(); ++k) {
                    link.indices.push_back((flags & kIpmaWideIndex) != 0 ? in.be16() & 0x7FFFu
                                                                         : in.u8() & 0x7Fu);
                }
                if (in.ok()) links->push_back(std::move(link));
            }
            if (!in.ok()) {
                *why = "ipma box is cut";
                return false;
            }
        }
    }
    if (walk.Failed() || !haveIpco) {
        *why = "iprp box";
        return false;
    }
    return true;
}

// Each item's one property association; null for an item associated twice (libheif takes the
// first, so its size is left to libheif). Made once, so sizing every tile stays linear.
std::unordered_map<uint32_t, const PropertyLink*> LinksByItem(const std::vector<PropertyLink>& links) {
    std::unordered_map<uint32_t, const PropertyLink*> byItem;
    byItem.reserve(links.size());
    for (const PropertyLink& link : links) {
        const auto [at, fresh] = byItem.emplace(link.itemId, &link);
        if (!fresh) at->second = nullptr;
    }
    return byItem;
}

// The tile's size from its one 'ispe', when nothing else changes it.
void SizeTile(HeifGrid::Tile* tile, const std::vector<Box>& properties,
              const std::unordered_map<uint32_t, const PropertyLink*>& links) {
    const auto found = links.find(tile->itemId);
    if (found == links.end()) return;
    const PropertyLink* link = found->second;
    if (link == nullptr) return;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    int ispeCount = 0;
    for (const uint32_t index : link->indices) {
        if (index == 0) continue;
        if (index > properties.size()) return;
        const Box& property = properties[index - 1];
        if (property.type == FourCc("clap") || property.type == FourCc("irot")) return;
        if (property.type == FourCc("hvcC")) {
            if (const std::optional<CodedSize> coded = HevcCodedSize(property.payload)) {
                tile->codedWidthPx = coded->widthPx;
                tile->codedHeightPx = coded->heightPx;
            }
        }
        if (property.type != FourCc("ispe")) continue;
        ByteReader in(property.payload);
        in.skip(kFullBoxBytes);
        width = in.be32();
        height = in.be32();
        if (!in.ok()) return;
        ++ispeCount;
    }
    if (ispeCount != 1) return;
    tile->widthPx = width;
    tile->heightPx = height;
}

// Finds the one top-level 'meta' box and reads its payload.
bool ReadMeta(const ByteSource& source, std::vector<uint8_t>* meta, std::string* why) {
    const uint64_t fileBytes = source.Size();
    uint64_t at = 0;
    uint64_t metaAt = 0;
    uint64_t metaBytes = 0;
    bool found = false;
    // Every box takes at least eight bytes, so the walk ends. A broken box ends it, as it ends
    // libheif's, with what came before kept.
    while (at < fileBytes) {
        std::array<uint8_t, kLargeBoxHeaderBytes> header{};
        const size_t got = source.ReadAt(at, header);
        ByteReader in(std::span<const uint8_t>(header.data(), got));
        uint64_t size = in.be32();
        const uint32_t type = in.be32();
        uint64_t headerBytes = kBoxHeaderBytes;
        if (size == 1) {
            size = uint64_t{in.be32()} << 32;
            size |= in.be32();
            headerBytes = kLargeBoxHeaderBytes;
        } else if (size == 0) {
            size = fileBytes - at;
        }
        if (!in.ok() || size < headerBytes || size > fileBytes - at) break;
        if (type == FourCc("meta")) {
            if (found) {
                *why = "two meta boxes";
                return false;
            }
            found = true;
            metaAt = at + headerBytes;
            metaBytes = size - headerBytes;
        }
        at += size;
    }
    if (!found) {
        *why = "no meta box";
        return false;
    }
    // Checked against the file's size above, which libheif has read whole.
    meta->resize(static_cast<size_t>(metaBytes));
    if (source.ReadAt(metaAt, *meta) != meta->size()) {
        *why = "meta box unreadable";
        return false;
    }
    return true;
}

bool SortMeta(std::span<const uint8_t> meta, MetaBoxes* boxes, std::string* why) {
    if (meta.size() < kFullBoxBytes) {
        *why = "meta box is cut";
        return false;
    }
    BoxWalk walk(meta.subspan(kFullBoxBytes));
    Box child;
    while (walk.Next(&child)) {
        std::optional<Box>* slot = child.type == FourCc("pitm")   ? &boxes->pitm
                                   : child.type == FourCc("iinf") ? &boxes->iinf
                                   : child.type == FourCc("iloc") ? &boxes->iloc
                                   : child.type == FourCc("iref") ? &boxes->iref
                                   : child.type == FourCc("iprp") ? &boxes->iprp
                                   : child.type == FourCc("idat") ? &boxes->idat
                                                                  : nullptr;
        if (slot == nullptr) continue;
        if (slot->has_value()) {
            *why = "a meta child box twice";
            return false;
        }
        *slot = child;
    }
    if (walk.Failed() || !boxes->pitm || !boxes->iinf || !boxes->iloc || !boxes->iprp) {
        *why = "meta box lacks or breaks a box it needs";
        return false;
    }
    return true;
}

// The grid description's first bytes, up to kGridLongBytes.
bool ReadGridData(const ByteSource& source, const MetaBoxes& boxes, const ItemLocation& location,
                  std::vector<uint8_t>* data, std::string* why) {
    const uint64_t wanted = std::min<uint64_t>(location.length, kGridLongBytes);
    if (location.constructionMethod == 1) {
        if (!boxes.idat) {
            *why = "no idat box";
            return false;
        }
        const std::span<const uint8_t> idat = boxes.idat->payload;
        if (location.offset > idat.size() || location.length > idat.size() - location.offset) {
            *why = "grid data past the idat box";
            return false;
        }
        data->assign(idat.begin() + static_cast<std::ptrdiff_t>(location.offset),
                     idat.begin() + static_cast<std::ptrdiff_t>(location.offset + wanted));
        return true;
    }
    const uint64_t fileBytes = source.Size();
    if (location.offset > fileBytes || location.length > fileBytes - location.offset) {
        *why = "grid data past the end of the file";
        return false;
    }
    data->resize(static_cast<size_t>(wanted));
    if (source.ReadAt(location.offset, *data) != data->size()) {
        *why = "grid data unreadable";
        return false;
    }
    return true;
}

}  // namespace

HeifGridReading ReadHeifGrid(const ByteSource& source) {
    std::string why;
    std::vector<uint8_t> meta;
    if (!ReadMeta(source, &meta, &why)) return Unreadable(why);
    MetaBoxes boxes;
    if (!SortMeta(meta, &boxes, &why)) return Unreadable(why);

    ByteReader pitm(boxes.pitm->payload);
    const uint8_t pitmVersion = pitm.u8();
    pitm.skip(3);
    const uint32_t primary = pitmVersion == 0 ? pitm.be16() : pitm.be32();
    if (!pitm.ok()) return Unreadable("pitm box is cut");

    uint32_t itemType = 0;
    if (!FindItemType(*boxes.iinf, primary, &itemType, &why)) return Unreadable(why);
    if (itemType != FourCc("grid")) {
        HeifGridReading reading;
        reading.kind = Kind::NotGrid;
        return reading;
    }

    ItemLocation location;
    if (!FindItemLocation(*boxes.iloc, primary, &location, &why)) return Unreadable(why);
    std::vector<uint8_t> data;
    if (!ReadGridData(source, boxes, location, &data, &why)) return Unreadable(why);
    ByteReader in(data);
    const uint8_t version = in.u8();
    const uint8_t flags = in.u8();
    const uint32_t rows = in.u8() + 1u;
    const uint32_t columns = in.u8() + 1u;
    const bool longFields = (flags & kGridLongFields) != 0;
    const uint32_t outputWidth = longFields ? in.be32() : in.be16();
    const uint32_t outputHeight = longFields ? in.be32() : in.be16();
    // libheif refuses a short description itself.
    if (!in.ok() || version != 0) return Unreadable("grid description");

    std::vector<uint32_t> tileIds;
    if (!FindTiles(boxes.iref, primary, &tileIds, &why)) return Unreadable(why);
    std::vector<Box> properties;
    std::vector<PropertyLink> links;
    if (!ReadProperties(*boxes.iprp, &properties, &links, &why)) return Unreadable(why);

    HeifGridReading reading;
    reading.kind = Kind::Grid;
    HeifGrid& grid = reading.grid;
    grid.rows = rows;
    grid.columns = columns;
    grid.outputWidthPx = outputWidth;
    grid.outputHeightPx = outputHeight;
    grid.tiles.reserve(tileIds.size());
    const std::unordered_map<uint32_t, const PropertyLink*> linksByItem = LinksByItem(links);
    for (const uint32_t id : tileIds) {
        HeifGrid::Tile tile;
        tile.itemId = id;
        SizeTile(&tile, properties, linksByItem);
        grid.tiles.push_back(tile);
    }
    return reading;
}

std::string CheckHeifGrid(const HeifGrid& grid) {
    const uint64_t expected = uint64_t{grid.rows} * grid.columns;
    if (grid.tiles.size() != expected) {
        return "HEIF grid: " + std::to_string(grid.rows) + " x " + std::to_string(grid.columns) +
               " tiles, but " + std::to_string(grid.tiles.size()) + " listed";
    }
    for (const HeifGrid::Tile& tile : grid.tiles) {
        if (!tile.widthPx || !tile.heightPx) return {};
    }
    const uint64_t tileWidth = *grid.tiles.front().widthPx;
    const uint64_t tileHeight = *grid.tiles.front().heightPx;
    for (const HeifGrid::Tile& tile : grid.tiles) {
        if (*tile.widthPx != tileWidth || *tile.heightPx != tileHeight) {
            return "HEIF grid: tiles of " + std::to_string(tileWidth) + "x" + std::to_string(tileHeight) +
                   " and " + std::to_string(*tile.widthPx) + "x" + std::to_string(*tile.heightPx) +
                   " pixels in one grid";
        }
    }
    // The tiles cover the output, and only the last column and row may reach past it: a whole
    // column or row outside would be decoded for nothing.
    const auto across = [](const char* what, uint32_t count, uint64_t tileSize, uint64_t outputSize,
                           const char* side) -> std::string {
        const std::string tiles = "HEIF grid: " + std::to_string(count) + " " + what +
                                  (count == 1 ? "" : "s") + " of " + std::to_string(tileSize) +
                                  "-pixel tiles ";
        if (count * tileSize < outputSize) {
            return tiles + (count == 1 ? "covers " : "cover ") + std::to_string(count * tileSize) +
                   " of an output " + std::to_string(outputSize) + " " + side;
        }
        if ((count - 1) * tileSize >= outputSize) {
            return tiles + "for an output " + std::to_string(outputSize) + " " + side;
        }
        return {};
    };
    std::string reason = across("column", grid.columns, tileWidth, grid.outputWidthPx, "wide");
    if (reason.empty()) reason = across("row", grid.rows, tileHeight, grid.outputHeightPx, "high");
    if (!reason.empty()) return reason;
    // libheif decodes a tile at the size its stream codes, whatever its ispe says.
    for (const HeifGrid::Tile& tile : grid.tiles) {
        if (!tile.codedWidthPx || !tile.codedHeightPx) continue;
        if (*tile.codedWidthPx > tileWidth + kHevcPaddingPx ||
            *tile.codedHeightPx > tileHeight + kHevcPaddingPx) {
            return "HEIF grid: a tile coded " + std::to_string(*tile.codedWidthPx) + "x" +
                   std::to_string(*tile.codedHeightPx) + " for its " + std::to_string(tileWidth) + "x" +
                   std::to_string(tileHeight) + " pixels";
        }
    }
    return {};
}

std::string CheckHeifGridCost(const HeifGrid& grid) {
    const uint64_t tiles = uint64_t{grid.rows} * grid.columns;
    const uint64_t pixels = uint64_t{grid.outputWidthPx} * grid.outputHeightPx;
    if (tiles <= kFreeTileCount || tiles * tiles <= pixels / kPixelsPerTileSquared) return {};
    return "HEIF grid of " + std::to_string(grid.rows) + " x " + std::to_string(grid.columns) +
           " tiles for a " + std::to_string(grid.outputWidthPx) + " x " +
           std::to_string(grid.outputHeightPx) +
           " picture: tiles that small and that many cost libheif far more than the picture";
}

}  // namespace velmora
