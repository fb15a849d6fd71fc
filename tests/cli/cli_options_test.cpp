/*
 * Turns argument lists into a ParsedCommandLine and checks what comes out, without running a
 * conversion; the sources are mere names. Most tests go through Parse and then Single, which picks
 * the one conversion to compare its source, target and request. Others check the kind of result,
 * the settings shared by several sources, or the wording of usage errors. Kind has to be checked
 * before the rest, since the conversions matter only for Convert and the error text only for
 * UsageError.
 */
#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/support/test_support.h"

namespace velmora::cli {
namespace {

// The list holds no program name: an empty one is a command line without a SOURCE. Taking a vector
// by value lets a test write the arguments as a braced list.
ParsedCommandLine Parse(std::vector<const char*> arguments) {
    return ParseCommandLine(arguments);
}

// The one conversion of a single-SOURCE command line.
ConvertOptions Single(const ParsedCommandLine& parsed) {
    EXPECT_EQ(parsed.conversions.size(), 1u);
    // EXPECT_EQ records a failure but goes on, so an empty list must not reach front(). The result
    // is a copy, which stays valid even when parsed was a temporary.
    return parsed.conversions.empty() ? ConvertOptions{} : parsed.conversions.front();
}

TEST(CliOptions, DefaultsAreThoseOfTheWindow) {
    const ParsedCommandLine parsed = Parse({"photo.bmp", "--to", "jpg"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert);
    EXPECT_EQ(Single(parsed).source, "photo.bmp");
    EXPECT_EQ(Single(parsed).target, "photo.bmp.jpg");
    EXPECT_EQ(Single(parsed).request.kind, TargetKind::Jpg);
    EXPECT_FALSE(Single(parsed).request.jpg.grey);
    EXPECT_EQ(Single(parsed).request.jpg.quality, 75);
    EXPECT_TRUE(Single(parsed).request.jpg.optimize);
    EXPECT_EQ(Single(parsed).request.jpg.smoothing, 0);
    // The request carries the settings of every format, so those of TIFF have their defaults even
    // when the target is a JPEG.
    EXPECT_FALSE(Single(parsed).request.tif.eightBit);
    EXPECT_FALSE(Single(parsed).request.read.salvage) << "a damaged source fails unless asked otherwise";
}

TEST(CliOptions, DefaultTargetAppendsTheFormatsExtension) {
    // The extension is added even where the source already has it, so a.png converted to PNG
    // becomes a.png.png and not the source itself. The format comes before the SOURCE here, which
    // must make no difference.
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "a.png.jpg"}, {"bmp", "a.png.bmp"}, {"tif", "a.png.tif"}, {"png", "a.png.png"}};
    for (const auto& [format, target] : cases) {
        const ParsedCommandLine parsed = Parse({"--to", format, "a.png"});
        ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert) << format;
        EXPECT_EQ(Single(parsed).target, target);
    }
}

TEST(CliOptions, ReadsEveryOptionInBothSpellings) {
    // Mixes --name=value with --name value and puts options on both sides of the SOURCE.
    const ParsedCommandLine jpg = Parse({"--quality=90", "--grey", "in.tif", "--no-optimize", "--smoothing",
                                         "12", "--to=jpg", "-o", "out.jpg"});
    ASSERT_EQ(jpg.kind, ParsedCommandLine::Kind::Convert) << jpg.error;
    EXPECT_EQ(Single(jpg).source, "in.tif");
    EXPECT_EQ(Single(jpg).target, "out.jpg");
    EXPECT_TRUE(Single(jpg).request.jpg.grey);
    EXPECT_EQ(Single(jpg).request.jpg.quality, 90);
    EXPECT_FALSE(Single(jpg).request.jpg.optimize);
    EXPECT_EQ(Single(jpg).request.jpg.smoothing, 12);

    // After -- a leading dash no longer marks an option, so -dash.png is the SOURCE.
    const ParsedCommandLine tif = Parse({"--to", "tif", "--eight-bit", "--", "-dash.png"});
    ASSERT_EQ(tif.kind, ParsedCommandLine::Kind::Convert) << tif.error;
    EXPECT_TRUE(Single(tif).request.tif.eightBit);
    EXPECT_EQ(Single(tif).source, "-dash.png");
    EXPECT_EQ(Single(tif).target, "-dash.png.tif");
    EXPECT_FALSE(Single(tif).request.stripMetadata);
    EXPECT_FALSE(Single(tif).request.autoOrient);
    EXPECT_FALSE(Single(tif).request.toSrgb);

    const ParsedCommandLine png = Parse({"--strip", "a.jpg", "--auto-orient", "--to", "png"});
    ASSERT_EQ(png.kind, ParsedCommandLine::Kind::Convert) << png.error;
    EXPECT_TRUE(Single(png).request.stripMetadata);
    EXPECT_TRUE(Single(png).request.autoOrient);
    // Reads the shared settings instead of a conversion; they hold the same request options.
    EXPECT_TRUE(Parse({"a.jpg", "--to-srgb", "--to", "webp"}).settings.request.toSrgb);

    // Reading, not writing: taken with every target format.
    for (const char* format : {"jpg", "bmp", "tif", "png"}) {
        const ParsedCommandLine salvage = Parse({"--salvage", "--to", format, "cut.jpg"});
        ASSERT_EQ(salvage.kind, ParsedCommandLine::Kind::Convert) << salvage.error;
        EXPECT_TRUE(Single(salvage).request.read.salvage) << format;
    }
}

