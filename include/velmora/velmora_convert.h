/* Velmora image conversion library: one call that converts a picture file, with every setting of
 * velmora-convert and a report saying why a conversion failed.
 *
 *     VelmoraConvertOptions options;
 *     VelmoraConvertOptionsDefaults(&options);
 *     options.quality = 90;
 *     VelmoraConvertReport* report = NULL;
 *     VelmoraStatus status = VelmoraConvertFile("photo.heic", "photo.jpg", NULL, &options, &report);
 *     if (status != VELMORA_STATUS_OK)
 *         fprintf(stderr, "%s: %s\n", VelmoraStatusText(status), VelmoraReportReason(report));
 *     VelmoraReportFree(report);
 *
 * Every function here is safe to call from several threads at once, for different targets, and
 * none throws, prints or exits. */
#ifndef VELMORA_VELMORA_CONVERT_H
#define VELMORA_VELMORA_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include "velmora/velmora.h"

#ifdef __cplusplus
#define VELMORA_NOEXCEPT noexcept
extern "C" {
#else
#define VELMORA_NOEXCEPT
#endif

/* What a conversion came to. The values are fixed; later versions may add codes after the last. */
typedef enum VelmoraStatus {
    VELMORA_STATUS_OK = 0,             /* the target was written completely */
    VELMORA_STATUS_SOURCE_MISSING = 1, /* the source path names nothing */
    /* No reader takes the source: not a picture format this library reads, or the source could
     * not be read at all (a folder, no permission). */
    VELMORA_STATUS_NOT_A_PICTURE = 2,
    /* The reader of the source's format refused it or failed decoding it: damaged, cut short, or
     * a variant it does not decode. VelmoraReportReader names the format. */
    VELMORA_STATUS_CANNOT_DECODE = 3,
    /* The target was not written; a file already under its name is untouched and nothing is left
     * beside it. */
    VELMORA_STATUS_WRITE_FAILED = 4,
    /* A setting out of its range, a format name this library does not write, or no format named
     * and none in the target's extension. Nothing was read or written. */
    VELMORA_STATUS_BAD_OPTIONS = 5,
    /* A NULL path or options, or options whose size field is not that of any version of
     * VelmoraConvertOptions this library knows: smaller than the first, or larger with settings
     * set that this library does not have. Nothing was read or written. */
    VELMORA_STATUS_BAD_CALL = 6,
    VELMORA_STATUS_NO_MEMORY = 7, /* an allocation failed; nothing is left behind */
    /* A limit of the options refused the picture (max_pixels, max_memory, fail_on_warning): no
     * target was written. The reason says which limit and by how much. */
    VELMORA_STATUS_OVER_LIMIT = 8,
    VELMORA_STATUS_TIMED_OUT = 9 /* the conversion ran past timeout_ms; no target was written */
} VelmoraStatus;

/* TIFF compression (tiff_compression). */
enum { VELMORA_TIFF_NONE = 0, VELMORA_TIFF_LZW = 1, VELMORA_TIFF_DEFLATE = 2 };

/* Every setting of one conversion. Fill it with VelmoraConvertOptionsDefaults, then change what
 * you need: `size` tells the library which version of the struct the caller was built with, so
 * programs built against this header keep working with later libraries, which only add fields
 * at the end, each meaning "as before" when zero. Settings of another format than the target's
 * are ignored. */
typedef struct VelmoraConvertOptions {
    size_t size; /* sizeof(VelmoraConvertOptions) as the caller compiled it */

    /* JPG (quality also WebP's) */
    int32_t quality;     /* 1..100; default 75 */
    int32_t smoothing;   /* 0..100; default 0 */
    int32_t grey;        /* nonzero: one grey channel; default 0 */
    int32_t optimize;    /* nonzero: optimised Huffman tables; default 1 */
    int32_t progressive; /* nonzero: progressive coding; default 0 */

    /* TIF */
    int32_t tiff_eight_bit;   /* nonzero: 8-bit grey; default 0 */
    int32_t tiff_compression; /* VELMORA_TIFF_NONE, _LZW or _DEFLATE; default none */

    /* PNG */
    int32_t png_interlace; /* nonzero: Adam7 interlacing; default 1 */
    int32_t png_level;     /* zlib's level 0..9, or -1 for the writer's own; default -1 */

    /* Every target */
    int32_t strip_metadata; /* nonzero: pixels only, no profile, EXIF or resolution; default 0 */
    int32_t auto_orient;    /* nonzero: pixels turned upright by the EXIF orientation; default 0 */
    /* Nonzero: transparent pixels are blended onto background (R, G, B); zero, the alpha is
     * dropped and the colour stored under it kept. Default 0, background white. */
    int32_t flatten;
    uint8_t background[3];
    /* Nonzero: keep the rows decoded before damaged or missing data, with a warning, instead of
     * failing. Default 0. */
    int32_t salvage;

    /* Limits of one conversion; 0 sets none (the default). */
    uint64_t max_pixels; /* a source of more pixels (width times height) is refused before decoding */
    uint64_t max_memory; /* bytes the conversion's pixel stores may take, checked before decoding */
    uint32_t timeout_ms; /* the conversion stops after this long, leaving no target */
    /* Nonzero: any warning (a repaired or dropped part) fails the conversion before its target is
     * written; excludes salvage. */
    int32_t fail_on_warning;

    /* Added after 1.2: a caller built against 1.2's header passes the struct without them, which
     * reads as all 0. */
    /* Nonzero: a source with an ICC profile has its colours converted to sRGB, and the target
     * carries the sRGB profile (none with strip_metadata); a source without one is taken as sRGB.
     * Default 0. */
    int32_t to_srgb;
    /* The picture turned clockwise once upright (auto_orient, which a turn implies): 0, 90, 180
     * or 270 degrees; then mirrored left to right (flip_horizontal) and/or top to bottom
     * (flip_vertical) when nonzero. A JPEG to a JPG with no other change turns without decoding.
     * Default 0. */
    int32_t rotate;
    int32_t flip_horizontal;
    int32_t flip_vertical;
    /* The size to write the picture at, applied to it as seen upright, as
     * velmora-convert's --resize takes it: "W", "xH", "WxH" (inside), "WxH^" (covering), "N%",
     * each with an optional '>' to never enlarge. NULL or "": its own size (the default). A
     * geometry that does not parse is VELMORA_STATUS_BAD_OPTIONS with the reason. */
    const char* resize;
    /* Nonzero with a "WxH^" resize: the overflow is cut from the centre, giving exactly WxH. */
    int32_t resize_crop;

    /* The settings of the WebP, JPEG XL, AVIF and HEIC targets, each 0 for the target's own
     * default. */
    /* The quality of a lossy JPEG XL, AVIF or HEIC target, 1..100 on the scale of velmora-convert's
     * --quality; 0 keeps the target's default (JPEG XL 90, cjxl's distance 1.0; AVIF 70; HEIC 50).
     * WebP takes `quality` above. */
    int32_t jxl_quality;
    int32_t avif_quality;
    int32_t heic_quality;
    /* Nonzero: a WebP, JPEG XL or AVIF target keeps every pixel exactly (a HEIC target is refused
     * with VELMORA_STATUS_BAD_OPTIONS: libheif's HEVC encoder keeps no picture exactly). A JPEG
     * source to JPEG XL keeps its coefficients whether or not. Default 0. */
    int32_t lossless;
    /* How hard the encoder tries, slower for a smaller file, used when set_effort is nonzero: WebP's
     * method 0..6, JPEG XL's effort 1..9, AVIF and HEIC 0..9 (aom's speed 9 - effort, x265's preset
     * ultrafast .. placebo). With set_effort 0, the target's default (WebP 4, JPEG XL 7, AVIF 3,
     * HEIC 0). */
    int32_t effort;
    int32_t set_effort;
    /* Nonzero: a JPEG source to a JPEG XL target is decoded and its pixels coded, instead of its
     * coefficients kept without loss. Default 0. */
    int32_t jxl_reencode;
} VelmoraConvertOptions;

/* Fills the first `size` bytes of *options with the defaults (what ConvertToJpg, ConvertToBmp,
 * ConvertToTif and ConvertToPng write, and velmora-convert without options) and sets its size
 * field. Does nothing when options is NULL or size is too small to hold the size field. */
VELMORA_API void VelmoraInitConvertOptions(VelmoraConvertOptions* options, size_t size) VELMORA_NOEXCEPT;

static inline void VelmoraConvertOptionsDefaults(VelmoraConvertOptions* options) {
    VelmoraInitConvertOptions(options, sizeof *options);
}

/* What happened, made by VelmoraConvertFile and released with VelmoraReportFree. */
typedef struct VelmoraConvertReport VelmoraConvertReport;

/* Converts the picture at `source` into `target` (both paths in the file system's encoding).
 *
 * `format` names the target's format: "jpg" (also "jpeg", "jpe"), "bmp", "tif" ("tiff"), "png",
 * "webp", "jxl", "avif" or "heic" ("heif"), in any case; NULL or "" takes it from the target's
 * extension (photo.JPEG: jpg). The source's format is found from its bytes, whatever its name.
 * JPEG XL, AVIF and HEIC take their own settings from the options; AVIF and HEIC need libheif
 * with its AV1 or HEVC encoder at run time, or fail with VELMORA_STATUS_WRITE_FAILED and a reason.
 *
 * The target appears only when it was written completely; on any failure a file already there
 * keeps its bytes, and no temporary file is left.
 *
 * `report`, when not NULL, receives a report to read with the functions below and release with
 * VelmoraReportFree (NULL only when even the report could not be allocated). */
VELMORA_API VelmoraStatus VelmoraConvertFile(const char* source, const char* target, const char* format,
                                             const VelmoraConvertOptions* options,
                                             VelmoraConvertReport** report) VELMORA_NOEXCEPT;

/* The status of the conversion (VELMORA_STATUS_NO_MEMORY for a NULL report). */
VELMORA_API VelmoraStatus VelmoraReportStatus(const VelmoraConvertReport* report) VELMORA_NOEXCEPT;
/* Why it failed, in the words velmora-convert prints ("JPEG file ends after 48 of 128 rows",
 * "cannot open the target's folder: No such file or directory"); "" after success. Never NULL;
 * valid until the report is released. */
VELMORA_API const char* VelmoraReportReason(const VelmoraConvertReport* report) VELMORA_NOEXCEPT;
/* The reader that took the source ("JPEG", "PNG", "HEIF"), "" when none did. Never NULL. */
VELMORA_API const char* VelmoraReportReader(const VelmoraConvertReport* report) VELMORA_NOEXCEPT;
/* Things dropped or repaired on the way, also after success: a count, and each by its index
 * (NULL past the end). */
VELMORA_API size_t VelmoraReportWarningCount(const VelmoraConvertReport* report) VELMORA_NOEXCEPT;
VELMORA_API const char* VelmoraReportWarning(const VelmoraConvertReport* report,
                                             size_t index) VELMORA_NOEXCEPT;
/* Releases the report and its texts; NULL is fine. */
VELMORA_API void VelmoraReportFree(VelmoraConvertReport* report) VELMORA_NOEXCEPT;

/* A short sentence for a status ("the source file does not exist"); never NULL. */
VELMORA_API const char* VelmoraStatusText(VelmoraStatus status) VELMORA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
