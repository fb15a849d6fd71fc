#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/support/test_support.h"

namespace velmora::cli {
namespace {

ParsedCommandLine Parse(std::vector<const char*> arguments) {
    return ParseCommandLine(arguments);
}

TEST(CliOptions, DefaultsAreThoseOfTheWindow) {
    const ParsedCommandLine parsed = Parse({"photo.bmp", "--to", "jpg"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert);
    EXPECT_EQ(parsed.options.source, "photo.bmp");
    EXPECT_EQ(parsed.options.target, "photo.bmp.jpg");
    EXPECT_EQ(parsed.options.format, TargetFormat::Jpg);
    EXPECT_FALSE(parsed.options.grey);
    EXPECT_EQ(parsed.options.quality, 75);
    EXPECT_TRUE(parsed.options.optimize);
    EXPECT_EQ(parsed.options.smoothing, 0);
    EXPECT_FALSE(parsed.options.eightBit);
}

TEST(CliOptions, DefaultTargetAppendsTheFormatsExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "a.png.jpg"}, {"bmp", "a.png.bmp"}, {"tif", "a.png.tif"}, {"png", "a.png.png"}};
    for (const auto& [format, target] : cases) {
        const ParsedCommandLine parsed = Parse({"--to", format, "a.png"});
        ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert) << format;
        EXPECT_EQ(parsed.options.target, target);
    }
}

TEST(CliOptions, ReadsEveryOptionInBothSpellings) {
    const ParsedCommandLine jpg = Parse({"--quality=90", "--grey", "in.tif", "--no-optimize", "--smoothing",
                                         "12", "--to=jpg", "-o", "out.jpg"});
    ASSERT_EQ(jpg.kind, ParsedCommandLine::Kind::Convert) << jpg.error;
    EXPECT_EQ(jpg.options.source, "in.tif");
    EXPECT_EQ(jpg.options.target, "out.jpg");
    EXPECT_TRUE(jpg.options.grey);
    EXPECT_EQ(jpg.options.quality, 90);
    EXPECT_FALSE(jpg.options.optimize);
    EXPECT_EQ(jpg.options.smoothing, 12);

    const ParsedCommandLine tif = Parse({"--to", "tif", "--eight-bit", "--", "-dash.png"});
    ASSERT_EQ(tif.kind, ParsedCommandLine::Kind::Convert) << tif.error;
    EXPECT_TRUE(tif.options.eightBit);
    EXPECT_EQ(tif.options.source, "-dash.png");
    EXPECT_EQ(tif.options.target, "-dash.png.tif");
}

TEST(CliOptions, OutOfRangeNumbersAreLeftForTheLibraryToRefuse) {
    const ParsedCommandLine parsed = Parse({"a", "--to", "jpg", "--quality", "0", "--smoothing", "-5"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::Convert);
    EXPECT_EQ(parsed.options.quality, 0);
    EXPECT_EQ(parsed.options.smoothing, -5);
}

TEST(CliOptions, HelpWinsOverEverythingElse) {
    EXPECT_EQ(Parse({"--help"}).kind, ParsedCommandLine::Kind::Help);
    EXPECT_EQ(Parse({"a", "--bogus", "-h"}).kind, ParsedCommandLine::Kind::UsageError)
        << "arguments are read in order; the first error stops";
    EXPECT_EQ(Parse({"a", "-h", "--bogus"}).kind, ParsedCommandLine::Kind::Help);
}

TEST(CliOptions, UsageErrorsSayWhatIsWrong) {
    const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
        {{}, "SOURCE is missing"},
        {{"a"}, "--to is missing"},
        {{"a", "--to", "gif"}, "unknown format 'gif'"},
        {{"a", "--to"}, "--to needs a value"},
        {{"a", "b", "--to", "jpg"}, "only one SOURCE"},
        {{"a", "--to", "jpg", "--quality", "high"}, "whole number"},
        {{"a", "--to", "jpg", "--quality", "99999999999"}, "whole number"},
        {{"a", "--to", "jpg", "--quality", ""}, "whole number"},
        {{"a", "--to", "png", "--grey"}, "--grey applies only to --to jpg"},
        {{"a", "--to", "bmp", "--quality", "80"}, "--quality applies only to --to jpg"},
        {{"a", "--to", "jpg", "--eight-bit"}, "--eight-bit applies only to --to tif"},
        {{"a", "--to", "jpg", "--grey=1"}, "--grey takes no value"},
        {{"a", "--to", "jpg", "-x"}, "unknown option -x"},
        {{"a", "--to", "jpg", "-o", ""}, "non-empty TARGET"},
    };
    for (const auto& [arguments, message] : cases) {
        const ParsedCommandLine parsed = Parse(arguments);
        EXPECT_EQ(parsed.kind, ParsedCommandLine::Kind::UsageError) << message;
        EXPECT_NE(parsed.error.find(message), std::string::npos) << parsed.error;
    }
}

}  // namespace
}  // namespace velmora::cli
