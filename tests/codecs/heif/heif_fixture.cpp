/*
 * Builds HEIC and AVIF test files in memory. MakeHeif draws the four quadrants and lets libheif
 * encode and write them. MakeCodedTile runs MakeHeif, then walks the boxes of the result to pull
 * out the coded stream and its decoder properties. MakeGridHeif takes such a tile and writes a
 * whole grid file box by box with the small Put and BoxOf helpers, and TileDataOffset finds a
 * tile's stream in that file again so a test can damage it.
 */
#include "tests/codecs/heif/heif_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::test {

namespace {

// libheif's write callback; user is the vector passed to heif_context_write. The name is shared
// with the byte helper below, and the function pointer type in heif_writer selects this one.
heif_error Append(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

using Bytes = std::vector<uint8_t>;

// Box fields are big-endian, so the high byte goes first. Bits above the low 16 are dropped.
void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}
void Append(Bytes& out, std::span<const uint8_t> more) {
    out.insert(out.end(), more.begin(), more.end());
}
// The size field counts its own 4 bytes and the 4 of the type, so a 6-byte payload gives a size of
// 14. type must have at least four characters; its terminator is not written.
Bytes BoxOf(const char* type, const Bytes& payload) {
    Bytes box;
    Put32(box, static_cast<uint32_t>(8 + payload.size()));
    box.insert(box.end(), type, type + 4);
    Append(box, payload);
    return box;
}
// A full box puts one version byte and 24 bits of flags before the payload, so its content starts
// 12 bytes in and not 8.
Bytes FullBoxOf(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
    Bytes body{version};
    body.push_back(static_cast<uint8_t>(flags >> 16));
    Put16(body, flags & 0xFFFF);
    Append(body, payload);
    return BoxOf(type, body);
}

// The boxes laid end to end in `bytes` (32-bit sizes, as libheif writes them), whole.
std::vector<std::pair<std::string, std::span<const uint8_t>>> BoxesIn(std::span<const uint8_t> bytes) {
    std::vector<std::pair<std::string, std::span<const uint8_t>>> boxes;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const size_t size = static_cast<size_t>(bytes[at]) << 24 | static_cast<size_t>(bytes[at + 1]) << 16 |
                            static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        // Stops at a size that cannot hold the header or runs past the end. This keeps the loop
        // moving, since a size of 0 would never advance it, and keeps at within bytes, so the
        // unsigned subtraction above cannot wrap.
        if (size < 8 || size > bytes.size() - at) break;
        boxes.emplace_back(std::string(bytes.begin() + at + 4, bytes.begin() + at + 8),
                           bytes.subspan(at, size));
        at += size;
    }
    return boxes;
}

}  // namespace

// The index is 2 for the lower half plus 1 for the right half, matching the order of kQuadrants.
// With odd sides the middle column and row belong to the right and lower halves: at width 5,
// column 2 is already right.
const std::array<uint8_t, 4>& QuadrantAt(int x, int y, int width, int height) {
    return kQuadrants[static_cast<size_t>((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0))];
}

std::vector<uint8_t> MakeHeif(const HeifSpec& spec) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(
                  context.get(), spec.avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
                  .code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* raw = nullptr;
    const bool deep = spec.bitDepth > 8;
    // The sample layout must match the write loop below: 3 or 4 interleaved channels, one byte
    // each, or two bytes with the low one first when deep.
    const heif_chroma chroma =
        deep ? (spec.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    EXPECT_EQ(heif_image_create(spec.width, spec.height, heif_colorspace_RGB, chroma, &raw).code,
              heif_error_Ok);
    std::unique_ptr<heif_image, ImageFree> image(raw);
    EXPECT_EQ(
        heif_image_add_plane(raw, heif_channel_interleaved, spec.width, spec.height, spec.bitDepth).code,
        heif_error_Ok);
    // Rows may be padded, so row addresses come from the stride libheif reports and not from width
    // * channels.
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    const int channels = spec.alpha ? 4 : 3;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const auto& colour = QuadrantAt(x, y, spec.width, spec.height);
            for (int c = 0; c < channels; ++c) {
                if (deep) {
                    // 10-bit samples, little-endian, the 8-bit level scaled up.
                    const int level = colour[static_cast<size_t>(c)] * 1023 / 255;
                    // Two bytes per sample: a level of 200 becomes 200 * 1023 / 255 = 802, or
                    // 0x322, stored as 0x22, 0x03.
                    uint8_t* at = plane + y * stride + (x * channels + c) * 2;
                    at[0] = static_cast<uint8_t>(level);
                    at[1] = static_cast<uint8_t>(level >> 8);
                } else {
                    plane[y * stride + x * channels + c] = colour[static_cast<size_t>(c)];
                }
            }
        }
    }
    // The profile belongs to the image, so it has to be set before encoding.
    if (!spec.icc.empty()) {
        EXPECT_EQ(heif_image_set_raw_color_profile(raw, "prof", spec.icc.data(), spec.icc.size()).code,
                  heif_error_Ok);
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = spec.orientation;
    options->macOS_compatibility_workaround = spec.padInGrid ? 1 : 0;
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(context.get(), raw, encoder, options, &handle).code, heif_error_Ok);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    // Exif is attached to the encoded item, so it needs the handle that encoding returns and must
    // be added before the context is written.
    if (!spec.exif.empty()) {
        EXPECT_EQ(heif_context_add_exif_metadata(context.get(), handle, spec.exif.data(),
                                                 static_cast<int>(spec.exif.size()))
                      .code,
                  heif_error_Ok);
    }
    heif_image_handle_release(handle);
    std::vector<uint8_t> bytes;
    heif_writer writer{1, Append};
    EXPECT_EQ(heif_context_write(context.get(), &writer, &bytes).code, heif_error_Ok);
    return bytes;
}

