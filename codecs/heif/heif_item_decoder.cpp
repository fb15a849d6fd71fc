#include "codecs/heif/heif_item_decoder.h"

#include <libheif/heif_plugin.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "codecs/heif/heif_library.h"

namespace velmora {

namespace {

// Above every plugin libheif ships (dav1d 150; aom, libde265 and the others 100 or less).
constexpr int kOutranking = 10000;
// The plugin table versions whose layout heif_plugin.h gives and heif_register_decoder takes.
constexpr int kNewestPluginApi = 3;

enum Format { kHevc, kAv1, kFormats };

// The plugin each format forwards to, and the table registered in its place. Built once: libheif's
// plugins are static tables that live as long as the process.
struct Routes {
    std::array<const heif_decoder_plugin*, kFormats> inner{};
    std::array<heif_decoder_plugin, kFormats> outer{};
};

const Routes* g_routes = nullptr;

thread_local TileStandIn* t_standIn = nullptr;
thread_local const HeifLibrary* t_heif = nullptr;

// A tile of black: Y 0 (black in full and in limited range, which clamps) and neutral chroma.
heif_image* BlackTile(const HeifLibrary& heif, const TileStandIn& standIn) {
    heif_image* image = nullptr;
    if (heif.heif_image_create(standIn.width, standIn.height, heif_colorspace_YCbCr, heif_chroma_420, &image)
            .code != heif_error_Ok) {
        return nullptr;
    }
    const int bits = standIn.bitsPerSample;
    struct Plane {
        heif_channel channel;
        int width;
        int height;
        uint16_t level;
    };
    const uint16_t neutral = static_cast<uint16_t>(1u << (bits - 1));
    const std::array<Plane, 3> planes = {{
        {heif_channel_Y, standIn.width, standIn.height, 0},
        {heif_channel_Cb, (standIn.width + 1) / 2, (standIn.height + 1) / 2, neutral},
        {heif_channel_Cr, (standIn.width + 1) / 2, (standIn.height + 1) / 2, neutral},
    }};
    for (const Plane& p : planes) {
        int stride = 0;
        uint8_t* data = nullptr;
        if (heif.heif_image_add_plane(image, p.channel, p.width, p.height, bits).code == heif_error_Ok) {
            data = heif.heif_image_get_plane(image, p.channel, &stride);
        }
        if (data == nullptr) {
            heif.heif_image_release(image);
            return nullptr;
        }
        for (int y = 0; y < p.height; ++y) {
            uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int x = 0; x < p.width; ++x) {
                if (bits > 8) {
                    std::memcpy(row + 2 * static_cast<size_t>(x), &p.level, sizeof p.level);
                } else {
                    row[x] = static_cast<uint8_t>(p.level);
                }
            }
        }
    }
    return image;
}

// One decode through a forwarding table: the inner plugin's decoder, and a failure of its
// push_data (libaom decodes there) kept for decode_image when a salvaging read may replace it.
struct OuterDecoder {
    void* inner = nullptr;
    bool pushFailed = false;
    std::string pushReason;
};

OuterDecoder* Outer(void* decoder) {
    return static_cast<OuterDecoder*>(decoder);
}

bool SalvagingATile() {
    return t_standIn != nullptr && t_standIn->decoded < t_standIn->tiles;
}

template <Format F>
heif_error NewDecoder(void** decoder) {
    auto outer = std::make_unique<OuterDecoder>();
    const heif_error error = g_routes->inner[F]->new_decoder(&outer->inner);
    if (error.code == heif_error_Ok) *decoder = outer.release();
    return error;
}

template <Format F>
void FreeDecoder(void* decoder) {
    const std::unique_ptr<OuterDecoder> outer(Outer(decoder));
    g_routes->inner[F]->free_decoder(outer->inner);
}

template <Format F>
heif_error PushData(void* decoder, const void* data, size_t size) {
    OuterDecoder* outer = Outer(decoder);
    const heif_error error = g_routes->inner[F]->push_data(outer->inner, data, size);
    if (error.code == heif_error_Ok || !SalvagingATile()) return error;
    outer->pushFailed = true;
    outer->pushReason = error.message != nullptr ? error.message : "the decoder refused the data";
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

template <Format F>
void SetStrictDecoding(void* decoder, int flag) {
    const heif_decoder_plugin* inner = g_routes->inner[F];
    if (inner->plugin_api_version >= 2 && inner->set_strict_decoding != nullptr)
        inner->set_strict_decoding(Outer(decoder)->inner, flag);
}

template <Format F>
heif_error DecodeImage(void* decoder, heif_image** out) {
    OuterDecoder* outer = Outer(decoder);
    heif_error error{heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                     "the decoder refused the data"};
    std::string reason = outer->pushReason;
    if (!outer->pushFailed) {
        error = g_routes->inner[F]->decode_image(outer->inner, out);
        reason = error.code != heif_error_Ok && error.message != nullptr ? error.message
                                                                         : "the decoder gave no picture";
    }
    if (!SalvagingATile()) return error;
    TileStandIn& standIn = *t_standIn;
    const int tile = ++standIn.decoded;
    if (!outer->pushFailed && error.code == heif_error_Ok && *out != nullptr) return error;
    heif_image* black = BlackTile(*t_heif, standIn);
    if (black == nullptr) return error;
    if (standIn.replaced++ == 0) {
        standIn.firstReplaced = tile;
        standIn.firstReason = reason;
    }
    if (!outer->pushFailed && *out != nullptr) t_heif->heif_image_release(*out);
    *out = black;
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

template <Format F>
int Outranks(heif_compression_format format) {
    return format == (F == kHevc ? heif_compression_HEVC : heif_compression_AV1) ? kOutranking : 0;
}

// libheif's plugin for `compression`: the one named `idName` when it has it, else its first choice.
const heif_decoder_plugin* FindPlugin(const HeifLibrary& heif, heif_compression_format compression,
                                      const char* idName) {
    std::array<const heif_decoder_descriptor*, 8> found{};
    const int count =
        heif.heif_get_decoder_descriptors(compression, found.data(), static_cast<int>(found.size()));
    const heif_decoder_plugin* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        // libheif's decoder descriptors are its plugin tables (heif_decoder_descriptor_get_name
        // reads the table's name function): the list names them in libheif's order of choice.
        const auto* plugin = reinterpret_cast<const heif_decoder_plugin*>(found[static_cast<size_t>(i)]);
        if (plugin == nullptr || plugin->plugin_api_version < 1 ||
            plugin->plugin_api_version > kNewestPluginApi)
            continue;
        if (chosen == nullptr) chosen = plugin;
        const char* name = heif.heif_decoder_descriptor_get_id_name(found[static_cast<size_t>(i)]);
        if (idName != nullptr && name != nullptr && std::strcmp(name, idName) == 0) return plugin;
    }
    return chosen;
}

// The inner plugin behind forwarding functions, ranked above every other; only the fields of the
// inner table's own version are read.
template <Format F>
heif_decoder_plugin Forwarding(const heif_decoder_plugin& inner) {
    heif_decoder_plugin outer{};
    outer.plugin_api_version = inner.plugin_api_version;
    outer.get_plugin_name = inner.get_plugin_name;
    // libheif set the plugin up when it loaded; this table adds no state of its own.
    outer.init_plugin = nullptr;
    outer.deinit_plugin = nullptr;
    outer.does_support_format = Outranks<F>;
    outer.new_decoder = NewDecoder<F>;
    outer.free_decoder = FreeDecoder<F>;
    outer.push_data = PushData<F>;
    outer.decode_image = DecodeImage<F>;
    if (inner.plugin_api_version >= 2) outer.set_strict_decoding = SetStrictDecoding<F>;
    if (inner.plugin_api_version >= 3) outer.id_name = inner.id_name;
    return outer;
}

}  // namespace

bool RouteItemDecoding(const HeifLibrary& heif, heif_context* context, const char* av1Decoder) {
    if (heif.heif_register_decoder == nullptr) return false;
    static const Routes routes = [&] {
        Routes built;
        built.inner[kHevc] = FindPlugin(heif, heif_compression_HEVC, nullptr);
        built.inner[kAv1] = FindPlugin(heif, heif_compression_AV1, av1Decoder);
        if (built.inner[kHevc] != nullptr) built.outer[kHevc] = Forwarding<kHevc>(*built.inner[kHevc]);
        if (built.inner[kAv1] != nullptr) built.outer[kAv1] = Forwarding<kAv1>(*built.inner[kAv1]);
        return built;
    }();
    // Published once, before any decode that reads it.
    static const bool published = (g_routes = &routes, true);
    (void)published;
    bool all = true;
    for (int format = 0; format < kFormats; ++format) {
        if (routes.inner[format] == nullptr) continue;
        all = heif.heif_register_decoder(context, &routes.outer[format]).code == heif_error_Ok && all;
    }
    return all;
}

TileSalvageScope::TileSalvageScope(const HeifLibrary& heif, TileStandIn& standIn) {
    t_standIn = &standIn;
    t_heif = &heif;
}

TileSalvageScope::~TileSalvageScope() {
    t_standIn = nullptr;
    t_heif = nullptr;
}

}  // namespace velmora