// Names a rerun over * will meet: the target never compounds with --replace-extension, and -d keeps
// the name a target has beside its source.
TEST(CliOptions, TargetsFollowTheNamingRules) {
    struct Case {
        std::vector<const char*> arguments;
        const char* target;
    };
    // Only the last extension of the file name is replaced: p.jpg.png stays p.jpg.png, and the dot
    // in dir.d/photo belongs to the folder. Extensions are written in one form, so PNG gives .png
    // and tiff gives .tif, but a name given to -o is kept letter for letter. With -d the source's
    // folders are dropped, and out and out/ mean the same. A trailing slash makes -o a folder that
    // receives the default name.
    const Case cases[] = {
        {{"photo.bmp", "--to", "jpg"}, "photo.bmp.jpg"},
        {{"photo.bmp", "--to", "jpg", "--replace-extension"}, "photo.jpg"},
        {{"dir.d/photo", "--to", "png", "--replace-extension"}, "dir.d/photo.png"},
        {{"p.jpg.png", "--to", "PNG", "--replace-extension"}, "p.jpg.png"},
        {{"a/b/photo.bmp", "--to", "tiff", "-d", "out"}, "out/photo.bmp.tif"},
        {{"a/b/photo.bmp", "--to", "tiff", "--output-dir=out/", "--replace-extension"}, "out/photo.tif"},
        {{"photo.bmp", "-o", "x.Jpeg"}, "x.Jpeg"},
        {{"photo.bmp", "-ox.bmp"}, "x.bmp"},
        {{"photo.bmp", "--to", "bmp", "-o", "new/"}, "new/photo.bmp.bmp"},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = Parse(c.arguments);
        ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert) << parsed.error;
        EXPECT_EQ(Single(parsed).target, c.target);
    }
    // A folder given to -o names no format.
    EXPECT_EQ(Parse({"photo.bmp", "-o", "new/"}).kind, ParsedCommandLine::Kind::UsageError);
}

TEST(CliOptions, FormatNamesInEverySpelling) {
    const std::pair<const char*, TargetKind> names[] = {{"jpg", TargetKind::Jpg}, {"JPEG", TargetKind::Jpg},
                                                        {"Jpe", TargetKind::Jpg}, {"bmp", TargetKind::Bmp},
                                                        {"TIF", TargetKind::Tif}, {"tiff", TargetKind::Tif},
                                                        {"PNG", TargetKind::Png}};
    for (const auto& [name, format] : names) {
        EXPECT_EQ(ParseFormat(name), format) << name;
        // The folder is called dir.png on purpose: the format must come from the file's own
        // extension, not from a dot earlier in the path.
        EXPECT_EQ(FormatOfName(std::string("dir.png/x.") + name), format) << name;
    }
    // Names that give no format: a path ending in a slash, a bare word without a dot, a name that
    // is nothing but an extension, and a.png.gz, where only the last extension counts.
    for (const char* name : {"gif", "jp", "", "x.png/", ".png", "png", "a.png.gz"})
        EXPECT_EQ(FormatOfName(name), std::nullopt) << name;
}