// The spec keeps its defaults for alpha, Exif and grid padding, so the file has no further items
// whose data would mix with the picture's stream in mdat.
CodedTile MakeCodedTile(int width, int height, bool av1) {
    HeifSpec spec;
    spec.width = width;
    spec.height = height;
    spec.avif = av1;
    const std::vector<uint8_t> file = MakeHeif(spec);
    CodedTile tile;
    tile.width = static_cast<uint32_t>(width);
    tile.height = static_cast<uint32_t>(height);
    tile.av1 = av1;
    for (const auto& [type, box] : BoxesIn(file)) {
        if (type == "mdat") tile.data.assign(box.begin() + 8, box.end());
        if (type != "meta") continue;
        // meta is a full box, so its children start after 12 bytes; iprp and ipco are plain boxes
        // with children after 8.
        for (const auto& [metaType, metaChild] : BoxesIn(box.subspan(12))) {
            if (metaType != "iprp") continue;
            for (const auto& [iprpType, iprpChild] : BoxesIn(metaChild.subspan(8))) {
                if (iprpType != "ipco") continue;
                for (const auto& [property, whole] : BoxesIn(iprpChild.subspan(8))) {
                    // Kept whole with their headers, so they can be copied into another ipco
                    // unchanged. The ispe size property is left out because the grid writer makes
                    // its own.
                    if (property == "hvcC" || property == "av1C" || property == "colr")
                        tile.properties.emplace_back(whole.begin(), whole.end());
                }
            }
        }
    }
    EXPECT_FALSE(tile.data.empty());
    EXPECT_FALSE(tile.properties.empty());
    return tile;
}

