/*
 * Runs the converter as a user would, through RunProgram, and judges it by exit status, stdout,
 * stderr and the files it leaves behind. Tests that write pictures work in a ScratchDir of their
 * own, so a listing of that folder shows what a run created. Small readers above the tests pull
 * single facts out of the results: a TIFF tag through libtiff, a PNG width from raw bytes, the
 * option names from the help text. The help text in turn is the reference the manual page and the
 * bash completion are held to.
 */
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/metadata_fixtures.h"

namespace velmora::test {
namespace {

// Gives 0 when the file does not open or carries no such tag, because libtiff then leaves
// `samples` as it was. A target that was not written therefore fails the comparison with 3 or 1
// instead of crashing the test.
uint16_t SamplesPerPixel(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return 0;
    uint16_t samples = 0;
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tiff);
    return samples;
}

TEST(CliRun, ConvertsToTheDefaultTargetBesideTheSource) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "photo.bmp");
    const Outcome outcome = RunProgram({source, "--to", "tif"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(SamplesPerPixel(scratch.File("photo.bmp.tif")), 3);
    // The listing is compared whole and in alphabetical order, so one extra file of any name fails
    // the test. The new suffix follows the full source name, extension included.
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"photo.bmp", "photo.bmp.tif"}))
        << "no pixel store or temporary file left";
}

// Under -n the target is made elsewhere and linked into place; it gets the mode any target gets.
TEST(CliRun, NoClobberTargetsHaveTheUsualMode) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    // Both conversions must succeed before anything is compared: the stat calls below need both
    // targets, and the one made without -n is the yardstick for the other.
    ASSERT_EQ(RunProgram({source, "-o", scratch.File("plain.png")}).status, 0);
    ASSERT_EQ(RunProgram({source, "-o", scratch.File("kept.png"), "-n"}).status, 0);
    struct stat plain {};
    struct stat kept {};
    ASSERT_EQ(::stat(scratch.File("plain.png").c_str(), &plain), 0);
    ASSERT_EQ(::stat(scratch.File("kept.png").c_str(), &kept), 0);
    // Compared with the plain target rather than a fixed number, since the permissions of a new
    // file depend on the umask the tests run under. st_mode also holds the file type, so a
    // symbolic link's target or a regular file gives the same value here only if both end in the
    // same kind of file.
    EXPECT_EQ(kept.st_mode, plain.st_mode);
    EXPECT_EQ(ReadBytes(scratch.File("kept.png")), ReadBytes(scratch.File("plain.png")));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"in.tif", "kept.png", "plain.png"}));
}

