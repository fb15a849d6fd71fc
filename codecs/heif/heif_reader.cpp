#include "codecs/heif/heif_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "codecs/heif/heif_grid.h"
#include "codecs/heif/heif_item_decoder.h"
#include "codecs/heif/heif_library.h"
#include "codecs/heif/isobmff_box.h"
#include "image/exif_orientation.h"
#include "image/orientation.h"

namespace velmora {

namespace {

constexpr size_t kFtypHeaderBytes = 16;  // size, "ftyp", major brand, minor version
constexpr size_t kBrandBytes = 4;
// Brands of still HEIF pictures (ISO/IEC 23008-12, MIAF, AVIF): HEVC-coded, the generic image
// brand, and AV1-coded.
constexpr std::array<const char*, 10> kImageBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                      "hevx", "mif1", "msf1", "avif", "avis"};
// The EXIF item starts with a 32-bit offset from its fifth byte to the TIFF header.
constexpr size_t kExifOffsetBytes = 4;
// Coded sizes are whole coding blocks (up to 128 pixels for AV1 superblocks), cropped afterwards.
constexpr int64_t kCodedSizeMargin = 256;

// libheif's objects go back through the library that made them.
struct ContextFree {
    const HeifLibrary* heif = nullptr;
    void operator()(heif_context* context) const noexcept { heif->heif_context_free(context); }
};
struct HandleRelease {
    const HeifLibrary* heif = nullptr;
    void operator()(heif_image_handle* handle) const noexcept { heif->heif_image_handle_release(handle); }
};
struct ImageRelease {
    const HeifLibrary* heif = nullptr;
    void operator()(heif_image* image) const noexcept { heif->heif_image_release(image); }
};
struct OptionsFree {
    const HeifLibrary* heif = nullptr;
    void operator()(heif_decoding_options* options) const noexcept {
        heif->heif_decoding_options_free(options);
    }
};

bool IsImageBrand(const uint8_t* brand) {
    return std::any_of(kImageBrands.begin(), kImageBrands.end(),
                       [&](const char* known) { return std::memcmp(brand, known, kBrandBytes) == 0; });
}

// libheif's name of its libaom decoder plugin.
constexpr const char* kAomDecoder = "aom";

// Whether this libheif decodes AV1 with libaom; asked once, the plugin list is fixed.
bool AomDecoderPresent(const HeifLibrary& heif) {
    static const bool present = [&heif] {
        std::array<const heif_decoder_descriptor*, 8> decoders{};
        const int count = heif.heif_get_decoder_descriptors(heif_compression_AV1, decoders.data(),
                                                            static_cast<int>(decoders.size()));
        for (int i = 0; i < count; ++i) {
            const char* name = heif.heif_decoder_descriptor_get_id_name(decoders[static_cast<size_t>(i)]);
            if (name != nullptr && std::strcmp(name, kAomDecoder) == 0) return true;
        }
        return false;
    }();
    return present;
}

// Where a cut grid's boxes say the file ends (the last box's declared end), for a salvaging read
// to fill with zeros; no further than the grid's output could need as raw 16-bit samples, which
// no coded picture exceeds, so a few bytes claiming gigabytes read no more than their picture.
uint64_t SalvageEnd(const ByteSource& source, const HeifGrid& grid) {
    const uint64_t size = source.Size();
    const uint64_t declared = DeclaredEnd(source);
    const uint64_t raw =
        uint64_t{grid.outputWidthPx} * grid.outputHeightPx * 6 + grid.tiles.size() * kCodedSizeMargin;
    return declared <= size ? size : size + std::min(declared - size, raw);
}

// libheif's message without the line break some of its texts end in.
std::string Trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// libheif pulls bytes through these callbacks, so the file is never copied whole.
struct HeifReader::Session {
    Session(const ByteSource& source, const HeifLibrary& heif)
        : heif(heif), source(&source), context(nullptr, {&heif}), handle(nullptr, {&heif}) {
        reader.reader_api_version = 1;
        reader.get_position = &Session::GetPosition;
        reader.read = &Session::ReadBytes;
        reader.seek = &Session::Seek;
        reader.wait_for_file_size = &Session::WaitForFileSize;
    }

