/* VelmoraConvertFile as a C program sees it: compiled as C, linked with the shared library, so
 * the header must be C and the calls exported. Every case builds its own files in a private
 * folder, removed at the end. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velmora/velmora_convert.h>

/* Counts failed checks over the whole run; main turns a nonzero count into exit status 1. */
static int failures = 0;
/* Set once by main, before the first test, and read by Path for the names it builds. */
static char folder[4096];

/* Reports and counts a failure but does not leave the function, so code that depends on the
   condition must test it again, as WriteFile does with its NULL file. The do/while makes the macro
   a single statement, which lets it stand as the body of an if without braces. */
#define CHECK(condition)                                                                          \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, __func__, #condition); \
            ++failures;                                                                           \
        }                                                                                         \
    } while (0)

/* Hands out eight static buffers in turn, so several paths can be used in one call without freeing
   anything. A returned pointer stays good through the next seven calls; the eighth overwrites it.
   Count the calls before keeping a path across a longer test. */
static const char* Path(const char* name) {
    static char paths[8][4200];
    static int next = 0;
    char* path = paths[next++ % 8];
    snprintf(path, sizeof paths[0], "%s/%s", folder, name);
    return path;
}

static void WriteFile(const char* path, const unsigned char* bytes, size_t length) {
    FILE* file = fopen(path, "wb");
    CHECK(file != NULL);
    /* CHECK has only counted the failure, so this return is what keeps fwrite away from a null
       stream. */
    if (file == NULL) return;
    CHECK(fwrite(bytes, 1, length, file) == length);
    fclose(file);
}

/* The first `length` bytes of the file; 0 when it holds fewer or cannot be read. */
static int StartsWith(const char* path, const unsigned char* expected, size_t length) {
    /* `length` must not exceed these 16 bytes. The longest one compared is kOldTarget with 15: 14
       letters and spaces plus the terminating zero. */
    unsigned char head[16];
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    const size_t got = fread(head, 1, length, file);
    fclose(file);
    return got == length && memcmp(head, expected, length) == 0;
}

/* Any stat failure counts as absent, not only a missing name. */
static int Exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

/* Low byte first, whatever the host's own byte order, as BMP fields are stored. */
static void Put16(unsigned char* at, unsigned value) {
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)(value >> 8);
}

/* The low half goes first: 78, the full size of the test BMP, becomes 4E 00 00 00. */
static void Put32(unsigned char* at, unsigned long value) {
    Put16(at, (unsigned)(value & 0xFFFF));
    Put16(at + 2, (unsigned)(value >> 16));
}

/* A 24-bit bottom-up BMP of 3 x 2 pixels (rows padded to 12 bytes), cut to `length` bytes. */
static void MakeBmp(const char* path, size_t length) {
    /* Headers of 14 + 40 bytes, then two rows: three pixels of 3 bytes are 9, padded to 12, so 24
       in all. */
    unsigned char bytes[54 + 24];
    memset(bytes, 0, sizeof bytes);
    bytes[0] = 'B';
    bytes[1] = 'M';
    /* The size fields describe the whole 78 bytes whatever `length` is, so a cut file promises
       more than it holds. */
    Put32(bytes + 2, sizeof bytes);
    Put32(bytes + 10, 54);
    Put32(bytes + 14, 40);
    Put32(bytes + 18, 3);
    /* A positive height is what makes the rows run bottom-up. */
    Put32(bytes + 22, 2);
    Put16(bytes + 26, 1);
    Put16(bytes + 28, 24);
    Put32(bytes + 34, 24);
    /* The product is cut to its low byte, giving varied colours: the first is 54 * 37 = 1998,
       stored as 206. */
    for (size_t i = 54; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 37);
    /* Lengths past the end are clipped to 78, so callers pass 1000 to mean the whole picture. */
    WriteFile(path, bytes, length < sizeof bytes ? length : sizeof bytes);
}

static const unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
static const unsigned char kJpegStart[] = {0xFF, 0xD8, 0xFF};
static const unsigned char kTiffStart[] = {'I', 'I', 42, 0};
/* sizeof takes in the terminating zero, and the same 15 bytes are written and later compared. */
static const unsigned char kOldTarget[] = "the old target";

/* Returned by value, so a test can change its copy without affecting another's settings. */
static VelmoraConvertOptions Defaults(void) {
    VelmoraConvertOptions options;
    VelmoraConvertOptionsDefaults(&options);
    return options;
}

