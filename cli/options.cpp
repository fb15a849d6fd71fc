/*
 * Turns the program's arguments into a plan of conversions and holds the usage and help texts.
 * ParseCommandLine first reads the arguments one by one, then runs the checks that need several
 * options at once, and last hands the sources to PlanConversions, which gives each a copy of the
 * shared settings and a target name. PlanConversions is also called from main for the names of a
 * list and the pictures of a folder, so it adds to the conversions already in the
 * ParsedCommandLine. The target kind and the settings must be final before the first such call,
 * because the copies do not follow later changes. Errors travel as text: a non-empty string, or a
 * ParsedCommandLine of kind UsageError, stops the run before any file is converted.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/word_list.h"
#include "cli/limits.h"
#include "cli/quoted_name.h"
#include "convert/target_names.h"
#include "convert/writer_table.h"

namespace velmora::cli {

// Printed by main above the help and below the message of a usage error. It ends without a newline
// because both places add their own.
const char* const kUsageLine =
    "usage: velmora-convert SOURCE --to jpg|bmp|tif|png|webp|jxl|avif|heic [-o TARGET] [options]\n"
    "       velmora-convert SOURCE -o TARGET.jpg|.bmp|.tif|.png|.webp|.jxl|.avif|.heic [options]\n"
    "       velmora-convert SOURCE... --to jpg|bmp|tif|png|webp|jxl|avif|heic [-d DIR] [-j N] [options]\n"
    "       velmora-convert --files-from LIST [-0] --to jpg|bmp|tif|png|webp|jxl|avif|heic [options]\n"
    "       velmora-convert -r FOLDER... --to jpg|bmp|tif|png|webp|jxl|avif|heic [-d DIR] [options]\n"
    "       velmora-convert --journal FILE --report";

// Main prints this through "%s", so a percent sign in it stands for itself and is not doubled. The
// defaults, ranges and option names here are plain text, not taken from WriterTable(), so a change
// to a writer setting has to be repeated by hand. The text ends with its own newline, as main adds
// none after it.
const char* const kHelpText =
    "Converts pictures (JPEG, BMP, TIFF, PNG, PCX, PhotoCD, GIF, WebP, HEIC or AVIF) into\n"
    "JPEG, BMP, TIFF, PNG, WebP, JPEG XL, AVIF or HEIC.\n"
    "Each SOURCE is written beside itself: photo.bmp becomes photo.bmp.jpg.\n"
    "\n"
    "Targets:\n"
    "  --to FORMAT      target format, in any case:\n"
    "                   jpg (also jpeg, jpe), bmp, tif (also tiff), png, webp, jxl, avif\n"
    "                   or heic (also heif);\n"
    "                   may be left out when -o TARGET ends in one of these\n"
    "  -o, --output TARGET\n"
    "                   file to write, for a single SOURCE only; its extension names the\n"
    "                   format, and --to may not name another. A name without a picture\n"
    "                   extension is written in the --to format as given. '-o -' writes\n"
    "                   the picture to standard output (nothing else goes there). A folder\n"
    "                   (an existing one, or any name ending in '/') works as -d. A FIFO\n"
    "                   or a device (/dev/null) is written into, a symbolic link through\n"
    "                   to its file; neither is ever replaced.\n"
    "  -d, --output-dir DIR\n"
    "                   write every target into DIR (created if missing), named as it would\n"
    "                   be beside its source\n"
    "  --replace-extension\n"
    "                   name each target after its source without the source's extension:\n"
    "                   photo.bmp becomes photo.jpg (so a rerun over * never makes\n"
    "                   photo.jpg.png.png); default: the extension is appended\n"
    "  -n, --no-clobber skip a target that exists already (reported as skipped, not failed)\n"
    "  --overwrite never|always|older\n"
    "                   what to do with a target that exists: never replace it (as -n),\n"
    "                   always (the default), or only when it is older than its source\n"
    "  --keep-mtime     give each target its source's modification time\n"
    "  -f, --force      let a target replace its own source, which is otherwise refused\n"
    "                   Without -n an existing target is replaced, and only once the whole\n"
    "                   conversion succeeded: a failure leaves it as it was.\n"
    "\n"
    "Sources:\n"
    "  SOURCE '-'       read the picture from standard input (needs -o TARGET or -o -)\n"
    "  --files-from LIST\n"
    "                   also convert the files named in LIST, one per line ('-': read the\n"
    "                   names from standard input); empty lines are ignored\n"
    "  -0, --null       the names in LIST end with a NUL byte instead of a newline, as\n"
    "                   find -print0 writes them\n"
    "  -r, --recursive  a SOURCE that is a folder stands for every picture below it (by\n"
    "                   the readers' extensions); with -d the tree below the folder is kept\n"
    "                   below DIR, its folders made as needed. A folder that cannot be read\n"
    "                   is named with the reason and the rest converted (exit status 3).\n"
    "                   Without -r a folder is refused as any file no reader takes\n"
    "  -L, --follow-symlinks\n"
    "                   with -r, also walk links to folders (a link back to a folder that\n"
    "                   holds it is left out, with a warning); links to pictures are always\n"
    "                   converted\n"
    "  --salvage        a damaged or cut source still gives a picture of the rows that\n"
    "                   survive (the rest black or grey), with a warning, instead of failing\n"
    "  --               end of options (for a SOURCE starting with '-')\n"
    "\n"
    "Limits (for each file; a file over one fails with the reason, leaves no target, and the\n"
    "batch goes on):\n"
    "  --max-pixels N   refuse a picture of more than N pixels (width times height) before\n"
    "                   decoding it; K, M, G: thousands, millions, billions\n"
    "  --max-memory BYTES\n"
    "                   refuse a picture whose decoded pixels and the copies its target needs\n"
    "                   would take more than BYTES, before any is made; K, M, G: KiB, MiB, GiB\n"
    "  --max-scans N    refuse a progressive JPEG of more than N scans (default 500, 0: no\n"
    "                   limit) before any is decoded: each scan is a pass over the picture\n"
    "  --timeout SECONDS\n"
    "                   stop a conversion still running after SECONDS (a fraction allowed)\n"
    "  --fail-on none|truncated|warning\n"
    "                   what fails a file: none keeps what survives of a damaged source (as\n"
    "                   --salvage), truncated (the default) fails damaged and cut sources,\n"
    "                   warning also fails a file on any warning\n"
    "\n"
    "Running:\n"
    "  -j, --jobs N     convert up to N files at once (default: one per processor core)\n"
    "  -q, --quiet      no progress line and no summary; failures are still reported\n"
    "  -v, --verbose    one line on stderr for each file converted: source, reader, target,\n"
    "                   size and time\n"
    "  --journal FILE   append one JSON line to FILE for each file as it ends: source, target,\n"
    "                   status, reason, warnings, bytes in and out, milliseconds and a digest\n"
    "                   of the settings (safe with -j and with several processes at once)\n"
    "  --resume         with --journal: skip each source whose last line there says it was\n"
    "                   converted with the same settings and whose target is still there\n"
    "                   with the size recorded; lines cut short by a crash are ignored,\n"
    "                   with a warning\n"
    "  --shard K/N      convert only the K-th of N parts of the sources (K from 0 to N-1),\n"
    "                   chosen by a hash of each source's path below the folder they all\n"
    "                   share: every machine given the same list takes the same part\n"
    "  --report         with --journal and nothing else: print the journal's counts and\n"
    "                   each failure with its reason on stdout\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "Metadata:\n"
    "  --auto-orient    turn the pixels upright by the EXIF orientation (always done for bmp\n"
    "                   and tif; jpg, png, webp and jxl otherwise keep the tag, avif and\n"
    "                   heic their own rotation and mirror properties, which viewers follow)\n"
    "  --rotate 90|180|270\n"
    "                   turn the picture clockwise after --auto-orient (which it implies)\n"
    "  --flip horizontal|vertical\n"
    "                   mirror it left to right or top to bottom, after any --rotate\n"
    "                   A JPEG to --to jpg whose only change is such a turn keeps its coded\n"
    "                   blocks (as jpegtran; --quality does not apply) and every marker; a\n"
    "                   size that is not whole blocks is re-encoded, with a warning, rather\n"
    "                   than cut\n"
    "  --strip          write pixels only: no colour profile, EXIF or resolution\n"
    "  --to-srgb        convert the colours of a source with an ICC profile to sRGB (the\n"
    "                   target carries the sRGB profile, none with --strip); a source\n"
    "                   without one is taken as sRGB and written as it is\n"
    "\n"
    "Size:\n"
    "  --resize GEOMETRY\n"
    "                   write the picture at another size, as seen upright (after its EXIF\n"
    "                   orientation): W or xH (that width or height), WxH (inside WxH), WxH^\n"
    "                   (covering WxH), N% (scaled); the aspect ratio is kept. A '>' after it\n"
    "                   only ever shrinks. Filtered with Lanczos3; a JPEG is decoded reduced\n"
    "                   by its DCT (1/2, 1/4, 1/8) where the size allows\n"
    "  --crop           with --resize WxH^: cut the overflow from the centre, giving exactly WxH\n"
    "  --shrink-only    with --resize: never enlarge (as a '>' after the geometry)\n"
    "\n"
    "Transparency:\n"
    "  --background COLOUR\n"
    "                   blend transparent and translucent pixels onto COLOUR; default: webp,\n"
    "                   jxl, avif and heic keep the alpha, other targets drop it and write\n"
    "                   the colour stored under it as it is.\n"
    "                   COLOUR: #rrggbb, #rgb, rrggbb, or white, black, grey (gray), red,\n"
    "                   green (#008000), blue or yellow\n"
    "\n"
    "JPEG (--to jpg):\n"
    "  --grey           write a grey picture\n"
    "  --quality N      quality 1..100 (default 75)\n"
    "  --no-optimize    standard Huffman tables instead of optimised coding\n"
    "  --smoothing N    smoothing 0..100 (default 0)\n"
    "  --progressive    write a progressive JPEG (default: sequential, baseline)\n"
    "                   A JPEG XL source made from a JPEG without loss gives that JPEG back\n"
    "                   byte for byte when none of these, --strip, --background or a turn by\n"
    "                   --auto-orient is asked.\n"
    "\n"
    "TIFF (--to tif):\n"
    "  --eight-bit      write 8-bit grey instead of 24-bit colour\n"
    "  --tiff-compress none|lzw|deflate\n"
    "                   compress the strips (default none)\n"
    "\n"
    "PNG (--to png):\n"
    "  --png-interlace none|adam7\n"
    "                   row order in the file (default adam7, interlaced)\n"
    "  --png-level N    compression level 0 (stored), 1 (fastest) .. 9 (smallest);\n"
    "                   default 6\n"
    "\n"
    "WebP (--to webp):\n"
    "  --quality N      quality 0..100 (default 75, as cwebp); with --lossless, how hard\n"
    "                   the encoder works for a smaller file\n"
    "  --lossless       keep every pixel exactly (default: lossy)\n"
    "  --effort N       encoder effort 0..6, slower for a smaller file (default 4)\n"
    "\n"
    "JPEG XL (--to jxl):\n"
    "  --quality N      quality 0..100 (default 90, cjxl's distance 1.0)\n"
    "  --lossless       keep every pixel exactly (default: lossy)\n"
    "  --effort N       encoder effort 1..9, slower for a smaller file (default 7)\n"
    "  --reencode       decode a JPEG source and code its pixels (with --quality or\n"
    "                   --lossless); by default its coefficients are kept without loss\n"
    "                   (about a fifth smaller, and djxl gives the JPEG back byte for byte),\n"
    "                   except with --strip, --background or a turn by --auto-orient\n"
    "\n"
    "AVIF (--to avif):\n"
    "  --quality N      quality 0..100 (default 70)\n"
    "  --lossless       keep every pixel exactly (default: lossy)\n"
    "  --effort N       encoder effort 0..9, aom's speed 9-N, slower for a smaller file\n"
    "                   (default 3)\n"
    "\n"
    "HEIC (--to heic):\n"
    "  --quality N      quality 0..100 (default 50)\n"
    "  --effort N       encoder effort 0..9, x265's preset ultrafast .. placebo (default 0)\n"
    "\n"
    "On a terminal a progress line on stderr shows, for a picture that takes a while, one\n"
    "percentage over reading and writing it (every pass of an interlaced PNG included) and,\n"
    "with several files, the files done and an estimate of the time left. With several\n"
    "files a summary line follows on stderr.\n"
    "Messages, progress and the summary always go to stderr, never to stdout.\n"
    "\n"
    "Examples:\n"
    "  velmora-convert photo.jpg -o photo.png\n"
    "  velmora-convert *.bmp --to jpg --replace-extension -d converted\n"
    "  cat scan.tif | velmora-convert - --to png -o - > scan.png\n"
    "  find . -name '*.pcx' -print0 | velmora-convert --files-from - -0 --to png -n\n"
    "  velmora-convert -r photos --to webp -d web\n"
    "\n"
    "Exit status:\n"
    "  0    every target was written completely (or skipped under -n)\n"
    "  1    the library gave an unexpected result\n"
    "  2    usage error (unknown option, missing SOURCE or --to, option for another format,\n"
    "       -o with several files, --to contradicting -o's extension)\n"
    "  3    the source file does not exist, or cannot be opened or read (also standard\n"
    "       input, a LIST, a folder below a -r SOURCE)\n"
    "  4    no reader takes the source, or its reader failed decoding it\n"
    "  5    the target cannot be written (whatever was there is left as it was), or the\n"
    "       --journal cannot (no file is started after that)\n"
    "  6    the library refused the arguments (quality or smoothing out of range)\n"
    "  7    refused: the target is its own source (without --force), or an earlier SOURCE\n"
    "       has the same target\n"
    "  8    a limit stopped the file: --max-pixels, --max-memory, --timeout or\n"
    "       --fail-on warning\n"
    "  9    the temporary folder ($TMPDIR, else /tmp) is full, missing or not writable:\n"
    "       the source may well be fine\n"
    "  130  interrupted by Ctrl-C (143: by SIGTERM) before every file was started; the\n"
    "       conversions under way finish, so no partial file is left\n"
    "With several files the status is that of the first file, in the order given, that\n"
    "failed; the other files are converted all the same. One line on stderr names each\n"
    "file that failed and the reason.\n";

namespace {

// ASCII letters only, whatever the locale. A digit, a space or a byte of a UTF-8 sequence after
// the last dot therefore makes FormatOfName treat the name as one without a picture extension.
bool IsPictureExtensionChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Changes only the bytes A to Z, so the result has the length of the input, does not depend on the
// locale and leaves UTF-8 sequences whole.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The whole text must be one decimal number that fits an int. std::from_chars skips no spaces and
// takes no '+', and a number too large comes back as an error, not as a clipped value. "12x" stops
// at the x, before `end`, and is refused. "-5" is read as -5, so a caller with a lower bound has
// to check it.
std::optional<int> ParseInteger(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Builds a fresh object, so nothing parsed before the error reaches the caller except through the
// message.
ParsedCommandLine Usage(std::string error) {
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::UsageError;
    parsed.error = std::move(error);
    return parsed;
}

// -o names a folder when it ends in '/' or is one already: the targets then go into it, as cp and
// mv treat a folder given as the destination.
bool NamesFolder(std::string_view target) {
    // The slash is tested first, so "out/" counts as a folder even when it does not exist yet;
    // main creates it before the batch starts.
    if (target.ends_with('/')) return true;
    std::error_code error;
    // The overload with an error code answers false for a path that is missing or cannot be
    // examined, where the other one could throw.
    return std::filesystem::is_directory(std::filesystem::path(target), error);
}

// The same file written twice is found by comparing the names made absolute; two spellings of
// one path through links are not, and the second writer then simply wins, as with cp.
std::string TargetKey(const std::string& target) {
    // Works on the text of the path, so the target need not exist yet. In the folder /w, "a.jpg"
    // and "x/../a.jpg" both give "/w/a.jpg". When the current folder cannot be found, the name as
    // given is normalised instead, which still matches equal spellings.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(target, error);
    return (error ? std::filesystem::path(target) : absolute).lexically_normal().string();
}

// A writer setting of some target format, by its option.
struct TargetOption {
    // Both pointers are set or both are null. They point into the rows WriterTable() gives and own
    // nothing.
    const WriterFormat* format = nullptr;
    const WriterSetting* setting = nullptr;
};

// Stops at the first row that has the option, though several formats may share it. That is enough
// to learn that the option exists and whether it takes a value, so formats sharing an option must
// agree on whether it is a flag. The limits and the setter of the chosen format are looked up
// again at the end of ParseCommandLine.
TargetOption FindTargetOption(std::string_view name) {
    for (const WriterFormat& format : WriterTable()) {
        for (const WriterSetting& setting : format.settings) {
            if (setting.option == name) return {&format, &setting};
        }
    }
    return {};
}

// Sets `setting` in `request` from the option's `value`; the usage error, or empty.
std::string ReadSetting(const WriterSetting& setting, std::string_view value, ConversionRequest& request) {
    const std::string name(setting.option);
    // Each kind passes an int to the row's own `set`: the fixed flagValue for a flag, the number
    // read, or the value of the chosen word. A refused value returns before `set` is called, so
    // `request` stays as it was.
    switch (setting.kind) {
        case SettingKind::Flag:
            setting.set(request, setting.flagValue);
            return {};
        case SettingKind::Number: {
            const std::optional<int> number = ParseInteger(value);
            // Only rows marked refusedOnCommandLine have their range enforced here. For the others
            // any whole number goes into the request as given, and an out-of-range one does not
            // become a usage error at this point.
            if (setting.refusedOnCommandLine) {
                if (!number || *number < setting.lowest || *number > setting.highest)
                    return name + " needs a whole number " + std::to_string(setting.lowest) + ".." +
                           std::to_string(setting.highest) + ", not '" + std::string(value) + "'";
            } else if (!number) {
                return name + " needs a whole number, not '" + std::string(value) + "'";
            }
            setting.set(request, *number);
            return {};
        }
        case SettingKind::Choice: {
            // The user's word is lowered but the table's is not, so the words in the table must be
            // lower case to be found.
            const std::string word = Lower(value);
            std::vector<std::string_view> listed;
            for (const SettingChoice& choice : setting.choices) {
                if (choice.word == word) {
                    setting.set(request, choice.value);
                    return {};
                }
                // A choice that is not listed is still accepted above; it is merely left out of
                // the words the error message offers.
                if (choice.listed) listed.push_back(choice.word);
            }
            return name + " takes " + WordList(listed, "or") + ", not '" + std::string(value) + "'";
        }
    }
    // Reached only when `kind` holds none of the three values, since each case returns. It keeps
    // the function from running off its end.
    return name + " is not understood";
}

// Short options that take no value, which may be bundled as in -nq.
bool IsShortFlag(char c) {
    // A letter added here also needs its own line where ParseCommandLine applies a bundle, or it
    // would be accepted there and do nothing; 'h' is the exception, caught earlier. The letters j,
    // o and d stay out because they take a value: "-dn" means the folder "n", not -d followed by
    // -n.
    return c == 'n' || c == 'q' || c == 'v' || c == '0' || c == 'h' || c == 'f' || c == 'r' || c == 'L';
}

}  // namespace

// The first extension of a row doubles as the format's name in messages and as the extension put
// on targets. Each row therefore needs at least one, and reordering them changes the names of the
// files written.
std::string_view FormatName(TargetKind format) {
    return WriterFormatOf(format).extensions.front();
}

std::optional<TargetKind> ParseFormat(std::string_view name) {
    const WriterFormat* format = FindWriterFormat(name);
    if (format == nullptr) return std::nullopt;
    return KindOf(*format);
}

// ParseColour uses the index of a name here as the index into its table of values, so both lists
// must keep the same order and length. "grey" and "gray" each have an entry of their own.
const std::array<std::string_view, 8> kColourNames = {"white", "black", "grey", "gray",
                                                      "red",   "green", "blue", "yellow"};

// Tries the names first, then hexadecimal digits, ignoring case in both. Text that is neither
// gives no colour, and the caller words the error.
std::optional<std::array<uint8_t, 3>> ParseColour(std::string_view text) {
    // The CSS values of kColourNames, in its order.
    static constexpr std::array<std::array<uint8_t, 3>, 8> kNamed = {{{255, 255, 255},
                                                                      {0, 0, 0},
                                                                      {128, 128, 128},
                                                                      {128, 128, 128},
                                                                      {255, 0, 0},
                                                                      {0, 128, 0},
                                                                      {0, 0, 255},
                                                                      {255, 255, 0}}};
    const std::string lower = Lower(text);
    for (size_t i = 0; i < kColourNames.size(); ++i) {
        if (lower == kColourNames[i]) return kNamed[i];
    }
    const bool hash = lower.starts_with('#');
    // A view into `lower`, which has to stay alive and unchanged while the digits are read.
    // Without the '#', "#ff8000" and "ff8000" become the same six digits.
    const std::string_view digits = std::string_view(lower).substr(hash ? 1 : 0);
    // Three digits only after '#': bare, "bad" or "fed" read as words more than as colours.
    if (digits.size() != 6 && !(hash && digits.size() == 3)) return std::nullopt;
    // Six slots are enough because the length test has let through only three or six digits, so
    // the index below cannot pass the end.
    std::array<uint8_t, 6> values{};
    for (size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        if (c >= '0' && c <= '9') {
            values[i] = static_cast<uint8_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            values[i] = static_cast<uint8_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    // #rgb means #rrggbb with each digit doubled, as in CSS.
    if (digits.size() == 3) {
        // Doubling a hexadecimal digit is multiplying by 17, since d * 16 + d = d * 17. For "#f80"
        // the digits 15, 8 and 0 give 255, 136 and 0, the same as "#ff8800".
        return std::array<uint8_t, 3>{static_cast<uint8_t>(values[0] * 17),
                                      static_cast<uint8_t>(values[1] * 17),
                                      static_cast<uint8_t>(values[2] * 17)};
    }
    // Two digits make one byte, the high one first. "ff8000" gives 15 * 16 + 15 = 255, then 8 * 16
    // + 0 = 128, then 0. The largest result is 255, so the cast loses nothing.
    return std::array<uint8_t, 3>{static_cast<uint8_t>(values[0] * 16 + values[1]),
                                  static_cast<uint8_t>(values[2] * 16 + values[3]),
                                  static_cast<uint8_t>(values[4] * 16 + values[5])};
}

// Reads the format from the end of a file name, without looking at the file. No value means that
// the name says nothing about the format, which is not an error by itself: -o photo.dat is fine
// together with --to.
std::optional<TargetKind> FormatOfName(std::string_view path) {
    const size_t slash = path.rfind('/');
    // The folders are cut off first, or the dot in "scans.png/photo" would be taken for the start
    // of an extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // ".png" alone is a hidden file's name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // The text after the last dot counts, so "photo.bmp.png" is read as png.
    const std::string_view extension = name.substr(dot + 1);
    for (const char c : extension) {
        if (!IsPictureExtensionChar(c)) return std::nullopt;
    }
    return ParseFormat(extension);
}

std::string DefaultTarget(std::string_view source, TargetKind format) {
    std::string target(source);
    target += '.';
    target += FormatName(format);
    return target;
}

// Names the target first as if it were to lie beside its source, then moves that name below the
// output folder if there is one. With the output folder "web" and the subfolder "2020",
// "photos/2020/a.bmp" becomes "web/2020/a.bmp.jpg". Without an output folder `subfolder` has no
// effect.
std::string TargetFor(std::string_view source, TargetKind format, const TargetRules& rules,
                      std::string_view subfolder) {
    std::filesystem::path target;
    if (rules.replaceExtension) {
        target = std::filesystem::path(source);
        // The path class adds the missing dot and changes only the last extension. A name without
        // one gains it, so "photo" becomes "photo.jpg", and a hidden file such as ".bmp" counts as
        // having none and becomes ".bmp.jpg".
        target.replace_extension(FormatName(format));
    } else {
        target = DefaultTarget(source, format);
    }
    // Only the last part of the name is kept, so a/x.bmp and b/x.bmp given with one output folder
    // and no subfolders come out with the same target. PlanConversions notices this and marks the
    // second.
    if (!rules.outputDir.empty())
        target = std::filesystem::path(rules.outputDir) / subfolder / target.filename();
    return target.string();
}

// Appends one conversion per source to those already planned. `subfolders` runs parallel to
// `sources` and may be shorter; a source without an entry gets an empty one. On an error the
// conversions added so far remain in `parsed`, so the caller has to give up the run, as
// ParseCommandLine and main do.
std::string PlanConversions(ParsedCommandLine& parsed, std::vector<std::string> sources,
                            const std::vector<std::string>& subfolders) {
    const TargetRules& rules = parsed.rules;
    // Counts the earlier calls too. One SOURCE from the command line and one name from a list make
    // 2, so -o is refused even though each call brought a single source.
    const size_t total = parsed.conversions.size() + sources.size();
    // Several sources cannot share one target: each is written beside itself instead.
    if (rules.target && total > 1) {
        return "-o takes a single SOURCE; " + std::to_string(total) +
               " were given (without -o each is written beside itself, or into -d DIR)";
    }
    // Maps each target's key to the index of the first conversion that writes it. It is filled
    // again from the conversions of earlier calls, so a picture found in a folder is also compared
    // with the sources named on the command line.
    std::unordered_map<std::string, size_t> targets;
    for (size_t i = 0; i < parsed.conversions.size(); ++i)
        targets.emplace(TargetKey(parsed.conversions[i].target), i);
    for (size_t s = 0; s < sources.size(); ++s) {
        std::string& source = sources[s];
        const std::string_view subfolder = s < subfolders.size() ? std::string_view(subfolders[s]) : "";
        if (source.empty()) return "an empty SOURCE name";
        // Starts as a copy of the shared settings. The reference stays valid for this round only,
        // as the next emplace_back may move the vector's elements.
        ConvertOptions& conversion = parsed.conversions.emplace_back(parsed.settings);
        if (rules.target) {
            conversion.target = *rules.target;
        } else if (source == kStandardStream) {
            // Tested after -o, because only an explicit target can serve standard input. An output
            // folder does not help, since there is still no file name to put into it.
            return "standard input has no name to make a target from: give -o TARGET (or -o - for "
                   "standard output)";
        } else {
            conversion.target = TargetFor(source, parsed.settings.request.kind, rules, subfolder);
            // Asks for the folder to be made only for a picture from deeper in a walked tree. The
            // output folder itself is created by main before the batch, and without one the target
            // lies in the source's own folder, which exists.
            conversion.makeTargetFolder = !rules.outputDir.empty() && !subfolder.empty();
        }
        // Moved only now because TargetFor above still reads the name; `source` must not be used
        // after this line.
        conversion.source = std::move(source);
        // Standard output is a stream and not a file in the current folder, so it takes no part in
        // the search for equal targets.
        if (conversion.target == kStandardStream) continue;
        const auto [earlier, added] =
            targets.emplace(TargetKey(conversion.target), parsed.conversions.size() - 1);
        // A clash is recorded on the later conversion instead of being returned as an error, so
        // the rest of the batch is still planned. If a/x.bmp is conversion 0 and b/x.bmp gets the
        // same target, emplace finds the key taken, leaves index 0 there, and "a/x.bmp" is noted
        // on the second. A third one would also name the first.
        if (!added) conversion.sameTargetAs = parsed.conversions[earlier->second].source;
    }
    return {};
}

// Options may come in any order and between sources, so the loop only collects them and refuses
// what is wrong by itself. Whatever depends on a combination is checked after the loop. The first
// error met is returned, and help or version ends the parsing at once, unless an error came before
// it.
ParsedCommandLine ParseCommandLine(std::span<const char* const> arguments) {
    ParsedCommandLine parsed;
    // These two refer to parts of `parsed`, so writing through them fills the object that is
    // returned.
    ConvertOptions& settings = parsed.settings;
    TargetRules& rules = parsed.rules;
    std::vector<std::string> sources;
    // Stays empty until --to is seen, so that a format taken from the name of -o can be told apart
    // from one that was asked for.
    std::optional<TargetKind> format;
    // The target formats' own settings as given (option, value), in order.
    std::vector<std::pair<std::string_view, std::string_view>> givenSettings;
    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" is a source and not an option. An empty argument is let through as a source
        // too, because argument[0] may not be read on it; PlanConversions then refuses it with its
        // own message. After "--" everything is a source, but "-" still stands for standard input.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == kStandardStream) {
            sources.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Bundled short flags (-nv) are taken one by one, as getopt does.
        std::vector<std::string> names;
        // Every letter must be a flag for the argument to be split. "-nq" becomes "-n" and "-q",
        // while "-nj4" contains letters that are not flags, stays whole and ends as an unknown
        // option. A single flag such as "-n" has size 2 and takes the long way below.
        if (!argument.starts_with("--") && argument.size() > 2 &&
            std::all_of(argument.begin() + 1, argument.end(), IsShortFlag)) {
            for (const char c : argument.substr(1)) names.push_back(std::string("-") + c);
        } else {
            names.emplace_back(argument);
        }
        // Looks through the whole bundle before any flag is applied, so "-nh" shows the help. In
        // "-o -h" the "-h" is not seen here, because -o has already taken it as its value.
        for (const std::string& one : names) {
            if (one == "-h" || one == "--help") {
                parsed.kind = ParsedCommandLine::Kind::Help;
                return parsed;
            }
        }
        if (argument == "--version") {
            parsed.kind = ParsedCommandLine::Kind::Version;
            return parsed;
        }
        // A bundle holds only flags without a value, so it is finished here and skips the handling
        // of values below.
        if (names.size() > 1) {
            for (const std::string& flag : names) {
                if (flag == "-n") rules.noClobber = true;
                if (flag == "-q") parsed.quiet = true;
                if (flag == "-v") parsed.verbose = true;
                if (flag == "-0") parsed.nulSeparated = true;
                if (flag == "-f") rules.force = true;
                if (flag == "-r") parsed.folderRules.recursive = true;
                if (flag == "-L") parsed.folderRules.followLinks = true;
            }
            continue;
        }
        // Options with a value take it as the next argument or after '='; the short ones also
        // joined (-j4, -oout.png, -dout), as getopt allows.
        std::string_view name = argument;
        // Tells an empty value from a missing one: "--to=" carries an empty value, while "--to"
        // takes the next argument.
        std::optional<std::string_view> inlineValue;
        // Splits long options at the first '=' only, so "--files-from=a=b" names the list "a=b".
        // Short options are not split at '=': "-d=out" means the folder "=out".
        if (const size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        } else if (!argument.starts_with("--") && argument.size() > 2 &&
                   (argument[1] == 'j' || argument[1] == 'o' || argument[1] == 'd')) {
            name = argument.substr(0, 2);
            inlineValue = argument.substr(2);
        }
        const TargetOption targetOption = FindTargetOption(name);
        // An option with a value has to be known here as well as in the chain below. If it were
        // missing here, its branch would get an empty value and the next argument would be read as
        // a source.
        const bool takesValue =
            name == "--to" || name == "-o" || name == "--output" || name == "-j" || name == "--jobs" ||
            name == "-d" || name == "--output-dir" || name == "--files-from" || name == "--background" ||
            name == "--overwrite" || name == "--rotate" || name == "--flip" || name == "--resize" ||
            IsLimitOption(name) || BatchControlTakesValue(name) || name == "--max-scans" ||
            (targetOption.setting != nullptr && targetOption.setting->kind != SettingKind::Flag);
        // Refuses "--strip=no" instead of ignoring the value and stripping all the same.
        if (inlineValue && !takesValue) return Usage(std::string(name) + " takes no value");
        std::string_view value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it starts with, which is what lets "-o -"
                // work, and the index moves on so that it is not read a second time. In "--to
                // --strip" the word "--strip" is therefore judged as a format name.
                value = arguments[++i];
            } else {
                return Usage(std::string(name) + " needs a value");
            }
        }

        // Comes first in the chain, so a name found in the writer table is handled as a writer
        // setting whatever the branches below say.
        if (targetOption.setting != nullptr) {
            // Read once the target is known: several formats share an option (--quality).
            givenSettings.push_back({targetOption.setting->option, value});
        } else if (name == "--to") {
            format = ParseFormat(value);
            if (!format) return Usage(UnknownTargetReason(value));
        } else if (name == "-o" || name == "--output") {
            if (value.empty()) return Usage("-o needs a non-empty TARGET");
            rules.target = value;
        } else if (name == "-d" || name == "--output-dir") {
            if (value.empty()) return Usage(std::string(name) + " needs a non-empty DIR");
            rules.outputDir = value;
        } else if (name == "--files-from") {
            if (value.empty()) return Usage("--files-from needs a LIST file (- for standard input)");
            parsed.filesFrom = value;
        } else if (name == "-0" || name == "--null") {
            parsed.nulSeparated = true;
        } else if (name == "-n" || name == "--no-clobber") {
            rules.noClobber = true;
        } else if (name == "--overwrite") {
            if (value != "never" && value != "always" && value != "older")
                return Usage("--overwrite takes never, always or older, not '" + std::string(value) + "'");
            // Sets both rules each time, so a later "--overwrite always" undoes an earlier -n or
            // "--overwrite older".
            rules.noClobber = value == "never";
            rules.onlyOlder = value == "older";
        } else if (name == "-r" || name == "--recursive") {
            parsed.folderRules.recursive = true;
        } else if (name == "-L" || name == "--follow-symlinks") {
            parsed.folderRules.followLinks = true;
        } else if (name == "--keep-mtime") {
            rules.keepMtime = true;
        } else if (name == "-f" || name == "--force") {
            rules.force = true;
        } else if (name == "--replace-extension") {
            rules.replaceExtension = true;
        } else if (name == "-j" || name == "--jobs") {
            const std::optional<int> number = ParseInteger(value);
            // ParseInteger accepts 0 and negative numbers, so the lower bound is checked here.
            // Without the option `jobs` keeps its initial value.
            if (!number || *number < 1)
                return Usage(std::string(name) + " needs a whole number of at least 1, not '" +
                             std::string(value) + "'");
            parsed.jobs = *number;
        } else if (name == "-q" || name == "--quiet") {
            parsed.quiet = true;
        } else if (name == "-v" || name == "--verbose") {
            parsed.verbose = true;
        } else if (name == "--salvage") {
            settings.request.read.salvage = true;
        } else if (name == "--max-scans") {
            const std::optional<int> number = ParseInteger(value);
            // The sign has to be refused before the cast below: -1 would turn into 4294967295, a
            // limit no picture reaches.
            if (!number || *number < 0)
                return Usage("--max-scans needs a whole number (0: no limit), not '" + std::string(value) +
                             "'");
            settings.request.read.maxScans = static_cast<uint32_t>(*number);
        } else if (name == "--strip") {
            settings.request.stripMetadata = true;
        } else if (name == "--auto-orient") {
            settings.request.autoOrient = true;
        } else if (name == "--rotate") {
            const std::optional<int> degrees = ParseInteger(value);
            // The angle is compared as written and not reduced to one turn, so 450 and -90 are
            // refused although they equal 90 and 270.
            if (!degrees || (*degrees != 90 && *degrees != 180 && *degrees != 270 && *degrees != 0))
                return Usage("--rotate takes 90, 180 or 270 (degrees clockwise), not '" + std::string(value) +
                             "'");
            settings.request.rotate = *degrees;
        } else if (name == "--flip") {
            // The direction is read in any case. Each one sets its own switch and clears nothing,
            // so giving --flip twice with both directions mirrors the picture both ways.
            const std::string direction = Lower(value);
            if (direction != "horizontal" && direction != "vertical")
                return Usage("--flip takes horizontal or vertical, not '" + std::string(value) + "'");
            (direction == "horizontal" ? settings.request.flipHorizontal : settings.request.flipVertical) =
                true;
        } else if (name == "--to-srgb") {
            settings.request.toSrgb = true;
        } else if (name == "--resize") {
            // Fills the same structure that --crop and --shrink-only write to. Whether those fit
            // the geometry can be told only after the loop, since they may stand before --resize.
            if (std::string error = ParseResizeGeometry(value, settings.request.resize); !error.empty())
                return Usage("--resize: " + error);
        } else if (name == "--crop") {
            settings.request.resize.crop = true;
        } else if (name == "--shrink-only") {
            settings.request.resize.shrinkOnly = true;
        } else if (name == "--background") {
            const std::optional<std::array<uint8_t, 3>> colour = ParseColour(value);
            if (!colour) {
                return Usage(
                    "--background takes #rrggbb, #rgb, rrggbb or a colour name (white, black, "
                    "grey, gray, red, green, blue, yellow), not '" +
                    std::string(value) + "'");
            }
            // The flag records that a colour was asked for at all. The three bytes alone could not
            // show it, because any combination of them, black included, is a valid colour.
            settings.request.flatten = true;
            std::copy(colour->begin(), colour->end(), settings.request.background);
        } else if (IsBatchControlOption(name)) {
            // The journal, shard and limit options are parsed by their own helpers, whose messages
            // are complete and are passed on unchanged. Their names also count as taking a value
            // through the tests for `takesValue` above.
            if (std::string error = ApplyBatchControlOption(name, value, parsed.control); !error.empty())
                return Usage(error);
        } else if (IsLimitOption(name)) {
            if (std::string error = ApplyLimitOption(name, value, settings); !error.empty())
                return Usage(error);
        } else {
            return Usage("unknown option " + QuotedName(argument));
        }
    }

    // From here on the checks need the whole command line. Their order decides which message is
    // shown when several things are wrong.
    if (parsed.control.resume && !parsed.control.journal) return Usage("--resume needs --journal FILE");
    if (parsed.control.report) {
        // A summary of a journal converts nothing.
        if (!parsed.control.journal) return Usage("--report needs --journal FILE");
        if (!sources.empty() || parsed.filesFrom) return Usage("--report takes no SOURCE");
        // A report leaves before the checks for a SOURCE and for --to, as it needs neither. Main
        // sees `report` and prints it before planning anything, and relies on the test above for a
        // journal name to be there.
        parsed.kind = ParsedCommandLine::Kind::Convert;
        return parsed;
    }
    // A list stands in for sources here. It has not been read yet, so it may turn out to be empty,
    // which main treats as nothing to do and not as an error.
    if (sources.empty() && !parsed.filesFrom) return Usage("SOURCE is missing");
    if (parsed.nulSeparated && !parsed.filesFrom) return Usage("-0 applies only to --files-from");
    if (parsed.folderRules.followLinks && !parsed.folderRules.recursive)
        return Usage("-L applies only to -r");
    if (std::string error = CheckLimitSettings(settings); !error.empty()) return Usage(error);
    const ResizeGeometry& resize = settings.request.resize;
    // Only the covering geometry leaves an overflow to cut. With WxH the picture already lies
    // inside the box, and a single width, height or percentage gives no box at all.
    if (resize.crop && resize.kind != ResizeGeometry::Kind::Cover)
        return Usage("--crop needs --resize WxH^ (the picture covering WxH, the overflow cut)");
    if (resize.shrinkOnly && !resize.Active()) return Usage("--shrink-only needs --resize GEOMETRY");
    // Must come before the next step, which turns a folder given with -o into the output folder.
    // Afterwards it could no longer be seen that both options were given.
    if (rules.target && !rules.outputDir.empty()) return Usage("-o and -d exclude each other");
    // Standard output is ruled out first, so a folder that happens to be called "-" does not catch
    // it. Once the target is cleared, the limit to a single SOURCE is gone too: "-o out/" works
    // with many sources, exactly like -d.
    if (rules.target && *rules.target != kStandardStream && NamesFolder(*rules.target)) {
        rules.outputDir = *rules.target;
        rules.target.reset();
    }
    // A picture extension on -o names the format; --to may repeat it but never contradict it, or
    // the file would carry one format under another's name.
    const std::optional<TargetKind> named =
        rules.target && *rules.target != kStandardStream ? FormatOfName(*rules.target) : std::nullopt;
    // Compares formats and not spellings, so "--to jpg -o photo.jpeg" agrees, while "--to png -o
    // photo.jpg" is refused. A name without a picture extension leaves `named` empty and
    // contradicts nothing.
    if (format && named && *format != *named) {
        return Usage("--to " + std::string(FormatName(*format)) + " contradicts -o " +
                     QuotedName(*rules.target) + ", a " + std::string(FormatName(*named)) + " name");
    }
    if (!format) format = named;
    if (!format) {
        if (rules.target && *rules.target != kStandardStream)
            return Usage("--to is missing, and -o " + QuotedName(*rules.target) + " has no " +
                         TargetNameList() + " extension");
        return Usage("--to is missing");
    }
    // Has to be set before PlanConversions runs, which takes the extension of the targets from it
    // and copies it into each conversion.
    settings.request.kind = *format;
    // Applied in the order given, so the last of a repeated option wins: "--quality 60 --quality
    // 90" ends at 90. Each value, also one overridden later, still has to be valid.
    for (const auto& [option, value] : givenSettings) {
        const WriterSetting* own = nullptr;
        for (const WriterSetting& setting : WriterFormatOf(*format).settings) {
            // Takes the setting from the chosen format's own row, because formats sharing an
            // option may differ in range and setter: --effort, for one, ends at 6 for webp and at
            // 9 for jxl.
            if (setting.option == option) own = &setting;
        }
        if (own == nullptr) {
            // The option exists, or FindTargetOption would not have found it, but it belongs to
            // other formats. Collecting them lets the message say where it does apply, and at
            // least one is found.
            std::vector<std::string_view> owners;
            for (const WriterFormat& row : WriterTable()) {
                for (const WriterSetting& setting : row.settings) {
                    if (setting.option == option) owners.push_back(row.extensions.front());
                }
            }
            return Usage(std::string(option) + " applies only to --to " + WordList(owners, "or"));
        }
        if (std::string error = ReadSetting(*own, value, settings.request); !error.empty())
            return Usage(error);
    }
    // Standard input can be read through only once, so it may serve as one picture or as the list
    // of names, but not as two of these.
    const auto stdinSources = std::count(sources.begin(), sources.end(), kStandardStream);
    if (stdinSources > 1) return Usage("standard input (-) can be a SOURCE only once");
    // When no list was given the optional is empty and equals nothing, so the comparison is false
    // without a separate test.
    if (stdinSources > 0 && parsed.filesFrom == kStandardStream)
        return Usage("standard input cannot be both the --files-from list and a SOURCE");
    if (parsed.folderRules.recursive) {
        // A folder named on the command line is walked even through a link: it was asked for.
        std::erase_if(sources, [&](const std::string& source) {
            // A name that does not exist or cannot be examined is not a folder here and stays a
            // source, so it fails later as a file with its own reason.
            std::error_code error;
            if (source == kStandardStream || !std::filesystem::is_directory(source, error)) return false;
            // The name is copied to the folders before it is dropped from the sources. The walk
            // itself happens in main, after the names of a list have been sorted in the same way
            // by TakeFolders.
            parsed.folders.push_back(source);
            return true;
        });
    }
    // With folders or a list alone `sources` is empty here, which plans nothing and is no error.
    // The limit of -o to one source is then met in main, when the names found are passed to
    // PlanConversions.
    if (std::string error = PlanConversions(parsed, std::move(sources)); !error.empty()) return Usage(error);
    parsed.kind = ParsedCommandLine::Kind::Convert;
    return parsed;
}

}  // namespace velmora::cli