    const HeifLibrary& heif;
    const ByteSource* source;
    // libheif keeps a pointer to this table and reads through it while decoding, long after
    // parsing: it lives as long as the context.
    heif_reader reader{};
    int64_t position = 0;
    Status readError;
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
    // The file's brand says AV1 (AVIF): decoded by libaom where libheif has it (see Read).
    bool av1 = false;
    // Every item decodes through the decoders RouteItemDecoding registered with the context.
    bool routed = false;
    // A primary grid of tiles all of one known size: what a salvaging read puts in place of a
    // tile that does not decode.
    TileStandIn grid;

    // Where the file ends for libheif: its size, or, salvaging a cut grid, where its boxes say it
    // ends; the bytes between read as zeros, so the tiles whose data is lost reach the decoder
    // and become black instead of failing the whole picture.
    uint64_t end = 0;
    bool readPastEnd = false;

    static int64_t GetPosition(void* user) { return static_cast<Session*>(user)->position; }
    static int ReadBytes(void* data, size_t size, void* user) {
        auto* s = static_cast<Session*>(user);
        if (s->position < 0) return 1;
        if (size == 0) return 0;
        const auto at = static_cast<uint64_t>(s->position);
        if (at > s->end || size > s->end - at) return 1;
        const size_t got = s->source->ReadAt(at, {static_cast<uint8_t*>(data), size}, &s->readError);
        s->position += static_cast<int64_t>(got);
        if (got == size || !s->readError.IsOk()) return got == size ? 0 : 1;
        std::memset(static_cast<uint8_t*>(data) + got, 0, size - got);
        s->position += static_cast<int64_t>(size - got);
        s->readPastEnd = true;
        return 0;
    }
    static int Seek(int64_t position, void* user) {
        auto* s = static_cast<Session*>(user);
        if (position < 0 || static_cast<uint64_t>(position) > s->end) return 1;
        s->position = position;
        return 0;
    }
    static heif_reader_grow_status WaitForFileSize(int64_t size, void* user) {
        const auto* s = static_cast<Session*>(user);
        return size >= 0 && static_cast<uint64_t>(size) <= s->end ? heif_reader_grow_status_size_reached
                                                                  : heif_reader_grow_status_size_beyond_eof;
    }