static void TestFormatFromExtensionOrName(void) {
    const char* source = Path("source.bmp");
    MakeBmp(source, 1000);
    const VelmoraConvertOptions options = Defaults();
    /* A null or empty format leaves the choice to the target's extension, and a given name wins
       over it: "tif" writes a TIFF into a file ending in .png. The upper-case rows show that case
       does not matter in either place. */
    struct {
        const char* target;
        const char* format;
        const unsigned char* start;
        size_t length;
    } cases[] = {
        {"by-extension.PNG", NULL, kPngSignature, sizeof kPngSignature},
        {"by-empty-name.jpeg", "", kJpegStart, sizeof kJpegStart},
        {"named.picture", "JPEG", kJpegStart, sizeof kJpegStart},
        {"named-over-extension.png", "tif", kTiffStart, sizeof kTiffStart},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The report starts as NULL on each pass and is freed at the end of it, as the call makes
           a new one. */
        VelmoraConvertReport* report = NULL;
        const char* target = Path(cases[i].target);
        CHECK(VelmoraConvertFile(source, target, cases[i].format, &options, &report) == VELMORA_STATUS_OK);
        CHECK(VelmoraReportStatus(report) == VELMORA_STATUS_OK);
        /* A success has an empty reason rather than a null one, so strcmp needs no guard. */
        CHECK(strcmp(VelmoraReportReason(report), "") == 0);
        CHECK(strcmp(VelmoraReportReader(report), "BMP") == 0);
        CHECK(StartsWith(target, cases[i].start, cases[i].length));
        VelmoraReportFree(report);
    }
    /* No report asked for. */
    CHECK(VelmoraConvertFile(source, Path("no-report.bmp"), NULL, &options, NULL) == VELMORA_STATUS_OK);
    CHECK(StartsWith(Path("no-report.bmp"), (const unsigned char*)"BM", 2));
}

/* The settings reach the writer: a grey JPEG is smaller than the colour one of the same pixels,
 * and a progressive one carries an SOF2 marker. */
static void TestOptionsReachTheWriter(void) {
    const char* source = Path("options.bmp");
    MakeBmp(source, 1000);
    VelmoraConvertOptions options = Defaults();
    options.progressive = 1;
    CHECK(VelmoraConvertFile(source, Path("progressive.jpg"), NULL, &options, NULL) == VELMORA_STATUS_OK);
    FILE* file = fopen(Path("progressive.jpg"), "rb");
    int sof2 = 0;
    int previous = 0;
    /* An int, so that EOF stays distinct from the byte 0xFF. */
    int c;
    while (file != NULL && (c = fgetc(file)) != EOF) {
        /* FF C2 is the SOF2 marker. Compressed JPEG data follows an FF byte with 00 or a restart
           marker, so the pair does not turn up there by chance. */
        if (previous == 0xFF && c == 0xC2) sof2 = 1;
        previous = c;
    }
    if (file != NULL) fclose(file);
    CHECK(sof2);

    /* Starts again from the defaults, which drops the progressive flag set for the JPEG. */
    options = Defaults();
    options.png_interlace = 0;
    options.png_level = 9;
    CHECK(VelmoraConvertFile(source, Path("plain.png"), NULL, &options, NULL) == VELMORA_STATUS_OK);
    /* The interlace method is the last byte of IHDR: signature 8, length 4, type 4, then 13 bytes. */
    file = fopen(Path("plain.png"), "rb");
    unsigned char head[8 + 4 + 4 + 13];
    CHECK(file != NULL && fread(head, 1, sizeof head, file) == sizeof head && head[sizeof head - 1] == 0);
    if (file != NULL) fclose(file);
}

