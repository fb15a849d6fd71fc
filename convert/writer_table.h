#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "codecs/image_writer.h"

namespace velmora {

struct ConversionRequest;
enum class TargetKind;

// What a target can hold beside its pixels. The resolution goes into every target.
struct MetadataRoom {
    bool icc = false;
    // Larger profiles are left out with a warning giving `iccTooLarge`; 0: any size.
    size_t iccMaxBytes = 0;
    std::string_view iccTooLarge;
    // The EXIF block (TIF rebuilds it as directories of its own).
    bool exif = false;
    size_t exifMaxBytes = 0;
    std::string_view exifTooLarge;
    // The orientation travels as the block's tag and viewers turn the picture by it; elsewhere the
    // pixels are turned instead.
    bool orientationTag = false;
    // The format turns the picture by a property of its own (HEIF's irot and imir), set from the
    // orientation; the pixels stay as stored and the EXIF block's entry says upright.
    bool orientationProperty = false;
};

// How a writer setting is given on the command line.
enum class SettingKind {
    Flag,    // the option alone sets `flagValue`
    Number,  // a whole number
    Choice,  // one of `choices`' words, in any case
};

struct SettingChoice {
    std::string_view word;
    int value;
    // Named in messages and completions; false for a synonym ("zip" for deflate).
    bool listed = true;
};

// One setting of a target: its option, its range and default, and where it lives in a request.
struct WriterSetting {
    std::string_view option;  // "--quality"
    SettingKind kind;
    int defaultValue;
    // Number: the values the writer takes (a default outside them means the writer's own choice).
    int lowest;
    int highest;
    // Number: whether the command line refuses a value outside the range itself (else the
    // conversion does, as the exported commands do).
    bool refusedOnCommandLine;
    int flagValue;
    std::span<const SettingChoice> choices;
    int (*get)(const ConversionRequest& request);
    void (*set)(ConversionRequest& request, int value);
};

// One row of the table of writers: what a target format is, and how its writer is made.
struct WriterFormat {
    std::string_view name;  // "JPG", as messages name the target
    // The window's name of the target, "JPG格式": the source text its translations
    // (app/translations) are found by.
    std::string_view windowName;
    // File name endings, lower case, without the dot: the first names targets ("photo.bmp.jpg"),
    // each is taken by --to and recognised on -o.
    std::span<const std::string_view> extensions;
    std::string_view mimeType;
    // The depths the writer takes (PixelLayout::depth); the writer's LayoutFor picks one.
    std::span<const int> depths;
    MetadataRoom metadata;
    std::span<const WriterSetting> settings;
    // The reason a request with a setting outside its range is refused.
    std::string_view outOfRange;
    // The writer with the request's settings for this target; null when it cannot be allocated.
    std::unique_ptr<ImageWriter> (*make)(const ConversionRequest& request);
    // The encoder allocates and frees working buffers of many megabytes through malloc, so a
    // program may ask malloc for transparent huge pages before converting to it (on this machine's
    // 24-megapixel bench, page faults were a third of the AVIF, HEIC and JPEG XL runs).
    bool hugeWorkingBuffers = false;
};

// Every target, in the order of the exported command table (TargetKind's order): JPG, BMP, TIF,
// PNG. Front ends read it for --to, the names of targets, the window's radio buttons (the first
// two rows) and list (the rest) and the lists of the desktop entry and completions. A new target
// is one row appended here.
std::span<const WriterFormat> WriterTable();

// The row of `kind`.
const WriterFormat& WriterFormatOf(TargetKind kind);
// The TargetKind of a row of the table.
TargetKind KindOf(const WriterFormat& format);
// The row one of whose extensions is `extension` (no dot, any case), or null.
const WriterFormat* FindWriterFormat(std::string_view extension);

// How many times the progress of writing `request`'s target runs from the first row to the last.
int WritingPasses(const ConversionRequest& request);

// Whether every setting of the request's target lies in its range.
bool SettingsInRange(const WriterFormat& format, const ConversionRequest& request);

}  // namespace velmora
