#pragma once

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include "base/status.h"

namespace velmora {

// libheif is opened when the first HEIF or AVIF picture is read or written, not linked: mapping it
// and the codec libraries it pulls in (x265, de265, dav1d, aom) and setting up its plugins cost as
// much CPU as the whole rest of a start, on every run, for pictures most runs never see.

// Every libheif function the HEIF reader and the AVIF and HEIC writer call, listed once: the
// table's members and the names looked up are both made from this list, so neither can miss one
// the other has.
#define VELMORA_HEIF_FUNCTIONS(X)                       \
    X(heif_context_alloc)                               \
    X(heif_context_free)                                \
    X(heif_context_read_from_reader)                    \
    X(heif_context_get_primary_image_handle)            \
    X(heif_context_set_maximum_image_size_limit)        \
    X(heif_get_decoder_descriptors)                     \
    X(heif_decoder_descriptor_get_id_name)              \
    X(heif_image_handle_release)                        \
    X(heif_image_handle_get_width)                      \
    X(heif_image_handle_get_height)                     \
    X(heif_image_handle_has_alpha_channel)              \
    X(heif_image_handle_get_luma_bits_per_pixel)        \
    X(heif_image_handle_get_color_profile_type)         \
    X(heif_image_handle_get_raw_color_profile_size)     \
    X(heif_image_handle_get_raw_color_profile)          \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_metadata_size)              \
    X(heif_image_handle_get_metadata)                   \
    X(heif_decoding_options_alloc)                      \
    X(heif_decoding_options_free)                       \
    X(heif_decode_image)                                \
    X(heif_image_release)                               \
    X(heif_image_get_plane_readonly)                    \
    X(heif_image_get_width)                             \
    X(heif_image_get_height)                            \
    X(heif_image_is_premultiplied_alpha)                \
    X(heif_image_create)                                \
    X(heif_image_add_plane)                             \
    X(heif_image_get_plane)                             \
    X(heif_context_set_max_decoding_threads)            \
    X(heif_context_get_encoder_for_format)              \
    X(heif_encoder_release)                             \
    X(heif_encoder_set_lossy_quality)                   \
    X(heif_encoder_set_lossless)                        \
    X(heif_encoder_set_parameter_integer)               \
    X(heif_encoder_set_parameter_string)                \
    X(heif_image_set_raw_color_profile)                 \
    X(heif_image_set_nclx_color_profile)                \
    X(heif_nclx_color_profile_alloc)                    \
    X(heif_nclx_color_profile_free)                     \
    X(heif_encoding_options_alloc)                      \
    X(heif_encoding_options_free)                       \
    X(heif_context_encode_image)                        \
    X(heif_context_add_exif_metadata)                   \
    X(heif_context_write)

// libheif's functions by their own names, typed by their declarations in <libheif/heif.h>.
struct HeifLibrary {
#define VELMORA_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    VELMORA_HEIF_FUNCTIONS(VELMORA_HEIF_MEMBER)
#undef VELMORA_HEIF_MEMBER

    // Registers a decoder with one context only (heif_item_decoder.h). Deprecated, so looked up
    // apart from the list: null where a libheif no longer has it, and the reader then decodes
    // with libheif's own choice.
    decltype(&::heif_register_decoder) heif_register_decoder = nullptr;

    // Ok when every function was found. Otherwise Unsupported, saying which library could not be
    // opened or which function it lacks, and every function above is null.
    Status status;
};

// libheif's ABI 1. The reader needs 1.15.1 or later (decoder descriptors, the decoding option
// choosing a decoder); an older libheif.so.1 lacks heif_get_decoder_descriptors and is refused.
inline constexpr const char* kHeifSoname = "libheif.so.1";

// Opens `soname` (the dynamic loader's search, as for a linked library) and finds every function.
// The library is never closed, found or not: its plugins may keep threads and state beyond a read.
// A failure is the status alone: nothing is printed or thrown.
HeifLibrary LoadHeifLibrary(const char* soname);

// The process's libheif (kHeifSoname), opened by the first call from whichever thread; later
// calls return the same table, whether that load succeeded or not.
const HeifLibrary& SharedHeifLibrary();

}  // namespace velmora