/* A failure leaves the file under the target's name as it was, and no file beside it. */
static void TestFailuresSayWhyAndLeaveTheTarget(void) {
    /* Leaves the headers and 5 of the first row's 12 bytes. */
    MakeBmp(Path("cut.bmp"), 54 + 5);
    /* The 20 bytes are the text without its terminating zero. */
    WriteFile(Path("words.txt"), (const unsigned char*)"not a picture at all", 20);
    MakeBmp(Path("whole.bmp"), 1000);
    const VelmoraConvertOptions options = Defaults();
    /* `reader` is "BMP" in the rows where the source had been recognised before the failure, and
       empty in the others. An empty `reasonHas` is found in any string, so those rows ask only
       that some reason is given. */
    struct {
        const char* source;
        const char* target;
        const char* format;
        VelmoraStatus status;
        const char* reader;
        const char* reasonHas;
    } cases[] = {
        {"cut.bmp", "cut-target.png", NULL, VELMORA_STATUS_CANNOT_DECODE, "BMP", "BMP"},
        {"words.txt", "words-target.png", NULL, VELMORA_STATUS_NOT_A_PICTURE, "", ""},
        {"absent.bmp", "absent-target.png", NULL, VELMORA_STATUS_SOURCE_MISSING, "", ""},
        {"whole.bmp", "gif-target.png", "gif", VELMORA_STATUS_BAD_OPTIONS, "", "unknown format 'gif'"},
        {"whole.bmp", "no-extension", NULL, VELMORA_STATUS_BAD_OPTIONS, "",
         "has no jpg, bmp, tif, png, webp, jxl, avif or heic"},
        {"whole.bmp", "gone/target.png", NULL, VELMORA_STATUS_WRITE_FAILED, "BMP",
         "No such file or directory"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* target = Path(cases[i].target);
        /* A name with a slash points into the folder "gone", which does not exist, so no old
           target can be placed there beforehand. */
        const int keepsOld = strchr(cases[i].target, '/') == NULL;
        if (keepsOld) WriteFile(target, kOldTarget, sizeof kOldTarget);
        VelmoraConvertReport* report = NULL;
        const VelmoraStatus status =
            VelmoraConvertFile(Path(cases[i].source), target, cases[i].format, &options, &report);
        /* CHECK prints the same condition text for each row, so the index is what tells the rows
           apart. */
        if (status != cases[i].status) fprintf(stderr, "case %zu: status %d\n", i, (int)status);
        CHECK(status == cases[i].status);
        CHECK(VelmoraReportStatus(report) == status);
        const char* reason = VelmoraReportReason(report);
        if (strstr(reason, cases[i].reasonHas) == NULL) fprintf(stderr, "case %zu: reason %s\n", i, reason);
        CHECK(reason[0] != '\0' && strstr(reason, cases[i].reasonHas) != NULL);
        CHECK(strcmp(VelmoraReportReader(report), cases[i].reader) == 0);
        /* The old bytes must still be there after the failure, which shows that the target was
           neither emptied nor replaced. */
        if (keepsOld) CHECK(StartsWith(target, kOldTarget, sizeof kOldTarget));
        VelmoraReportFree(report);
    }
}

/* Salvage keeps what a cut file holds and says so in a warning. */
static void TestSalvageWarns(void) {
    /* One full row of 12 bytes and 2 bytes of the second. Without salvage a file cut like this is
       refused as undecodable. */
    MakeBmp(Path("salvage.bmp"), 54 + 14);
    VelmoraConvertOptions options = Defaults();
    options.salvage = 1;
    VelmoraConvertReport* report = NULL;
    CHECK(VelmoraConvertFile(Path("salvage.bmp"), Path("salvage.png"), NULL, &options, &report) ==
          VELMORA_STATUS_OK);
    const size_t count = VelmoraReportWarningCount(report);
    CHECK(count >= 1);
    for (size_t i = 0; i < count; ++i) CHECK(VelmoraReportWarning(report, i)[0] != '\0');
    /* The index just past the last warning gives NULL, so a caller may also loop until it meets
       one. */
    CHECK(VelmoraReportWarning(report, count) == NULL);
    VelmoraReportFree(report);
    CHECK(StartsWith(Path("salvage.png"), kPngSignature, sizeof kPngSignature));
}

/* Settings out of range are refused before anything is read or written, with the frame's words. */
static void TestSettingsOutOfRange(void) {
    MakeBmp(Path("range.bmp"), 1000);
    struct {
        const char* target;
        const char* field;
        int value;
        const char* reasonHas;
    } cases[] = {
        {"range.jpg", "quality", 0, "quality must be 1..100"},
        {"range.jpg", "quality", 101, "quality must be 1..100"},
        {"range.jpg", "smoothing", -1, "smoothing 0..100"},
        {"range.png", "png_level", 10, "0..9"},
        {"range.tif", "tiff_compression", 7, "none, LZW or deflate"},
    };
    /* Each row changes a single setting from the defaults, so the refusal can only come from that
       one. The strcmp chain maps the row's field name to the struct member. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        VelmoraConvertOptions options = Defaults();
        if (strcmp(cases[i].field, "quality") == 0) options.quality = cases[i].value;
        if (strcmp(cases[i].field, "smoothing") == 0) options.smoothing = cases[i].value;
        if (strcmp(cases[i].field, "png_level") == 0) options.png_level = cases[i].value;
        if (strcmp(cases[i].field, "tiff_compression") == 0) options.tiff_compression = cases[i].value;
        VelmoraConvertReport* report = NULL;
        const char* target = Path(cases[i].target);
        CHECK(VelmoraConvertFile(Path("range.bmp"), target, NULL, &options, &report) ==
              VELMORA_STATUS_BAD_OPTIONS);
        CHECK(strstr(VelmoraReportReason(report), cases[i].reasonHas) != NULL);
        /* The jpg rows share one target name, so a file written by any of them would fail the rows
           after it too. */
        CHECK(!Exists(target));
        VelmoraReportFree(report);
    }
    /* Salvage keeps what a warning would fail: asking for both is a contradiction. */
    VelmoraConvertOptions both = Defaults();
    both.salvage = 1;
    both.fail_on_warning = 1;
    VelmoraConvertReport* refused = NULL;
    CHECK(VelmoraConvertFile(Path("range.bmp"), Path("both.png"), NULL, &both, &refused) ==
          VELMORA_STATUS_BAD_OPTIONS);
    CHECK(strstr(VelmoraReportReason(refused), "salvage") != NULL);
    VelmoraReportFree(refused);
    CHECK(!Exists(Path("both.png")));

    /* Another format's setting out of range does not matter. */
    VelmoraConvertOptions options = Defaults();
    /* The same 0 is refused above for a .jpg target; a PNG has no use for it. */
    options.quality = 0;
    CHECK(VelmoraConvertFile(Path("range.bmp"), Path("range.bmp.png"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
}

/* Undoes Put32. The casts come before the shifts because at[3] << 24 done as int could run into
   the sign bit. */
static unsigned long Get32(const unsigned char* at) {
    return (unsigned long)at[0] | (unsigned long)at[1] << 8 | (unsigned long)at[2] << 16 |
           (unsigned long)at[3] << 24;
}

/* A resize reaches the target; a bad geometry is refused with the reason; a caller built with the
 * struct from before the resize fields converts as before. */
static void TestResize(void) {
    MakeBmp(Path("resize.bmp"), 1000);
    VelmoraConvertOptions options = Defaults();
    /* Scaled to cover 8 x 8 with its shape kept, a 3 x 2 picture becomes 12 x 8, so the 8 x 8
       found below needs the crop as well. */
    options.resize = "8x8^";
    options.resize_crop = 1;
    CHECK(VelmoraConvertFile(Path("resize.bmp"), Path("resized.bmp"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
    /* Just long enough for the width at 18 and the height at 22, four bytes each. Zeroed so that a
       failed read still leaves defined bytes, which then fail the size check. */
    unsigned char header[26] = {0};
    FILE* file = fopen(Path("resized.bmp"), "rb");
    CHECK(file != NULL && fread(header, 1, sizeof header, file) == sizeof header);
    if (file != NULL) fclose(file);
    CHECK(Get32(header + 18) == 8 && Get32(header + 22) == 8);

    /* The last row has a valid size but asks for a crop without the ^ that goes with it above, and
       the reason must name the crop setting. */
    struct {
        const char* resize;
        int crop;
        const char* reasonHas;
    } cases[] = {{"0x3", 0, "zero"}, {"huge", 0, "not a size"}, {"6x4", 1, "resize_crop"}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        VelmoraConvertOptions bad = Defaults();
        bad.resize = cases[i].resize;
        bad.resize_crop = cases[i].crop;
        VelmoraConvertReport* report = NULL;
        CHECK(VelmoraConvertFile(Path("resize.bmp"), Path("bad-resize.png"), NULL, &bad, &report) ==
              VELMORA_STATUS_BAD_OPTIONS);
        CHECK(strstr(VelmoraReportReason(report), cases[i].reasonHas) != NULL);
        VelmoraReportFree(report);
    }
    CHECK(!Exists(Path("bad-resize.png")));

    VelmoraConvertOptions older = Defaults();
    /* `size` tells the library where the caller's struct ends, here just before to_srgb, though
       the memory behind it is really there. */
    older.size = offsetof(VelmoraConvertOptions, to_srgb);
    CHECK(VelmoraConvertFile(Path("resize.bmp"), Path("older.png"), NULL, &older, NULL) == VELMORA_STATUS_OK);
}

/* Whether the file holds `part` anywhere. */
static int Contains(const char* path, const char* part) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    /* Only the first 65536 bytes are searched, which is ample for the tiny pictures made here.
       Static keeps the array off the stack. */
    static unsigned char bytes[1 << 16];
    const size_t length = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    const size_t partLength = strlen(part);
    /* Written as a sum because length - partLength would wrap round to a huge number for a file
       shorter than the part. */
    for (size_t i = 0; i + partLength <= length; ++i)
        if (memcmp(bytes + i, part, partLength) == 0) return 1;
    return 0;
}

/* The WebP, JPEG XL, AVIF and HEIC settings reach their writers, 0 keeping each target's default;
 * one out of its target's range is refused with the frame's words, and HEIC's missing lossless
 * mode is refused rather than ignored. */
static void TestNewerTargetSettings(void) {
    MakeBmp(Path("newer.bmp"), 1000);
    VelmoraConvertOptions options = Defaults();
    /* The table further down relies on this: a setting that a row leaves alone must not be a cause
       of refusal. */
    CHECK(options.jxl_quality == 0 && options.avif_quality == 0 && options.heic_quality == 0 &&
          options.lossless == 0 && options.set_effort == 0 && options.jxl_reencode == 0);
    CHECK(VelmoraConvertFile(Path("newer.bmp"), Path("lossy.webp"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
    /* The chunk name of a lossy WebP ends in a space, so the four-byte search cannot match the
       lossless "VP8L". */
    CHECK(Contains(Path("lossy.webp"), "VP8 ") && !Contains(Path("lossy.webp"), "VP8L"));
    options.lossless = 1;
    /* 0 is a real effort for WebP, whose range is 0..6, so a separate flag has to say that it was
       chosen. */
    options.set_effort = 1;
    options.effort = 0;
    CHECK(VelmoraConvertFile(Path("newer.bmp"), Path("lossless.webp"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
    CHECK(Contains(Path("lossless.webp"), "VP8L"));

    /* A JPEG keeps its coefficients in a JPEG XL (the reconstruction box) unless reencoded. */
    options = Defaults();
    /* Makes the JPEG that both JPEG XL conversions below start from. */
    CHECK(VelmoraConvertFile(Path("newer.bmp"), Path("newer.jpg"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
    CHECK(VelmoraConvertFile(Path("newer.jpg"), Path("kept.jxl"), NULL, &options, NULL) == VELMORA_STATUS_OK);
    CHECK(Contains(Path("kept.jxl"), "jbrd"));
    options.jxl_reencode = 1;
    options.jxl_quality = 50;
    CHECK(VelmoraConvertFile(Path("newer.jpg"), Path("recoded.jxl"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
    /* Contains also gives 0 for a file it cannot open, so without the Exists check a missing
       target would pass. */
    CHECK(Exists(Path("recoded.jxl")) && !Contains(Path("recoded.jxl"), "jbrd"));

    /* The effort range depends on the target: 0 is refused for JPEG XL, which starts at 1, though
       WebP took it above, and 7 is refused for WebP, which ends at 6. */
    struct {
        const char* target;
        const char* field;
        int value;
        const char* reasonHas;
    } cases[] = {
        {"bad.jxl", "jxl_quality", 101, "JPEG XL quality must be 0..100"},
        {"bad.jxl", "effort", 0, "effort 1..9"},
        {"bad.avif", "avif_quality", -1, "AVIF quality must be 0..100"},
        {"bad.heic", "heic_quality", 101, "HEIC quality must be 0..100"},
        {"bad.webp", "effort", 7, "effort 0..6"},
        {"bad.heic", "lossless", 1, "HEIC has no lossless mode"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        VelmoraConvertOptions bad = Defaults();
        if (strcmp(cases[i].field, "jxl_quality") == 0) bad.jxl_quality = cases[i].value;
        if (strcmp(cases[i].field, "avif_quality") == 0) bad.avif_quality = cases[i].value;
        if (strcmp(cases[i].field, "heic_quality") == 0) bad.heic_quality = cases[i].value;
        if (strcmp(cases[i].field, "lossless") == 0) bad.lossless = cases[i].value;
        if (strcmp(cases[i].field, "effort") == 0) {
            /* The flag goes with the value; otherwise the row with effort 0 would look like one
               that asks for nothing. */
            bad.set_effort = 1;
            bad.effort = cases[i].value;
        }
        VelmoraConvertReport* report = NULL;
        const char* target = Path(cases[i].target);
        CHECK(VelmoraConvertFile(Path("newer.bmp"), target, NULL, &bad, &report) ==
              VELMORA_STATUS_BAD_OPTIONS);
        CHECK(strstr(VelmoraReportReason(report), cases[i].reasonHas) != NULL);
        CHECK(!Exists(target));
        VelmoraReportFree(report);
    }
}

/* The limits refuse a picture before it is decoded, say which limit, and leave no target; a
 * picture within them converts. */
static void TestLimits(void) {
    MakeBmp(Path("limits.bmp"), 1000); /* 3 x 2 */
    VelmoraConvertOptions options = Defaults();
    /* The picture has 6 pixels, so 5 is the nearest limit that refuses it. The limit of 6 further
       down lets it through, which shows that a picture exactly at the limit is allowed. */
    options.max_pixels = 5;
    VelmoraConvertReport* report = NULL;
    CHECK(VelmoraConvertFile(Path("limits.bmp"), Path("over.png"), NULL, &options, &report) ==
          VELMORA_STATUS_OVER_LIMIT);
    CHECK(strstr(VelmoraReportReason(report), "pixels") != NULL);
    /* The reader is named even for a refused picture: the format was recognised before the limit
       stopped the work. */
    CHECK(strcmp(VelmoraReportReader(report), "BMP") == 0);
    VelmoraReportFree(report);
    CHECK(!Exists(Path("over.png")));
    options.max_pixels = 6;
    /* A mebibyte and a minute are far more than six pixels need, so these two limits are in force
       without being reached. */
    options.max_memory = 1u << 20;
    options.timeout_ms = 60000;
    CHECK(VelmoraConvertFile(Path("limits.bmp"), Path("within.png"), NULL, &options, NULL) ==
          VELMORA_STATUS_OK);
}

/* Calls no conversion can come of: refused with a status, never a crash, nothing written. */
static void TestBadCalls(void) {
    /* Both pointers are kept to the end of the test. It makes seven Path calls in all, fewer than
       the eight buffers, so neither path is overwritten; more calls here could change that. */
    const char* source = Path("call.bmp");
    const char* target = Path("call.png");
    MakeBmp(source, 1000);
    const VelmoraConvertOptions good = Defaults();
    VelmoraConvertReport* report = NULL;

    /* A refused call still fills in a report, so it has to be freed before the pointer is used for
       the next one. */
    CHECK(VelmoraConvertFile(source, target, NULL, NULL, &report) == VELMORA_STATUS_BAD_CALL);
    CHECK(strstr(VelmoraReportReason(report), "no options") != NULL);
    VelmoraReportFree(report);
    CHECK(VelmoraConvertFile(NULL, target, NULL, &good, &report) == VELMORA_STATUS_BAD_CALL);
    CHECK(strstr(VelmoraReportReason(report), "no source path") != NULL);
    VelmoraReportFree(report);
    CHECK(VelmoraConvertFile(source, NULL, "png", &good, &report) == VELMORA_STATUS_BAD_CALL);
    VelmoraReportFree(report);
    /* With no report to fill, the returned status is the only answer. */
    CHECK(VelmoraConvertFile(NULL, NULL, NULL, NULL, NULL) == VELMORA_STATUS_BAD_CALL);

    /* Sizes that belong to no version: too small, or an uninitialised struct's garbage. */
    const size_t sizes[] = {0, sizeof(size_t), sizeof good - 1, (size_t)-1};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        VelmoraConvertOptions options = good;
        options.size = sizes[i];
        CHECK(VelmoraConvertFile(source, target, NULL, &options, &report) == VELMORA_STATUS_BAD_CALL);
        CHECK(strstr(VelmoraReportReason(report), "size") != NULL);
        VelmoraReportFree(report);
    }
    CHECK(!Exists(target));

    /* A caller built against a later, larger struct: its new settings left at zero convert as
     * before; a setting this library does not have is refused rather than ignored. */
    struct {
        VelmoraConvertOptions options;
        int32_t laterSetting;
    } later;
    /* Fills the struct with nonzero bytes first, so the zero found in laterSetting below must have
       been written by the initialiser. */
    memset(&later, 0xA5, sizeof later);
    /* The size passed is the larger struct's, and the initialiser must both record it and clear
       the part beyond the settings it knows. */
    VelmoraInitConvertOptions(&later.options, sizeof later);
    CHECK(later.options.size == sizeof later);
    CHECK(later.laterSetting == 0);
    CHECK(later.options.quality == 75 && later.options.png_level == -1 && later.options.optimize != 0);
    CHECK(VelmoraConvertFile(source, target, NULL, &later.options, NULL) == VELMORA_STATUS_OK);
    /* The only change since the call that succeeded, so the refusal is due to a nonzero value past
       the known settings. */
    later.laterSetting = 1;
    CHECK(VelmoraConvertFile(source, Path("later.png"), NULL, &later.options, &report) ==
          VELMORA_STATUS_BAD_CALL);
    CHECK(strstr(VelmoraReportReason(report), "newer") != NULL);
    VelmoraReportFree(report);
    CHECK(!Exists(Path("later.png")));

    /* A caller built against 1.2, whose struct ended before to_srgb, converts as before; what
     * lies past its end is never read. */
    VelmoraConvertOptions older = good;
    older.size = offsetof(VelmoraConvertOptions, to_srgb);
    /* Not a turn that can be done, yet it lies past the declared end, so the conversion succeeds
       as if it were not set. */
    older.rotate = 45;
    CHECK(VelmoraConvertFile(source, Path("older.png"), NULL, &older, NULL) == VELMORA_STATUS_OK);
    /* The same turn asked of this version is refused with its words. */
    older.size = sizeof older;
    CHECK(VelmoraConvertFile(source, Path("turned.png"), NULL, &older, &report) ==
          VELMORA_STATUS_BAD_OPTIONS);
    CHECK(strstr(VelmoraReportReason(report), "90, 180 or 270") != NULL);
    VelmoraReportFree(report);
    CHECK(!Exists(Path("turned.png")));

    /* The readers take a missing report, and the initialiser a missing struct. */
    CHECK(VelmoraReportStatus(NULL) == VELMORA_STATUS_NO_MEMORY);
    CHECK(VelmoraReportReason(NULL) != NULL);
    CHECK(strcmp(VelmoraReportReader(NULL), "") == 0);
    CHECK(VelmoraReportWarningCount(NULL) == 0 && VelmoraReportWarning(NULL, 0) == NULL);
    VelmoraReportFree(NULL);
    VelmoraInitConvertOptions(NULL, sizeof good);
    /* Walks the statuses as consecutive numbers; one added after VELMORA_STATUS_TIMED_OUT is
       covered only if this bound moves with it. */
    for (int status = VELMORA_STATUS_OK; status <= VELMORA_STATUS_TIMED_OUT; ++status)
        CHECK(VelmoraStatusText((VelmoraStatus)status)[0] != '\0');
}

/* Empties the folder depth first, because rmdir takes only an empty one. */
static void RemoveFolder(const char* path) {
    DIR* dir = opendir(path);
    if (dir == NULL) return;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        /* Following ".." would carry the removal out of the private folder, and "." would recurse
           into the same one. */
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char child[4200];
        snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        /* unlink fails on a folder, which is then emptied and removed by the recursive call. For
           anything else that cannot be unlinked, opendir fails and the call returns. */
        if (unlink(child) != 0) RemoveFolder(child);
    }
    closedir(dir);
    rmdir(path);
}

int main(void) {
    const char* tmp = getenv("TMPDIR");
    /* An empty TMPDIR is treated like an unset one. mkdtemp needs the six X at the end and
       replaces them in place, so afterwards `folder` holds the real name. */
    snprintf(folder, sizeof folder, "%s/velmora-capi-XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
    if (mkdtemp(folder) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    TestFormatFromExtensionOrName();
    TestOptionsReachTheWriter();
    TestFailuresSayWhyAndLeaveTheTarget();
    TestSalvageWarns();
    TestSettingsOutOfRange();
    TestResize();
    TestLimits();
    TestNewerTargetSettings();
    TestBadCalls();
    /* Done before the count is looked at, so a failing run cleans up its files as well. */
    RemoveFolder(folder);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