    Status Why(const heif_error& error, const char* doing) const {
        if (!readError.IsOk()) return readError;
        const std::string detail = std::string(doing) + ": " + Trimmed(error.message);
        switch (error.code) {
            case heif_error_Ok:
                return Status::Ok();
            case heif_error_Memory_allocation_error:
                return Status::Make(StatusCode::NoMemory, detail);
            case heif_error_Unsupported_filetype:
            case heif_error_Unsupported_feature:
                return Status::Make(StatusCode::Unsupported, detail);
            case heif_error_Decoder_plugin_error:
                if (error.subcode == heif_suberror_Unsupported_codec) {
                    return Status::Make(StatusCode::Unsupported, detail);
                }
                break;
            case heif_error_Invalid_input:
                if (error.subcode == heif_suberror_End_of_data)
                    return Status::Make(StatusCode::Truncated, detail);
                if (error.subcode == heif_suberror_Security_limit_exceeded) {
                    return Status::Make(StatusCode::TooLarge, detail);
                }
                break;
            default:
                break;
        }
        return Status::Make(StatusCode::Corrupt, detail);
    }
};

bool ProbeHeif(std::span<const uint8_t> head) {
    if (head.size() < kFtypHeaderBytes || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    const uint32_t boxBytes = LoadBe32(head.data());
    if (boxBytes < kFtypHeaderBytes) return false;
    if (IsImageBrand(head.data() + 8)) return true;
    // Compatible brands follow the minor version, up to the end of the box or of what was read.
    const size_t end = std::min<size_t>(boxBytes, head.size());
    for (size_t at = kFtypHeaderBytes; at + kBrandBytes <= end; at += kBrandBytes) {
        if (IsImageBrand(head.data() + at)) return true;
    }
    return false;
}

std::unique_ptr<ImageReader> MakeHeifReader() {
    return std::make_unique<HeifReader>();
}

HeifReader::HeifReader() = default;
HeifReader::HeifReader(const HeifLibrary& library) : library_(&library) {}
HeifReader::~HeifReader() = default;

void HeifReader::EndSession() {
    session_.reset();
}

int HeifReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbeHeif, "HEIF file")) return 0;
    // libheif is opened by the first picture that needs it, here, once the bytes are a HEIF.
    const HeifLibrary& heif = library_ != nullptr ? *library_ : SharedHeifLibrary();
    if (!heif.status.IsOk()) return Fail(heif.status);
    session_ = std::make_unique<Session>(source, heif);
    Session& s = *session_;
    s.context.reset(heif.heif_context_alloc());
    if (!s.context) return Fail(Status::Make(StatusCode::NoMemory, "no memory for libheif"));
    s.routed = RouteItemDecoding(heif, s.context.get(), kAomDecoder);

    const HeifGridReading grid = ReadHeifGrid(source);
    if (grid.kind == HeifGridReading::Kind::Grid) {
        // Before libheif parses the items: its parse walks them as its decode does.
        std::string costly = CheckHeifGridCost(grid.grid);
        if (!costly.empty()) return Fail(Status::Make(StatusCode::TooLarge, std::move(costly)));
    }
    s.end = source.Size();
    if (options_.salvage && grid.kind == HeifGridReading::Kind::Grid) s.end = SalvageEnd(source, grid.grid);
    heif_error error = heif.heif_context_read_from_reader(s.context.get(), &s.reader, &s, nullptr);
    if (error.code != heif_error_Ok) return Fail(s.Why(error, "HEIF structure"));
    // libheif decodes every tile a grid lists, even tiles wholly outside its output, and offers
    // no call naming them; a grid that cannot be valid is refused here, before any tile is
    // decoded. Boxes the grid parse does not follow leave the verdict to libheif.
    if (grid.kind == HeifGridReading::Kind::Grid) {
        std::string invalid = CheckHeifGrid(grid.grid);
        if (!invalid.empty()) return Fail(Status::Make(StatusCode::Corrupt, std::move(invalid)));
        // CheckHeifGrid has seen the tiles all of one size when every size is known.
        const HeifGrid::Tile& first = grid.grid.tiles.front();
        const bool sized = std::all_of(grid.grid.tiles.begin(), grid.grid.tiles.end(),
                                       [](const HeifGrid::Tile& t) { return t.widthPx && t.heightPx; });
        if (sized && *first.widthPx <= INT32_MAX && *first.heightPx <= INT32_MAX) {
            s.grid.width = static_cast<int>(*first.widthPx);
            s.grid.height = static_cast<int>(*first.heightPx);
            s.grid.tiles = static_cast<int>(grid.grid.tiles.size());
        }
    }
    heif_image_handle* handle = nullptr;
    error = heif.heif_context_get_primary_image_handle(s.context.get(), &handle);
    s.handle.reset(handle);
    if (error.code != heif_error_Ok) return Fail(s.Why(error, "HEIF primary image"));

    const int width = heif.heif_image_handle_get_width(handle);
    const int height = heif.heif_image_handle_get_height(handle);
    if (width < 1 || height < 1) return Fail(Status::Make(StatusCode::Corrupt, "HEIF picture is empty"));
    const bool alpha = heif.heif_image_handle_has_alpha_channel(handle) != 0;
    // libheif checks the coded size against its own limit (32768 on a side) when parsing; the
    // store's limit is the one that stands for the decoded pixels.
    Status described = SetPixelHeader(width, height, alpha ? ColourKind::Rgba : ColourKind::Rgb, "HEIF");
    if (!described.IsOk()) return Fail(std::move(described));
    // A grid item states its own output size, which libheif allocates before decoding a tile; a
    // few hundred bytes can claim a canvas thousands of times the picture's declared size. The
    // decoded picture must match the declared one anyway, so anything much larger is refused before
    // it is allocated. The margin covers coded sizes rounded up to whole coding blocks and cropped.
    const int64_t longerSide = std::max(width, height);
    heif.heif_context_set_maximum_image_size_limit(
        s.context.get(), static_cast<int>(std::min<int64_t>(2 * longerSide + kCodedSizeMargin, INT32_MAX)));
    const int lumaBits = heif.heif_image_handle_get_luma_bits_per_pixel(handle);
    s.grid.bitsPerSample = lumaBits >= 8 && lumaBits <= 16 ? lumaBits : 8;
    const std::span<const uint8_t> head = source.Head();
    const bool av1 =
        std::memcmp(head.data() + 8, "avif", 4) == 0 || std::memcmp(head.data() + 8, "avis", 4) == 0;
    s.av1 = av1;
    header_.variant = std::string(av1 ? "AVIF" : "HEIF") +
                      (lumaBits > 8 ? " (" + std::to_string(lumaBits) + "-bit)" : "") +
                      (alpha ? " with alpha" : "");

    if (heif.heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_nclx) {
        const size_t iccBytes = heif.heif_image_handle_get_raw_color_profile_size(handle);
        if (iccBytes > kMaxMetadataBytes) {
            header_.warnings.push_back("dropped an oversized ICC profile");
        } else if (iccBytes > 0) {
            std::vector<uint8_t> icc(iccBytes);
            if (heif.heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
                header_.metadata.icc = std::move(icc);
            }
        }
    }
    heif_item_id exifId = 0;
    if (heif.heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &exifId, 1) == 1) {
        const size_t exifBytes = heif.heif_image_handle_get_metadata_size(handle, exifId);
        if (exifBytes > kMaxMetadataBytes) {
            header_.warnings.push_back("dropped an oversized EXIF block");
        } else if (exifBytes > kExifOffsetBytes) {
            std::vector<uint8_t> exif(exifBytes);
            if (heif.heif_image_handle_get_metadata(handle, exifId, exif.data()).code == heif_error_Ok) {
                const uint64_t offset = kExifOffsetBytes + uint64_t{LoadBe32(exif.data())};
                if (offset < exif.size()) {
                    std::vector<uint8_t> tiff(exif.begin() + static_cast<std::ptrdiff_t>(offset), exif.end());
                    // libheif has already turned the pixels; an orientation left in the EXIF would
                    // turn them a second time in every viewer.
                    WriteExifOrientation(tiff, kOrientationUpright);
                    if (tiff.size() >= 4 && (tiff[0] == 'I' || tiff[0] == 'M'))
                        header_.metadata.exif = std::move(tiff);
                }
            }
        }
    }
    return 1;
}