TEST(CliOptions, OutOfRangeNumbersAreLeftForTheLibraryToRefuse) {
    // -5 directly follows an option that needs a value, so it is read as that value and not as an
    // unknown option. For JPEG the parser checks only that the text is a whole number.
    const ParsedCommandLine parsed = Parse({"a", "--to", "jpg", "--quality", "0", "--smoothing", "-5"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert);
    EXPECT_EQ(Single(parsed).request.jpg.quality, 0);
    EXPECT_EQ(Single(parsed).request.jpg.smoothing, -5);
}

TEST(CliOptions, HelpWinsOverEverythingElse) {
    // Help needs neither a SOURCE nor a format. Reading ends at the first help, version or error:
    // --version before --bogus gives the version, while --bogus before -h gives the error.
    EXPECT_EQ(Parse({"--help"}).kind, ParsedCommandLine::Kind::Help);
    EXPECT_EQ(Parse({"a", "--to", "jpg", "--version"}).kind, ParsedCommandLine::Kind::Version);
    EXPECT_EQ(Parse({"--version", "--bogus"}).kind, ParsedCommandLine::Kind::Version);
    EXPECT_EQ(Parse({"a", "--bogus", "-h"}).kind, ParsedCommandLine::Kind::UsageError)
        << "arguments are read in order; the first error stops";
    EXPECT_EQ(Parse({"a", "-h", "--bogus"}).kind, ParsedCommandLine::Kind::Help);
}

// Every SOURCE gets the shared settings and its own target beside itself, in the order given.
TEST(CliOptions, SeveralSourcesEachConvertBesideThemselves) {
    const ParsedCommandLine parsed =
        Parse({"a.bmp", "--to", "jpg", "dir/b.png", "--quality", "90", "--", "-c.tif", "--grey"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert) << parsed.error;
    // An ASSERT, because the loop below indexes the four expected pairs with the same counter.
    ASSERT_EQ(parsed.conversions.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {{"a.bmp", "a.bmp.jpg"},
                                                            {"dir/b.png", "dir/b.png.jpg"},
                                                            {"-c.tif", "-c.tif.jpg"},
                                                            {"--grey", "--grey.jpg"}};
    for (size_t i = 0; i < parsed.conversions.size(); ++i) {
        const ConvertOptions& conversion = parsed.conversions[i];
        EXPECT_EQ(conversion.source, expected[i].first);
        EXPECT_EQ(conversion.target, expected[i].second);
        EXPECT_EQ(conversion.request.kind, TargetKind::Jpg);
        EXPECT_EQ(conversion.request.jpg.quality, 90) << "options after a SOURCE still apply to it";
        EXPECT_FALSE(conversion.request.jpg.grey) << "after -- even --grey is a file name";
    }
}

TEST(CliOptions, JobsAndQuietInEverySpelling) {
    // 0 means that no number was given; it cannot be typed, since -j 0 is a usage error. When the
    // option is repeated the last one wins, so --jobs=5 -j 2 gives 2.
    const std::pair<std::vector<const char*>, int> cases[] = {
        {{"a", "--to", "bmp"}, 0},
        {{"a", "--to", "bmp", "-j", "3"}, 3},
        {{"a", "--to", "bmp", "-j7"}, 7},
        {{"a", "--to", "bmp", "--jobs", "4"}, 4},
        {{"a", "--to", "bmp", "--jobs=5", "-j", "2"}, 2},
    };
    for (const auto& [arguments, jobs] : cases) {
        const ParsedCommandLine parsed = Parse(arguments);
        ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert) << parsed.error;
        EXPECT_EQ(parsed.jobs, jobs);
        EXPECT_FALSE(parsed.quiet);
    }
    EXPECT_TRUE(Parse({"a", "-q", "--to", "bmp"}).quiet);
    EXPECT_TRUE(Parse({"a", "--quiet", "--to", "bmp"}).quiet);
}

TEST(CliOptions, SharedSettingsGoToTheChosenTarget) {
    // The format is known only from the -o at the very end, so --quality, --lossless and --effort
    // have to wait until the whole line is read before they are given to a format.
    const ParsedCommandLine webp =
        Parse({"a.png", "--quality", "90", "--lossless", "--effort", "6", "-o", "b.webp"});
    ASSERT_EQ(webp.kind, ParsedCommandLine::Kind::Convert) << webp.error;
    // A named copy, so that the reference to its request below stays valid.
    const ConvertOptions options = Single(webp);
    const ConversionRequest& request = options.request;
    EXPECT_EQ(request.kind, TargetKind::Webp);
    EXPECT_EQ(request.webp.quality, 90);
    EXPECT_TRUE(request.webp.lossless);
    EXPECT_EQ(request.webp.effort, 6);
    // The 90 went to WebP alone; JPEG keeps its default of 75.
    EXPECT_EQ(request.jpg.quality, 75);
    // JPEG's quality range is still the library's to refuse.
    EXPECT_EQ(Single(Parse({"a", "--quality", "0", "--to", "jpg"})).request.jpg.quality, 0);
}

TEST(CliOptions, UsageErrorsSayWhatIsWrong) {
    // Each message is a fragment that the error must contain. Whether an option applies, and its
    // range, depends on the target: --effort runs 0..6 for webp, 0..9 for heif and 1..9 for jxl.
    // 99999999999 consists of digits only but does not fit a 32-bit int. In the row with two --to
    // options the last one counts, so jpeg is what contradicts x.TIFF.
    const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
        {{}, "SOURCE is missing"},
        {{"a"}, "--to is missing"},
        {{"a", "--to", "gif"}, "unknown format 'gif'"},
        {{"a", "--to"}, "--to needs a value"},
        {{"a", "b", "--to", "jpg", "-o", "out.jpg"}, "-o takes a single SOURCE; 2 were given"},
        {{"a", "--to", "jpg", "-j", "0"}, "-j needs a whole number of at least 1, not '0'"},
        {{"a", "--to", "jpg", "--jobs=-2"}, "--jobs needs a whole number of at least 1"},
        {{"a", "--to", "jpg", "-jx"}, "-j needs a whole number of at least 1, not 'x'"},
        {{"a", "--to", "jpg", "-j"}, "-j needs a value"},
        {{"a", "--to", "jpg", "--quiet=yes"}, "--quiet takes no value"},
        {{"a", "--to", "jpg", "--quality", "high"}, "whole number"},
        {{"a", "--to", "jpg", "--quality", "99999999999"}, "whole number"},
        {{"a", "--to", "jpg", "--quality", ""}, "whole number"},
        {{"a", "--to", "png", "--grey"}, "--grey applies only to --to jpg"},
        {{"a", "--to", "bmp", "--quality", "80"}, "--quality applies only to --to jpg"},
        {{"a", "--to", "jpg", "--eight-bit"}, "--eight-bit applies only to --to tif"},
        {{"a", "--to", "jpg", "--grey=1"}, "--grey takes no value"},
        {{"a", "--to", "jpg", "-x"}, "unknown option -x"},
        {{"a", "--to", "jpg", "-o", ""}, "non-empty TARGET"},
        {{"a", "--to", "png", "--png-level", "10"}, "--png-level needs a whole number 0..9, not '10'"},
        {{"a", "--to", "png", "--png-interlace", "line"}, "--png-interlace takes none or adam7"},
        {{"a", "--to", "tif", "--tiff-compress", "jpeg"}, "--tiff-compress takes none, lzw or deflate"},
        {{"a", "--to", "png", "--progressive"}, "--progressive applies only to --to jpg"},
        {{"a", "-o", "a.jpg", "--png-level", "3"}, "--png-level applies only to --to png"},
        {{"a", "--to", "bmp", "--tiff-compress", "lzw"}, "--tiff-compress applies only to --to tif"},
        {{"a", "--to", "png", "-o", "x.png", "-d", "out"}, "-o and -d exclude each other"},
        {{"a", "--to", "tif", "-o", "x.TIFF", "--to", "jpeg"}, "--to jpg contradicts -o x.TIFF, a tif name"},
        {{"-", "--to", "png"}, "standard input has no name"},
        {{"-", "--files-from", "-", "--to", "png", "-o", "x.png"}, "both the --files-from list and a SOURCE"},
        {{"a", "--to", "png", "-0"}, "-0 applies only to --files-from"},
        {{"a", "--to", "webp", "--quality", "101"}, "--quality needs a whole number 0..100, not '101'"},
        {{"a", "-o", "x.webp", "--effort", "7"}, "--effort needs a whole number 0..6, not '7'"},
        {{"a", "--to", "webp", "--effort=-1"}, "--effort needs a whole number 0..6, not '-1'"},
        {{"a", "--to", "png", "--lossless"}, "--lossless applies only to --to webp, jxl or avif"},
        {{"a", "--to", "heic", "--lossless"}, "--lossless applies only to --to webp, jxl or avif"},
        {{"a", "--to", "tif", "--quality", "80"},
         "--quality applies only to --to jpg, webp, jxl, avif or heic"},
        {{"a", "-o", "x.heif", "--effort", "10"}, "--effort needs a whole number 0..9, not '10'"},
        {{"a", "--to", "avif", "--quality", "-1"}, "--quality needs a whole number 0..100, not '-1'"},
        {{"a", "--to", "jxl", "--effort", "0"}, "--effort needs a whole number 1..9, not '0'"},
        {{"a", "--to", "webp", "--grey"}, "--grey applies only to --to jpg"},
    };
    for (const auto& [arguments, message] : cases) {
        const ParsedCommandLine parsed = Parse(arguments);
        EXPECT_EQ(parsed.kind, ParsedCommandLine::Kind::UsageError) << message;
        // Searching for a fragment leaves the rest of the line free. On failure the whole error is
        // printed, which shows what the parser said instead.
        EXPECT_NE(parsed.error.find(message), std::string::npos) << parsed.error;
    }
}

}  // namespace
}  // namespace velmora::cli

