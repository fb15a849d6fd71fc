/*
 * Codes one whole picture as AVIF or HEIC through the functions of a libheif loaded at run time.
 * Refusal checks the settings and looks for the library and encoder; Encode looks them up again in
 * a context of its own, fills a heif_image, sets up the encoder, codes the picture and has libheif
 * write the result to the open FILE. Lossless pictures go in as R,G,B, the others as 4:2:0 planes
 * converted here. The order in Encode matters: the EXIF block hangs on the handle that coding
 * returns, and the write comes after everything else is in the context.
 */
#include "codecs/heif/heif_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/thread_budget.h"
#include "codecs/heif/heif_library.h"
#include "codecs/heif/ycbcr_planes.h"
#include "image/exif_orientation.h"

namespace velmora {

namespace {

// x265's presets, fastest first: effort 0..9.
constexpr const char* kX265Presets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                        "medium",    "slow",      "slower",   "veryslow", "placebo"};
// The last index of kX265Presets. Encode indexes that table by effort without a check of its own,
// so this bound, the table's length and the range test in Refusal have to change together.
constexpr int kHighestEffort = 9;

// Releases what libheif allocated on every path out of Encode, by the library's function
// `release` names.
template <typename Object, auto release>
struct Held {
    // Held by reference, so the library must outlive the holder.
    const HeifLibrary& lib;
    // Stays null until a libheif call fills it, often straight through its address or a reference.
    // A call that fails before it creates anything therefore leaves nothing to release.
    Object* object = nullptr;
    // Holders are destroyed in reverse order of declaration, so in Encode the handle, options,
    // image and encoder go before the context declared ahead of them. Each holder releases its
    // pointer, so holders are built in place and not copied.
    ~Held() {
        // `release` points to a member of HeifLibrary, so `lib.*release` picks the function out of
        // the loaded library at run time.
        if (object != nullptr) (lib.*release)(object);
    }
};
using ContextHolder = Held<heif_context, &HeifLibrary::heif_context_free>;
using EncoderHolder = Held<heif_encoder, &HeifLibrary::heif_encoder_release>;
using ImageHolder = Held<heif_image, &HeifLibrary::heif_image_release>;
using HandleHolder = Held<heif_image_handle, &HeifLibrary::heif_image_handle_release>;
using OptionsHolder = Held<heif_encoding_options, &HeifLibrary::heif_encoding_options_free>;
using NclxHolder = Held<heif_color_profile_nclx, &HeifLibrary::heif_nclx_color_profile_free>;

// The name of the coding format for messages; the file formats are called AVIF and HEIC elsewhere.
const char* CodecName(HeifWriter::Codec codec) {
    return codec == HeifWriter::Codec::Av1 ? "AV1" : "HEVC";
}

// Makes a failed Status out of a libheif error: NoMemory when memory ran out, Unsupported for the
// rest. `step` completes the sentence "libheif refused ...", so callers pass phrases such as "the
// quality" or "to write the file". The result is a failure even when the error's code is Ok, which
// the callers that got a null plane rely on.
Status Refused(const heif_error& error, const std::string& step) {
    if (error.code == heif_error_Memory_allocation_error)
        return Status::Make(StatusCode::NoMemory, "libheif ran out of memory for " + step);
    std::string reason = "cannot write the target: libheif refused " + step;
    // A null or empty message is left out, so the reason does not end in empty brackets.
    if (error.message != nullptr && error.message[0] != '\0')
        reason += " (" + std::string(error.message) + ")";
    return Status::Make(StatusCode::Unsupported, std::move(reason));
}

// libheif's library, or why it cannot write.
Status LibraryFor(HeifWriter::Codec codec, const HeifLibrary*& library) {
    const HeifLibrary& lib = SharedHeifLibrary();
    // The loader's own reason is put in brackets, so the user learns why the library could not be
    // used and not just that it is needed.
    if (!lib.status.IsOk())
        return Status::Make(StatusCode::Unsupported, std::string("cannot write the target: ") +
                                                         CodecName(codec) + " pictures need libheif (" +
                                                         lib.status.Message() + ")");
    // Set only on success: callers may follow the pointer after an Ok status and must not before.
    library = &lib;
    return Status::Ok();
}

// The encoder libheif has for `codec`, or the reason it has none.
Status FindEncoder(const HeifLibrary& lib, heif_context* context, HeifWriter::Codec codec,
                   heif_encoder*& encoder) {
    const heif_compression_format format =
        codec == HeifWriter::Codec::Av1 ? heif_compression_AV1 : heif_compression_HEVC;
    // Success takes both an Ok code and a non-null encoder, as the callers use the pointer without
    // another test.
    const heif_error found = lib.heif_context_get_encoder_for_format(context, format, &encoder);
    if (found.code == heif_error_Ok && encoder != nullptr) return Status::Ok();
    // Leaves the caller's EncoderHolder empty after a failure, so it has nothing to release.
    encoder = nullptr;
    return Status::Make(StatusCode::Unsupported, std::string("cannot write the target: libheif has no ") +
                                                     CodecName(codec) + " encoder");
}

// The callback libheif hands the finished file to; `userdata` is the FILE that Encode gives
// heif_context_write. A failed fwrite leaves its cause in errno, which Encode reads once libheif
// returns.
heif_error WriteToFile(heif_context* /*context*/, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::FILE*>(userdata);
    // Written as one item of `size` bytes, so fwrite returns 1 only if all of them were taken and
    // a short write counts as a failure. It returns 0 for an empty item, so empty data is passed
    // over instead of being reported as an error.
    if (size > 0 && std::fwrite(data, size, 1, out) != 1)
        return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                          std::strerror(errno)};
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The picture as packed R,G,B or R,G,B,A samples, for lossless coding, which keeps them as they
// are (identity matrix, 4:4:4).
Status FillRgb(const HeifLibrary& lib, const RasterImage& pixels, heif_image*& image) {
    // `image` is the caller's holder's pointer: whatever is created here is released there, also
    // when a later step fails.
    const int width = pixels.Width();
    const int height = pixels.Height();
    const bool alpha = pixels.Depth() == 32;
    heif_error error =
        lib.heif_image_create(width, height, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
    if (error.code != heif_error_Ok) return Refused(error, "the picture");
    error = lib.heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    if (error.code != heif_error_Ok) return Refused(error, "the picture's samples");
    // libheif chooses the row length and may pad rows, so each row is placed by `stride` and not
    // by the picture's width.
    int stride = 0;
    uint8_t* plane = lib.heif_image_get_plane(image, heif_channel_interleaved, &stride);
    if (plane == nullptr) return Refused(error, "the picture's samples");
    return ForEachPackedRow(pixels, [&](int y, std::span<const uint8_t> row) {
        // Multiplied as size_t because the offset can pass the range of int: row 40000 at a stride
        // of 120000 bytes starts at 4,800,000,000.
        std::copy(row.begin(), row.end(), plane + static_cast<size_t>(y) * static_cast<size_t>(stride));
        return Status::Ok();
    });
}

// The picture as the encoders code it, 4:2:0 YCbCr by full-range BT.601, made here on the
// conversion's cores: libheif would convert R,G,B on one thread. The image's profile says so,
// which is also what libheif would have written, so it converts nothing again.
Status FillYcbcr420(const HeifLibrary& lib, const RasterImage& pixels, int helpers, heif_image*& image) {
    const int width = pixels.Width();
    const int height = pixels.Height();
    const bool alpha = pixels.Depth() == 32;
    heif_error error = lib.heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &image);
    if (error.code != heif_error_Ok) return Refused(error, "the picture");
    // Half the width rounded up, so an odd last column still has a chroma sample: 5 pixels give 2
    // + 1 = 3. Written this way no sum can exceed int, as width + 1 could. ConvertToYcbcr420 fills
    // planes of just this size.
    const int chromaWidth = width / 2 + width % 2;
    const int chromaHeight = height / 2 + height % 2;
    error = lib.heif_image_add_plane(image, heif_channel_Y, width, height, 8);
    // Each plane is added only if the one before succeeded, so `error` keeps the first failure for
    // the single test below.
    if (error.code == heif_error_Ok)
        error = lib.heif_image_add_plane(image, heif_channel_Cb, chromaWidth, chromaHeight, 8);
    if (error.code == heif_error_Ok)
        error = lib.heif_image_add_plane(image, heif_channel_Cr, chromaWidth, chromaHeight, 8);
    if (error.code == heif_error_Ok && alpha)
        error = lib.heif_image_add_plane(image, heif_channel_Alpha, width, height, 8);
    if (error.code != heif_error_Ok) return Refused(error, "the picture's samples");
    Ycbcr420Planes planes;
    // Reused for each plane and copied out at once, since the planes may have different row
    // lengths.
    int stride = 0;
    planes.y = lib.heif_image_get_plane(image, heif_channel_Y, &stride);
    planes.yStride = stride;
    planes.cb = lib.heif_image_get_plane(image, heif_channel_Cb, &stride);
    planes.cbStride = stride;
    planes.cr = lib.heif_image_get_plane(image, heif_channel_Cr, &stride);
    planes.crStride = stride;
    if (alpha) {
        planes.alpha = lib.heif_image_get_plane(image, heif_channel_Alpha, &stride);
        planes.alphaStride = stride;
    }
    // The conversion writes through these pointers without testing them, apart from alpha, where
    // null means that no alpha is wanted.
    if (planes.y == nullptr || planes.cb == nullptr || planes.cr == nullptr ||
        (alpha && planes.alpha == nullptr))
        return Refused(error, "the picture's samples");
    if (Status converted = ConvertToYcbcr420(pixels, planes, helpers); !converted.IsOk()) return converted;

    NclxHolder nclx{lib, lib.heif_nclx_color_profile_alloc()};
    if (nclx.object == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for libheif");
    // Only the matrix and range are stated here. Primaries and transfer are left open, as the
    // conversion knows nothing about them; an ICC profile, if there is one, is set in Encode.
    nclx.object->color_primaries = heif_color_primaries_unspecified;
    nclx.object->transfer_characteristics = heif_transfer_characteristic_unspecified;
    // Matrix and range describe the weights used in codecs/heif/ycbcr_planes.cpp. If either side
    // changes alone, decoders undo a different conversion and the colours shift.
    nclx.object->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx.object->full_range_flag = 1;
    error = lib.heif_image_set_nclx_color_profile(image, nclx.object);
    if (error.code != heif_error_Ok) return Refused(error, "the colour matrix");
    return Status::Ok();
}

}  // namespace

HeifWriter::HeifWriter(Codec codec, const HeifSettings& settings)
    : WholePictureWriter(codec == Codec::Av1 ? "AVIF" : "HEIC"), codec_(codec), settings_(settings) {}

Status HeifWriter::Refusal(const RasterImage& /*pixels*/) const {
    // Tested first because effort later serves as an index into kX265Presets and as the subtrahend
    // of aom's speed.
    if (settings_.quality < 0 || settings_.quality > 100 || settings_.effort < 0 ||
        settings_.effort > kHighestEffort)
        return Status::Make(StatusCode::Unsupported, std::string(codec_ == Codec::Av1 ? "AVIF" : "HEIC") +
                                                         " quality must be 0..100, effort 0..9");
    if (settings_.lossless && codec_ == Codec::Hevc)
        return Status::Make(
            StatusCode::Unsupported,
            "cannot write the target: libheif's HEVC encoder does not keep every pixel exactly");
    // A missing library or encoder is known before the target exists.
    const HeifLibrary* lib = nullptr;
    if (Status found = LibraryFor(codec_, lib); !found.IsOk()) return found;
    ContextHolder context{*lib, lib->heif_context_alloc()};
    if (context.object == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for libheif");
    // Found only to learn whether there is one. The holders release encoder and context on return,
    // and Encode gets its own.
    EncoderHolder encoder{*lib};
    return FindEncoder(*lib, context.object, codec_, encoder.object);
}

Status HeifWriter::Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink /*progress*/,
                          std::FILE* out) {
    const HeifLibrary* found = nullptr;
    if (Status loaded = LibraryFor(codec_, found); !loaded.IsOk()) return loaded;
    const HeifLibrary& lib = *found;
    ContextHolder context{lib, lib.heif_context_alloc()};
    if (context.object == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for libheif");
    EncoderHolder encoder{lib};
    if (Status has = FindEncoder(lib, context.object, codec_, encoder.object); !has.IsOk()) return has;

    const bool alpha = pixels.Depth() == 32;
    // The conversion's cores: the planes' rows first, then aom's own threads or x265's thread pool.
    const HelperThreads helpers(CoreBudget() - 1);
    // The calling thread works too: with 3 helpers granted, the rows are converted on up to 4
    // threads and the encoder is asked for 4.
    const int threads = helpers.Granted() + 1;
    ImageHolder image{lib};
    if (Status filled = settings_.lossless ? FillRgb(lib, pixels, image.object)
                                           : FillYcbcr420(lib, pixels, helpers.Granted(), image.object);
        !filled.IsOk())
        return filled;
    // Starts as Ok and is then reused by each step, which tests it before the next one overwrites
    // it.
    heif_error error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    // "prof" is the colr box type for an unrestricted ICC profile. An empty profile is not passed
    // on, so the file gets no empty box.
    if (metadata != nullptr && !metadata->icc.empty()) {
        error = lib.heif_image_set_raw_color_profile(image.object, "prof", metadata->icc.data(),
                                                     metadata->icc.size());
        if (error.code != heif_error_Ok) return Refused(error, "the ICC profile");
    }

    // Only AV1 gets here with lossless set, as Refusal turns it down for HEVC.
    if (settings_.lossless) {
        error = lib.heif_encoder_set_lossless(encoder.object, 1);
        // Without 4:4:4 the encoder would store the colour channels at reduced resolution, and
        // pixels would be lost however exactly the rest is coded.
        if (error.code == heif_error_Ok)
            error = lib.heif_encoder_set_parameter_string(encoder.object, "chroma", "444");
        if (error.code != heif_error_Ok) return Refused(error, "lossless coding");
    } else {
        error = lib.heif_encoder_set_lossy_quality(encoder.object, settings_.quality);
        if (error.code != heif_error_Ok) return Refused(error, "the quality");
    }
    // The two scales run in opposite directions. Effort 3 becomes aom's speed 9 - 3 = 6, while
    // effort 0 picks x265's "ultrafast" by index. A refusal here is an error, since the user chose
    // this setting.
    error = codec_ == Codec::Av1 ? lib.heif_encoder_set_parameter_integer(encoder.object, "speed",
                                                                          kHighestEffort - settings_.effort)
                                 : lib.heif_encoder_set_parameter_string(encoder.object, "preset",
                                                                         kX265Presets[settings_.effort]);
    if (error.code != heif_error_Ok) return Refused(error, "the effort");
    // A refusal of the threads costs speed only.
    if (codec_ == Codec::Av1)
        lib.heif_encoder_set_parameter_integer(encoder.object, "threads", std::min(threads, 16));
    else
        lib.heif_encoder_set_parameter_string(encoder.object, "x265:pools", std::to_string(threads).c_str());

    // Allocated by libheif, which also fills in the defaults and the struct's version; the fields
    // not touched below keep those defaults.
    OptionsHolder options{lib, lib.heif_encoding_options_alloc()};
    if (options.object == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for libheif");
    options.object->save_alpha_channel = alpha ? 1 : 0;
    NclxHolder nclx{lib};
    if (settings_.lossless) {
        // The samples coded as R,G,B themselves (identity matrix, full range): no colour conversion
        // to round.
        nclx.object = lib.heif_nclx_color_profile_alloc();
        if (nclx.object == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for libheif");
        // The identity matrix, under which the three coded planes are G, B and R themselves.
        nclx.object->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        nclx.object->full_range_flag = 1;
        // libheif 1.15 converts by the image's own profile; the output profile alone leaves the
        // default matrix.
        error = lib.heif_image_set_nclx_color_profile(image.object, nclx.object);
        if (error.code != heif_error_Ok) return Refused(error, "lossless coding");
        // Decoders read the matrix from the colr box, so it goes beside a profile.
        options.object->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    }
    // A picture without metadata counts as upright. Values outside 1..8 have no meaning in EXIF,
    // so they are passed over and the picture is written with no turn.
    const int orientation = metadata != nullptr ? metadata->orientation : 1;
    if (orientation >= 1 && orientation <= 8) {
        // image_orientation came with version 5 of the options struct; an older libheif allocates
        // a shorter one, and setting the field would write past its end. An upright picture needs
        // no field, so it can still be written there.
        if (options.object->version < 5 && orientation != 1)
            return Status::Make(StatusCode::Unsupported,
                                "cannot write the target: this libheif cannot store an orientation");
        // heif_orientation uses the EXIF numbers 1..8, so the cast needs no table.
        if (options.object->version >= 5)
            options.object->image_orientation = static_cast<heif_orientation>(orientation);
    }
    HandleHolder handle{lib};
    // Codes the picture into the context in memory and returns the handle the EXIF block is
    // attached to. Nothing has gone to `out` yet.
    error = lib.heif_context_encode_image(context.object, image.object, encoder.object, options.object,
                                          &handle.object);
    if (error.code != heif_error_Ok) return Refused(error, std::string("to code the picture"));
    if (metadata != nullptr && !metadata->exif.empty()) {
        // The transform properties turn the picture; an entry still saying otherwise would turn it
        // twice in viewers that follow both.
        std::vector<uint8_t> exif = metadata->exif;
        WriteExifOrientation(exif, 1);
        // libheif takes the length as an int, so a larger block is refused before the cast below
        // could change its value.
        if (exif.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            return Status::Make(StatusCode::TooLarge, "cannot write the target: the EXIF block is too large");
        error = lib.heif_context_add_exif_metadata(context.object, handle.object, exif.data(),
                                                   static_cast<int>(exif.size()));
        if (error.code != heif_error_Ok) return Refused(error, "the EXIF block");
    }
    heif_writer writer{1, WriteToFile};
    // Cleared so that a value found after a failure was set during the write and is not left over
    // from an earlier call.
    errno = 0;
    error = lib.heif_context_write(context.object, &writer, out);
    if (error.code != heif_error_Ok) {
        // With errno set, the system's reason, such as a full disk, says more than libheif's
        // message. Without it the failure is libheif's own.
        if (errno != 0) return Status::FromErrno(errno, "cannot write the target");
        return Refused(error, "to write the file");
    }
    return Status::Ok();
}

}  // namespace velmora
