#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_control.h"
#include "convert/conversion_request.h"

namespace velmora::cli {

// "-" as a SOURCE or as -o TARGET: standard input or output.
constexpr std::string_view kStandardStream = "-";

// One conversion as the command line asks for it; defaults are those of the window.
struct ConvertOptions {
    std::string source;
    std::string target;  // SOURCE plus the format's extension when not given
    // The target format (request.kind, a row of the writer table) and every setting as the
    // library takes them; its source and target are this conversion's when it runs.
    ConversionRequest request;
    // When set, the conversion is not run: another SOURCE earlier in the list has the same target,
    // and two writers racing for one name would leave either picture under it.
    std::string sameTargetAs;
    // Found under -r and written below -d at the source's place in its tree: the target's folder
    // is made when the conversion starts.
    bool makeTargetFolder = false;
};

// How targets are named and what happens to the files already there.
struct TargetRules {
    std::optional<std::string> target;  // -o
    std::string outputDir;              // -d: every target goes there
    bool replaceExtension = false;      // photo.bmp -> photo.jpg instead of photo.bmp.jpg
    bool noClobber = false;             // -n, --overwrite never: an existing target is skipped
    bool onlyOlder = false;             // --overwrite older: only a target older than its source
    bool keepMtime = false;             // --keep-mtime: the target gets the source's modification time
    bool force = false;                 // a target may replace its own source
};

// -r: folder SOURCEs are walked for pictures, their tree kept below -d.
struct FolderRules {
    bool recursive = false;    // -r, --recursive
    bool followLinks = false;  // -L, --follow-symlinks: links to folders are walked too
};

struct ParsedCommandLine {
    enum class Kind { Convert, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    // One per SOURCE, in the order given, each with its own target and the shared settings. With
    // --files-from the names read from the list are added by PlanConversions.
    std::vector<ConvertOptions> conversions;
    ConvertOptions settings;  // the shared settings, with the format
    TargetRules rules;
    FolderRules folderRules;
    // Under -r, the SOURCEs that are folders; main walks them and plans what they hold.
    std::vector<std::string> folders;
    std::optional<std::string> filesFrom;  // --files-from LIST ("-": standard input)
    bool nulSeparated = false;             // -0: the list's names end with NUL, not newline
    int jobs = 0;          // parallel conversions asked for with -j; 0 when not given (one per core)
    bool quiet = false;    // no progress and no summary; failures are still reported
    bool verbose = false;  // one line per file converted
    BatchControl control;  // --journal, --resume, --report
    std::string error;     // for UsageError: what was wrong, in words
};

// Parses the arguments after the program name. Never exits or prints; looks at the file system
// only to tell whether -o names an existing folder and, under -r, which SOURCEs are folders.
ParsedCommandLine ParseCommandLine(std::span<const char* const> arguments);

// Appends one conversion per source with its target, following the parsed rules; the sources of
// the command line are planned by ParseCommandLine itself. `subfolders`, when given, has one entry
// per source: the folder below -d its target goes to (a picture found under -r keeps its place in
// the tree). Returns the usage error, or empty.
std::string PlanConversions(ParsedCommandLine& parsed, std::vector<std::string> sources,
                            const std::vector<std::string>& subfolders = {});

// The extension targets of `format` are named with: "jpg", "bmp", "tif" or "png".
std::string_view FormatName(TargetKind format);
// Any extension of a row of the writer table (jpg, jpeg, jpe, bmp, tif, tiff, png), in any case.
std::optional<TargetKind> ParseFormat(std::string_view name);
// The format a file name's extension says (photo.JPEG: jpg), if it names a target format.
std::optional<TargetKind> FormatOfName(std::string_view path);
// A --background COLOUR: #rrggbb, #rgb, rrggbb, or one of the names of kColourNames, in any
// case. nullopt for anything else.
std::optional<std::array<uint8_t, 3>> ParseColour(std::string_view text);
// The colour names --background takes, as CSS defines them.
extern const std::array<std::string_view, 8> kColourNames;
// The target the window would choose: the source's full name plus "." and the format's name.
std::string DefaultTarget(std::string_view source, TargetKind format);
// The target a SOURCE gets under the rules (never for standard input, which has no name); with -d
// it goes into `subfolder` below DIR.
std::string TargetFor(std::string_view source, TargetKind format, const TargetRules& rules,
                      std::string_view subfolder = {});

extern const char* const kUsageLine;
extern const char* const kHelpText;

}  // namespace velmora::cli