namespace velmora::cli {
namespace {

TEST(CliOptions, ResizeOptionsAndTheirUsageErrors) {
    // --crop comes before the --resize it depends on, so the check that they fit together has to
    // wait for the end of the line.
    const ParsedCommandLine parsed =
        Parse({"a.jpg", "--crop", "--to", "jpg", "--resize", "256x256^", "--shrink-only"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert) << parsed.error;
    // Binding the reference to a member of the returned object keeps that whole temporary alive to
    // the end of the test. This works because Single returns by value and only data members are
    // followed.
    const ResizeGeometry& resize = Single(parsed).request.resize;
    // The ^ after the size selects Cover, the one kind --crop is accepted with.
    EXPECT_EQ(resize.kind, ResizeGeometry::Kind::Cover);
    EXPECT_EQ(resize.width, 256u);
    EXPECT_TRUE(resize.crop);
    EXPECT_TRUE(resize.shrinkOnly);
    EXPECT_FALSE(Single(Parse({"a.jpg", "--to", "jpg"})).request.resize.Active()) << "off by default";

    // 0x10 is read as a width of zero, not as a hexadecimal number, and -10 is taken as the value
    // of --resize rather than as an option. 90000x90000 would be 8,100,000,000 pixels. --crop is
    // refused both without --resize and with a size that lacks the ^.
    const std::vector<std::pair<std::vector<const char*>, const char*>> refused = {
        {{"a.jpg", "--to", "jpg", "--resize", "big"}, "--resize: 'big' is not a size"},
        {{"a.jpg", "--to", "jpg", "--resize=0x10"}, "zero"},
        {{"a.jpg", "--to", "jpg", "--resize", "-10"}, "negative"},
        {{"a.jpg", "--to", "jpg", "--resize", "90000x90000"}, "past the largest picture"},
        {{"a.jpg", "--to", "jpg", "--resize"}, "--resize needs a value"},
        {{"a.jpg", "--to", "jpg", "--resize", "100x100", "--crop"}, "--crop needs --resize WxH^"},
        {{"a.jpg", "--to", "jpg", "--crop"}, "--crop needs --resize WxH^"},
        {{"a.jpg", "--to", "jpg", "--shrink-only"}, "--shrink-only needs --resize"},
    };
    for (const auto& [arguments, words] : refused) {
        const ParsedCommandLine bad = Parse(arguments);
        EXPECT_EQ(bad.kind, ParsedCommandLine::Kind::UsageError) << words;
        EXPECT_NE(bad.error.find(words), std::string::npos) << bad.error;
    }
}

}  // namespace
}  // namespace velmora::cli