TEST(CliRun, PassesTheFormatsOwnOptionsToTheCommand) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    const std::string target = scratch.File("grey.tif");
    // The option stands before the source here, so the parser has to accept options ahead of the
    // file name. One sample per pixel, against the 3 of the first test, shows that it reached the
    // conversion.
    const Outcome outcome = RunProgram({"--eight-bit", source, "-o", target, "--to", "tif"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(SamplesPerPixel(target), 1);
}

// Reads the width straight from the header: 8 signature bytes, 4 of chunk length and 4 of chunk
// type put it at offset 16, most significant byte first, so 00 00 00 06 gives 6. The height fills
// bytes 20 to 23, hence the minimum of 24; a shorter file gives 0. Each byte is widened before its
// shift because a plain uint8_t would be promoted to a signed int, which a shift by 24 can
// overflow.
uint32_t PngWidth(const std::vector<uint8_t>& file) {
    if (file.size() < 24) return 0;
    return uint32_t{file[16]} << 24 | uint32_t{file[17]} << 16 | uint32_t{file[18]} << 8 | file[19];
}

// Searches the raw bytes for the four letters without walking the chunk lengths, so it tells that
// the name stands somewhere in the file, not where.
bool HasChunk(const std::vector<uint8_t>& file, const std::string& type) {
    return std::search(file.begin(), file.end(), type.begin(), type.end()) != file.end();
}

// A phone photo stored 6 x 4 on its side (EXIF orientation 6): the tag travels into PNG by
// default, --auto-orient turns the pixels instead, --strip writes pixels only.
TEST(CliRun, AutoOrientAndStripReachTheConversion) {
    ScratchDir scratch;
    RasterImage stored;
    ASSERT_EQ(stored.Create(6, 4, 24, 0), 1);
    ImageMetadata metadata;
    metadata.exif = ExifBlock(6);
    metadata.orientation = 6;
    const std::string source = scratch.File("phone.jpg");
    ASSERT_EQ(JpegCodec().Write(source.c_str(), &stored, 90, 1, 1, 0, nullptr, &metadata), 1);
    stored.Reset();
    // Orientation 6 is a quarter turn, so 6 x 4 becomes 4 x 6 and the width alone tells whether
    // the pixels were turned. The last case needs the orientation to be used even though the
    // metadata is not written.
    const struct {
        std::vector<std::string> options;
        uint32_t width;
        bool exif;
    } cases[] = {{{}, 6, true},
                 {{"--auto-orient"}, 4, true},
                 {{"--strip"}, 6, false},
                 {{"--strip", "--auto-orient"}, 4, false}};
    for (const auto& c : cases) {
        // Every round writes the same target, over the result of the round before. The expected
        // widths alternate 6, 4, 6, 4, so a file left over from the previous round would be
        // noticed.
        const std::string target = scratch.File("out.png");
        std::vector<std::string> arguments = {source, "-o", target, "--to", "png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunProgram(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::vector<uint8_t> file = ReadBytes(target);
        EXPECT_EQ(PngWidth(file), c.width) << c.options.size();
        EXPECT_EQ(HasChunk(file, "eXIf"), c.exif) << c.options.size();
    }
}

// Each result other than 1 has its own status and one stderr line naming the file and the reason.
TEST(CliRun, FailuresGiveTheirStatusAndOneLineNamingTheFile) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    const std::string text = scratch.File("notes.txt");
    WriteBytes(text, {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    const std::string missing = scratch.File("missing.png");
    const std::string unwritable = scratch.File("no/such/folder/out.tif");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string file;
        std::string reason;
    };
    // `file` is the path the message must name: the target when that cannot be written, the source
    // otherwise. Quality 101 and smoothing -1 are accepted as command line syntax and refused
    // later with 6, while an unknown option gives 2 in the usage test below.
    const Case cases[] = {
        {{missing, "--to", "tif"}, 3, missing, "source file not found"},
        {{missing, "--to", "png"}, 3, missing, "source file not found"},
        {{text, "--to", "tif"}, 4, text, "no reader takes this file"},
        {{source, "--to", "tif", "-o", unwritable}, 5, unwritable, "cannot write the target"},
        {{source, "--to", "jpg", "--quality", "101"}, 6, source, "bad arguments"},
        {{source, "--to", "jpg", "--smoothing", "-1"}, 6, source, "bad arguments"},
    };
    // Taken after the fixtures are written, so whatever appears later comes from one of the failed
    // runs.
    const std::vector<std::string> before = scratch.Entries();
    for (const Case& c : cases) {
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.reason;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.file), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(scratch.Entries(), before) << "failed conversions create nothing";
}

// A JPEG cut in half fails with the reader's reason and nothing of libjpeg's on stderr, -q or
// not; --salvage converts the rows that arrived and says what was lost unless -q.
TEST(CliRun, CutJpegFailsUnlessSalvagedAndLibjpegSaysNothing) {
    ScratchDir scratch;
    const std::string whole = scratch.File("whole.jpg");
    RunProgram({MakeBmp(scratch, "in.bmp", 64, 48), "-o", whole});
    std::vector<uint8_t> bytes = ReadBytes(whole);
    // The cut below keeps half the file plus 300 bytes, which is shorter than the whole only above
    // 600 bytes: 601 becomes 600, but 600 would stay 600 and nothing would be cut.
    ASSERT_GT(bytes.size(), 600u);
    bytes.resize(bytes.size() / 2 + 300);
    const std::string cut = scratch.File("cut.jpg");
    WriteBytes(cut, bytes);
    for (const bool quiet : {false, true}) {
        std::vector<std::string> arguments = {cut, "-o", scratch.File("out.png")};
        if (quiet) arguments.push_back("-q");
        const Outcome failed = RunProgram(arguments);
        EXPECT_EQ(failed.status, 4) << failed.err;
        EXPECT_EQ(LineCount(failed.err), 1u) << failed.err;
        // The leading colon makes sure something precedes the reason on the line.
        EXPECT_NE(failed.err.find(": cannot decode this JPEG picture: JPEG file ends after "),
                  std::string::npos)
            << failed.err;
        // libjpeg's own message for a file that stops early starts with this word.
        EXPECT_EQ(failed.err.find("Premature"), std::string::npos) << failed.err;
        EXPECT_FALSE(std::filesystem::exists(scratch.File("out.png")));
        // The same arguments run again with one more option, so --salvage alone accounts for the
        // different outcome.
        arguments.push_back("--salvage");
        const Outcome salvaged = RunProgram(arguments);
        EXPECT_EQ(salvaged.status, 0) << salvaged.err;
        EXPECT_EQ(salvaged.err.find("Premature"), std::string::npos) << salvaged.err;
        // -q silences the warning of a run that succeeds; the failure above still prints its one
        // line with -q.
        if (quiet) {
            EXPECT_EQ(salvaged.err, "");
        } else {
            // What was lost is still said, as a warning.
            EXPECT_NE(salvaged.err.find("cut.jpg: warning: JPEG file ends after "), std::string::npos)
                << salvaged.err;
        }
        // Without this the second round would find the salvaged picture of the first and its check
        // that a failed run leaves no target would fail.
        std::filesystem::remove(scratch.File("out.png"));
    }
}

TEST(CliRun, UsageErrorsGiveStatusTwoAndTheUsageLine) {
    ScratchDir scratch;
    const std::string source = MakeTiff(scratch, "in.tif");
    // In turn: no arguments, a source with neither format nor target, an unknown format, --grey
    // together with png, and an unknown option.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {source},
                                               {source, "--to", "gif"},
                                               {source, "--to", "png", "--grey"},
                                               {source, "--to", "jpg", "--frobnicate"}}) {
        const Outcome outcome = RunProgram(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("usage: velmora-convert SOURCE --to jpg|bmp|tif|png"), std::string::npos)
            << outcome.err;
    }
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"in.tif"}));
}