std::vector<uint8_t> MakeGridHeif(const CodedTile& tile, const GridSpec& spec) {
    const uint32_t tileCount = uint32_t{spec.rows} * spec.columns;
    const uint32_t listed = spec.listedTiles < 0 ? tileCount : static_cast<uint32_t>(spec.listedTiles);
    // Version, a flag for 32-bit output sizes, then rows and columns each stored less one: a 2 x 2
    // grid holds 1 and 1. With the output size it takes 8 bytes, or 12 with long fields.
    Bytes description{0, static_cast<uint8_t>(spec.longFields ? 1 : 0), static_cast<uint8_t>(spec.rows - 1),
                      static_cast<uint8_t>(spec.columns - 1)};
    for (const uint32_t side : {spec.outputWidth, spec.outputHeight}) {
        if (spec.longFields) {
            Put32(description, side);
        } else {
            Put16(description, side);
        }
    }
    // The first extent of a split description ends after the row and column bytes, and the second
    // holds the output size.
    const uint32_t splitAt = 4;
    // Item 1 is the grid, items 2... its tiles; every tile's data is the one coded stream.
    const auto build = [&](uint32_t mdatPayloadAt) {
        Bytes hdlr(4, 0);
        hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
        // Twelve reserved bytes and the terminator of an empty name.
        hdlr.resize(hdlr.size() + 13, 0);
        Bytes pitm;
        Put16(pitm, 1);
        Bytes infos;
        Put16(infos, 1 + tileCount);
        for (uint32_t id = 1; id <= 1 + tileCount; ++id) {
            Bytes infe;
            Put16(infe, id);
            Put16(infe, 0);
            const char* type = id == 1 ? "grid" : tile.av1 ? "av01" : "hvc1";
            infe.insert(infe.end(), type, type + 4);
            infe.push_back(0);
            // Flag 1 marks the tile items as hidden, so that only the grid counts as a picture to
            // show.
            Append(infos, FullBoxOf("infe", 2, id == 1 ? 0 : 1, infe));
        }
        Bytes dimg;
        Put16(dimg, 1);
        Put16(dimg, listed);
        // Tile ids start at 2. Listing more tiles than exist wraps around: 5 listed of 4 gives 2,
        // 3, 4, 5, 2.
        for (uint32_t i = 0; i < listed; ++i) Put16(dimg, 2 + i % tileCount);
        Bytes ipco;
        for (const auto& property : tile.properties) Append(ipco, property);
        const auto ispe = [](uint32_t width, uint32_t height) {
            Bytes size;
            Put32(size, width);
            Put32(size, height);
            return FullBoxOf("ispe", 0, 0, size);
        };
        Append(ipco, ispe(spec.outputWidth, spec.outputHeight));
        // Property indices count from 1 in ipco order: the tile's own properties, the grid's ispe,
        // then one ispe per tile. With 2 tile properties the grid's is 3 and the tiles' are 4, 5
        // and so on, so the appends above and below must keep this order.
        const uint32_t gridIspe = static_cast<uint32_t>(tile.properties.size()) + 1;
        for (uint32_t i = 0; i < tileCount; ++i) {
            // A non-empty tileSizes needs an entry for every tile.
            const auto size =
                spec.tileSizes.empty() ? std::array<uint32_t, 2>{tile.width, tile.height} : spec.tileSizes[i];
            Append(ipco, ispe(size[0], size[1]));
        }
        // 15-bit property indices, essential bit on top.
        Bytes ipma;
        Put32(ipma, 1 + tileCount);
        Put16(ipma, 1);
        ipma.push_back(1);
        Put16(ipma, gridIspe);
        for (uint32_t i = 0; i < tileCount; ++i) {
            Put16(ipma, 2 + i);
            // Each tile refers to all the shared properties and to its own ispe. The first shared
            // property gets the essential bit.
            ipma.push_back(static_cast<uint8_t>(tile.properties.size() + 1));
            for (uint32_t p = 1; p <= tile.properties.size(); ++p) Put16(ipma, (p == 1 ? 0x8000 : 0) | p);
            Put16(ipma, gridIspe + 1 + i);
        }
        Bytes locations;
        // The second byte sets the base offset and index sizes to 0, so those fields are absent
        // from the entries below.
        locations.insert(locations.end(), {0x44, 0x00});  // 32-bit offsets and lengths
        Put16(locations, 1 + tileCount);
        Put16(locations, 1);
        // Method 1 counts offsets from the start of idat's payload, method 0 from the start of the
        // file.
        Put16(locations, spec.descriptionInMdat ? 0 : 1);  // construction method: file or idat
        Put16(locations, 0);
        const uint32_t descriptionAt =
            spec.descriptionInMdat ? mdatPayloadAt + static_cast<uint32_t>(tile.data.size()) : 0;
        const uint32_t descriptionBytes = static_cast<uint32_t>(description.size());
        if (spec.descriptionSplit) {
            Put16(locations, 2);
            Put32(locations, descriptionAt);
            Put32(locations, splitAt);
            Put32(locations, descriptionAt + splitAt);
            Put32(locations, descriptionBytes - splitAt);
        } else {
            Put16(locations, 1);
            Put32(locations, descriptionAt);
            Put32(locations, descriptionBytes);
        }
        for (uint32_t i = 0; i < tileCount; ++i) {
            Put16(locations, 2 + i);
            Put16(locations, 0);
            Put16(locations, 0);
            Put16(locations, 1);
            // Shared data gives every tile the same offset; with dataPerTile and a 500-byte
            // stream, tile 2 starts 1000 bytes in.
            Put32(locations,
                  mdatPayloadAt + (spec.dataPerTile ? i * static_cast<uint32_t>(tile.data.size()) : 0));
            Put32(locations, static_cast<uint32_t>(tile.data.size()));
        }
        Bytes meta;
        Append(meta, FullBoxOf("hdlr", 0, 0, hdlr));
        Append(meta, FullBoxOf("pitm", 0, 0, pitm));
        Append(meta, FullBoxOf("iinf", 0, 0, infos));
        Append(meta, FullBoxOf("iref", 0, 0, BoxOf("dimg", dimg)));
        Bytes properties = BoxOf("ipco", ipco);
        Append(properties, FullBoxOf("ipma", 0, 1, ipma));
        Append(meta, BoxOf("iprp", properties));
        Append(meta, FullBoxOf("iloc", 1, 0, locations));
        if (!spec.descriptionInMdat) Append(meta, BoxOf("idat", description));
        Bytes brands = tile.av1
                           ? Bytes{'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'a', 'v', 'i', 'f'}
                           : Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
        Bytes file = BoxOf("ftyp", brands);
        Append(file, FullBoxOf("meta", 0, 0, meta));
        Bytes coded;
        for (uint32_t i = 0; i < (spec.dataPerTile ? tileCount : 1); ++i) Append(coded, tile.data);
        if (spec.descriptionInMdat) Append(coded, description);
        // mdat must stay the last box, because the offset calculation below counts back from the
        // end of the file.
        Append(file, BoxOf("mdat", coded));
        return file;
    };
    // The layout does not depend on the offsets, so a first build tells where mdat's data lands.
    const size_t mdatPayloadBytes = tile.data.size() * (spec.dataPerTile ? tileCount : 1) +
                                    (spec.descriptionInMdat ? description.size() : 0);
    return build(static_cast<uint32_t>(build(0).size() - mdatPayloadBytes));
}

// Finds the last "mdat" in the file and steps over those 4 bytes to the payload. This relies on
// mdat being the last box and on the same four bytes not turning up inside the coded data.
size_t TileDataOffset(const std::vector<uint8_t>& file, const CodedTile& tile, size_t index) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    return text.rfind("mdat") + 4 + index * tile.data.size();
}

}  // namespace velmora::test