int HeifReader::Read() {
    if (!Reading()) return FailUnopened();
    Session& s = *session_;
    const HeifLibrary& heif = s.heif;
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif.heif_decoding_options_alloc(), {&heif});
    if (!options) return Fail(Status::Make(StatusCode::NoMemory, "no memory for libheif"));
    options->convert_hdr_to_8bit = 1;
    // dav1d, libheif's first choice for AV1, writes its complaints about damaged data ("Unknown
    // OBU type ...") to stderr through its default logger: libheif 1.15's dav1d plugin keeps
    // dav1d's default settings and offers no hook for a logger. libaom's decoder prints nothing,
    // gives its reason in the error ("Corrupt frame detected"), checks more of the data (the
    // padding at each tile's end, so more damage is found than dav1d finds), and decodes a valid
    // stream to the same pixels, as every conforming AV1 decoder must; it is slower. Without it
    // (a libheif built with dav1d alone), dav1d's lines still reach stderr.
    if (s.av1 && AomDecoderPresent(heif)) options->decoder_id = kAomDecoder;
    const bool alpha = header_.hasAlpha;
    // Salvaging a grid: a tile that does not decode becomes black and the rest are kept. The
    // stand-in counts tiles in libheif's order, so they are decoded one at a time, here.
    TileStandIn& standIn = s.grid;
    const bool salvageTiles = options_.salvage && s.routed && standIn.tiles > 0;
    std::optional<TileSalvageScope> salvaging;
    if (salvageTiles) {
        heif.heif_context_set_max_decoding_threads(s.context.get(), 0);
        salvaging.emplace(heif, standIn);
    }
    heif_image* decoded = nullptr;
    const heif_error error = heif.heif_decode_image(
        s.handle.get(), &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    salvaging.reset();
    std::unique_ptr<heif_image, ImageRelease> picture(decoded, {&heif});
    if (error.code != heif_error_Ok) return Fail(s.Why(error, "HEIF image data"));
    if (standIn.replaced > 0 || s.readPastEnd) {
        const std::string why = s.readPastEnd
                                    ? "HEIF file ends after " + std::to_string(s.source->Size()) + " of " +
                                          std::to_string(s.end) + " bytes"
                                    : "HEIF grid tile " + std::to_string(standIn.firstReplaced) + " of " +
                                          std::to_string(standIn.tiles) +
                                          " does not decode: " + Trimmed(standIn.firstReason.c_str());
        // Nothing decoded is nothing salvaged.
        if (standIn.replaced == standIn.tiles) return Fail(Status::Make(StatusCode::Corrupt, why));
        std::string kept =
            why + "; kept the " + std::to_string(standIn.tiles - standIn.replaced) + " tiles that decoded";
        if (standIn.replaced > 0) {
            kept += ", black where the other " + std::to_string(standIn.replaced) +
                    (standIn.replaced == 1 ? " was" : " were");
        }
        header_.warnings.push_back(kept);
    }

    int stride = 0;
    const uint8_t* plane =
        heif.heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    const int width = heif.heif_image_get_width(picture.get(), heif_channel_interleaved);
    const int height = heif.heif_image_get_height(picture.get(), heif_channel_interleaved);
    if (plane == nullptr || width < 1 || height < 1 || stride < width * (alpha ? 4 : 3)) {
        return Fail(Status::Make(StatusCode::Corrupt, "HEIF image data: libheif gave no pixels"));
    }
    if (static_cast<uint32_t>(width) != header_.width || static_cast<uint32_t>(height) != header_.height) {
        return Fail(
            Status::Make(StatusCode::Corrupt, "HEIF image data: decoded size differs from the header"));
    }
    if (!image_->Create(width, height, alpha ? 32 : 24, 0)) {
        return Fail(NoRoomFor(image_->StoreFailure(), "the HEIF's pixels"));
    }
    const bool premultiplied = alpha && heif.heif_image_is_premultiplied_alpha(picture.get()) != 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        uint8_t* out = image_->Row(y);
        if (!alpha) {
            std::memcpy(out, in, static_cast<size_t>(width) * 3);
        } else {
            for (int x = 0; x < width; ++x, in += 4, out += 4) {
                const uint8_t a = in[3];
                out[0] = a;
                for (int c = 0; c < 3; ++c) {
                    // Straight colour is what the image keeps: undo the premultiplication, rounded.
                    out[1 + c] = !premultiplied || a == 255 ? in[c]
                                 : a == 0                   ? 0
                                          : static_cast<uint8_t>(std::min(255, (in[c] * 255 + a / 2) / a));
                }
            }
        }
        ReportProgress(progress_, kProgressReading, y, height);
    }
    return Finish();
}

}  // namespace velmora