TEST(CliRun, HelpExplainsOptionsAndEveryExitStatus) {
    const Outcome outcome = RunProgram({"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // The status numbers are searched with two spaces on each side, so a digit inside other text,
    // such as an example value, does not count as its entry.
    for (const char* needle :
         {"--to", "-o TARGET", "--grey", "--quality", "--no-optimize", "--smoothing", "--eight-bit",
          "photo.bmp.jpg", "  0  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  ", "-j, --jobs N", "--quiet",
          "--version", "  130  ", "status is that of the first file"}) {
        EXPECT_NE(outcome.out.find(needle), std::string::npos) << needle;
    }
}

// The options a line of the help text starts with: "  -o, --output TARGET" gives -o and --output.
std::vector<std::string> HelpOptions(const std::string& help) {
    std::vector<std::string> options;
    size_t start = 0;
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = help.substr(start, end - start);
        if (!line.starts_with("  -")) continue;
        size_t at = 2;
        while (at < line.size() && line[at] == '-') {
            // For the last word of a line find gives npos; capping it at the line's length lets
            // `at` step past the end and finish the loop.
            const size_t stop = std::min(line.find(' ', at), line.size());
            std::string option = line.substr(at, stop - at);
            if (option.ends_with(',')) option.pop_back();
            if (option != "--") options.push_back(option);
            at = stop + 1;
        }
    }
    return options;
}

// Whether `word` stands in `text` on its own: not as part of a longer option (-n in --no-clobber).
bool HasWord(const std::string& text, const std::string& word) {
    // The backslash counts because the manual page writes each hyphen as "\-": without it, an
    // option that is the beginning of a longer one would pass as a word of its own. The cast is
    // needed since isalnum is undefined for negative char values.
    const auto isPart = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '\\';
    };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t after = at + word.size();
        if ((at == 0 || !isPart(text[at - 1])) && (after == text.size() || !isPart(text[after]))) return true;
    }
    return false;
}

// The manual page and the bash completion installed with the program know every option --help
// documents.
TEST(CliRun, ManualAndCompletionListEveryOptionOfTheHelp) {
    const Outcome help = RunProgram({"--help"});
    const std::vector<std::string> options = HelpOptions(help.out);
    // Guards the loop below, which would pass without checking anything if the layout of the help
    // changed and no options were found in it.
    ASSERT_GT(options.size(), 30u) << help.out;
    const std::vector<uint8_t> manual =
        ReadBytes(std::string(VELMORA_SOURCE_DIR) + "/packaging/man/velmora-convert.1");
    const std::vector<uint8_t> completion =
        ReadBytes(std::string(VELMORA_SOURCE_DIR) + "/cli/completion/velmora-convert");
    for (const std::string& option : options) {
        std::string escaped;
        // The manual page is roff source, where "--to" is written "\-\-to". The completion script
        // is searched for the plain spelling.
        for (const char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_TRUE(HasWord(std::string(manual.begin(), manual.end()), escaped))
            << option << " is not in the manual page";
        EXPECT_TRUE(HasWord(std::string(completion.begin(), completion.end()), option))
            << option << " is not completed";
    }
}

TEST(CliRun, VersionIsTheProjects) {
    const Outcome outcome = RunProgram({"--version"});
    EXPECT_EQ(outcome.status, 0);
    // Compared whole, so stdout holds this one line and nothing else, which scripts can rely on.
    EXPECT_EQ(outcome.out, std::string("velmora-convert ") + VELMORA_VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace velmora::test
