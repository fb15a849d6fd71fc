// File names as messages show them, and lists of names that are not lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/quoted_name.h"
#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

using cli::QuotedName;

struct QuoteCase {
    const char* name;
    std::string raw;
    std::string shown;
};

class CliQuotedName : public testing::TestWithParam<QuoteCase> {};

TEST_P(CliQuotedName, ShowsTheNameSafely) {
    EXPECT_EQ(QuotedName(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, CliQuotedName,
                         testing::Values(QuoteCase{"PlainStaysAsItIs", "photo one's.jpg", "photo one's.jpg"},
                                         QuoteCase{"Utf8StaysAsItIs",
                                                   "caf\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F.png",
                                                   "caf\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F.png"},
                                         QuoteCase{"NewlineAsCoreutilsShowsIt", "a\nb", "'a'$'\\n''b'"},
                                         QuoteCase{"EscapeSequenceInOctal", "\x1B[2Jx", "$'\\033''[2Jx'"},
                                         QuoteCase{"QuoteBesideAControl", "it's\t", "'it'\\''s'$'\\t'"},
                                         QuoteCase{"C1ControlInUtf8",
                                                   "a\xC2\x9B"
                                                   "1m",
                                                   "'a'$'\\302\\233''1m'"},
                                         QuoteCase{"BytesThatAreNotUtf8", "a\xFF", "'a'$'\\377'"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name holding a newline and a terminal sequence gives one message line, with no escape byte.
TEST(CliNames, MessagesNeverCarryControlCharacters) {
    ScratchDir scratch;
    const std::string missing = scratch.File("fake\nvelmora-convert: 9 files: 9 converted\x1B[2J.bmp");
    const std::string good = MakeBmp(scratch, "good\x1B]0;title\x07.bmp", 4, 3);
    const Outcome outcome = RunProgram({missing, good, "--to", "png", "-v", "-j", "1"});
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\x1B'), 0) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\x07'), 0) << outcome.err;
    // The failure, the verbose line and the summary: three lines, one per message.
    EXPECT_EQ(LineCount(outcome.err), 3u) << outcome.err;
    EXPECT_NE(outcome.err.find("fake'$'\\n''velmora-convert: 9 files"), std::string::npos) << outcome.err;
}

// Lists no file system could name: one endless line, or NUL bytes without names between them.
// Each stops at once with the reason, instead of exhausting memory or reading for ever.
TEST(CliNames, ListsThatAreNotListsStopWithAReason) {
    struct ListCase {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const std::vector<ListCase> cases = {
        {{"--files-from", "-", "--to", "png"},
         "standard input: cannot read the list of files: a name is longer than"},
        {{"--files-from", "-", "-0", "--to", "png"}, "cannot read the list of files: an empty name"},
    };
    for (const ListCase& c : cases) {
        const Outcome outcome = RunProgram(c.arguments, "/dev/zero");
        EXPECT_EQ(outcome.status, 3) << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    }
}

}  // namespace
}  // namespace velmora::test
