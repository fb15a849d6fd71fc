/*
 * Stores, appends, cuts and compares short texts in a buffer and checks the returned int together
 * with what the buffer then holds. The tests read the text back through TextOf, which gives an
 * empty buffer a printable form. Lengths in characters follow the process-wide LC_CTYPE locale, so
 * the two tests that count multibyte text set that locale themselves before they count.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/text_buffer.h"

namespace velmora {
namespace {

// An empty buffer's Text() is a null pointer, which std::string must not be built from; the marker
// also lets a table row expect emptiness.
std::string TextOf(const TextBuffer& t) {
    return t.Text() == nullptr ? std::string("<empty>") : t.Text();
}

TEST(TextBuffer, EmptyTextIsNeverStored) {
    TextBuffer t;
    EXPECT_EQ(t.Assign(""), 0);
    EXPECT_TRUE(t.Empty());
    EXPECT_EQ(t.Assign(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(t.Text(), nullptr);
    EXPECT_EQ(t.ByteLength(), 0);

    ASSERT_EQ(t.Assign("abc"), 1);
    EXPECT_EQ(t.Append(""), 0);
    EXPECT_EQ(TextOf(t), "abc");
    // The terminating zero is counted: three letters give 4, while an empty buffer gives 0, not 1.
    EXPECT_EQ(t.ByteLength(), 4);

    TextBuffer fresh;
    EXPECT_EQ(fresh.Append("x"), 1);
    EXPECT_EQ(TextOf(fresh), "x");
}

TEST(TextBuffer, AppendNumberWritesDecimal) {
    TextBuffer t;
    t.Assign("PXLSTORE");
    EXPECT_EQ(t.AppendNumber(0), 1);
    EXPECT_EQ(TextOf(t), "PXLSTORE0");
    t.AppendNumber(-5);
    EXPECT_EQ(TextOf(t), "PXLSTORE0-5");
}

// `start` counts from 1: start 2 with count 2 cuts "bc" out of "abcd".
struct MidCase {
    int start;
    uint32_t count;
    int result;
    const char* text;
};

// GoogleTest finds this by its name and prints the call instead of the struct's raw bytes.
void PrintTo(const MidCase& c, std::ostream* os) {
    *os << "Mid(" << c.start << ", " << c.count << ")";
}

class TextBufferMid : public ::testing::TestWithParam<MidCase> {};

TEST_P(TextBufferMid, CutsByCharacters) {
    const MidCase& c = GetParam();
    TextBuffer t;
    t.Assign("abcd");
    TextBuffer out;
    // Earlier text in `out` shows that a cut returning 0 empties it.
    out.Assign("previous");
    EXPECT_EQ(t.Mid(out, c.start, c.count), c.result);
    EXPECT_EQ(TextOf(out), c.text);
}

// A count past the end is clipped, so 10 from position 3 gives "cd"; start 0 and start 5 lie
// outside 1..4.
INSTANTIATE_TEST_SUITE_P(Abcd, TextBufferMid,
                         ::testing::Values(MidCase{2, 2, 1, "bc"}, MidCase{3, 10, 1, "cd"},
                                           MidCase{5, 1, 0, "<empty>"}, MidCase{0, 2, 0, "<empty>"},
                                           MidCase{1, 0, 0, "<empty>"}));

TEST(TextBuffer, LeftAndRightRespectCounts) {
    TextBuffer t;
    t.Assign("abcd");
    TextBuffer out;
    out.Assign("keep");
    // Asking for 5 of 4 characters leaves `out` alone, whereas asking for 0 empties it; both
    // return 0.
    EXPECT_EQ(t.Left(out, 5), 0);
    EXPECT_EQ(TextOf(out), "keep");
    EXPECT_EQ(t.Left(out, 0), 0);
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(t.Right(out, 2), 1);
    EXPECT_EQ(TextOf(out), "cd");
    // The result may be written into the buffer it is cut from.
    EXPECT_EQ(t.Left(t, 3), 1);
    EXPECT_EQ(TextOf(t), "abc");
}

TEST(TextBuffer, EqualsWithAndWithoutCase) {
    TextBuffer t;
    t.Assign("abc");
    EXPECT_EQ(t.Equals("ABC", true), 1);
    EXPECT_EQ(t.Equals("ABC", false), 0);
    EXPECT_EQ(t.Equals("abc", false), 1);
}

// Multibyte characters count as one: a path cut by characters never splits one.
TEST(TextBuffer, CountsMultibyteCharactersInUtf8Locale) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "C.UTF-8 locale missing";
    TextBuffer t;
    t.Assign(
        "\xE7\x94\xBB"
        "a");  // a CJK character, then 'a'
    EXPECT_EQ(t.CharCount(), 2u);
    // Three bytes for the first character, one for 'a' and the terminator.
    EXPECT_EQ(t.ByteLength(), 5);
    TextBuffer out;
    EXPECT_EQ(t.Right(out, 1), 1);
    EXPECT_EQ(TextOf(out), "a");
    EXPECT_EQ(t.Left(out, 1), 1);
    EXPECT_EQ(TextOf(out), "\xE7\x94\xBB");
    // The locale outlives the test, so it is put back for those that run later.
    std::setlocale(LC_CTYPE, "C");
}

TEST(TextBuffer, CLocaleCountsBytes) {
    std::setlocale(LC_CTYPE, "C");
    TextBuffer t;
    t.Assign(
        "\xE7\x94\xBB"
        "a");
    EXPECT_EQ(t.CharCount(), 4u);
}

}  // namespace
}  // namespace velmora
