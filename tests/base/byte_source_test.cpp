/*
 * Checks that a source opened from a file and one borrowing memory behave alike, directly and
 * through a cursor. Whole-source checks cover the size, the head and reads at an offset; the
 * cursor checks compare every piece with an in-memory copy of the file. The rest covers what Open
 * refuses and how the returned Status tells an unsupported kind of file from a system error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

TEST(ByteSource, FileAndMemoryGiveTheSameBytes) {
    ScratchDir dir;
    // The extra 100 bytes make the source longer than its head, so the head must be cut at
    // kHeadBytes and the tail read below starts exactly where the head ends.
    std::vector<uint8_t> bytes(ByteSource::kHeadBytes + 100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    test::WriteBytes(dir.File("data"), bytes);

    ByteSource file;
    ASSERT_TRUE(file.Open(dir.File("data").c_str()).IsOk());
    ByteSource memory;
    memory.Borrow(bytes, "dropped");
    for (const ByteSource* source : {&file, &memory}) {
        EXPECT_EQ(source->Size(), bytes.size());
        ASSERT_EQ(source->Head().size(), ByteSource::kHeadBytes);
        EXPECT_TRUE(std::equal(source->Head().begin(), source->Head().end(), bytes.begin()));
        // A read running past the end stops there.
        std::vector<uint8_t> tail(300);
        EXPECT_EQ(source->ReadAt(bytes.size() - 100, tail), 100U);
        EXPECT_EQ(tail[0], bytes[bytes.size() - 100]);
        EXPECT_EQ(source->ReadAt(bytes.size() + 5, tail), 0U);

        SourceCursor cursor(*source);
        std::vector<uint8_t> part(10);
        EXPECT_TRUE(cursor.Seek(bytes.size() - 4));
        EXPECT_EQ(cursor.Read(part), 4U);
        // Seeking beyond the end is refused, but it is not an error of the source: Error() stays
        // OK, just as it does after the short read of 4 bytes out of 10.
        EXPECT_FALSE(cursor.Seek(bytes.size() + 1));
        EXPECT_TRUE(cursor.Error().IsOk());
    }
    EXPECT_EQ(memory.Name(), "dropped");
}

// A cursor over a file reads small pieces out of a read-ahead window: whatever the pieces' sizes
// and the seeks between them (back into the window, past it, across its edge, larger than it, up to
// and past the end), every piece holds the file's bytes at the cursor, as reading the memory does.
TEST(ByteSource, CursorPiecesAndSeeksGiveTheFileBytes) {
    ScratchDir dir;
    std::vector<uint8_t> bytes(300000);
    // i * 131 alone repeats every 256 bytes, which would hide a piece taken from the wrong place.
    // The added i >> 9 breaks that: bytes 65536 apart differ by 128.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    test::WriteBytes(dir.File("data"), bytes);
    ByteSource file;
    ASSERT_TRUE(file.Open(dir.File("data").c_str()).IsOk());

    struct Step {
        uint64_t seekTo;  // kStay: read on from where the last piece ended
        size_t piece;
    };
    constexpr uint64_t kStay = UINT64_MAX;
    // Requests near the end shrink: 4 bytes at 299990 leave the cursor at 299994, so the next 20
    // yield 6 and the 5 after that yield none. The last step reads an empty piece, which must
    // leave the cursor at 1000.
    const std::vector<Step> steps = {
        {kStay, 8},       {kStay, 4},     {kStay, 1},      {kStay, 8192}, {2, 30},
        {kStay, 65536},   {65530, 12},    {kStay, 100000}, {70000, 3},    {65535, 2},
        {kStay, 65535},   {0, 1},         {299990, 4},     {kStay, 20},   {kStay, 5},
        {131072, 131072}, {kStay, 40000}, {299999, 1},     {kStay, 1},    {1000, 0},
    };
    SourceCursor cursor(file);
    uint64_t at = 0;
    for (const Step& step : steps) {
        if (step.seekTo != kStay) {
            ASSERT_TRUE(cursor.Seek(step.seekTo));
            at = step.seekTo;
        }
        std::vector<uint8_t> piece(step.piece, 0xEE);
        // The subtraction cannot wrap: the seek targets lie inside the file, and at grows only by
        // what was expected to be read.
        const size_t expected = static_cast<size_t>(std::min<uint64_t>(step.piece, bytes.size() - at));
        ASSERT_EQ(cursor.Read(piece), expected) << "piece of " << step.piece << " at " << at;
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(expected),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            << "piece of " << step.piece << " at " << at;
        at += expected;
        ASSERT_EQ(cursor.Tell(), at);
    }
    EXPECT_TRUE(cursor.Error().IsOk());
}

TEST(ByteSource, ShortFileHasAShortHead) {
    ScratchDir dir;
    test::WriteBytes(dir.File("tiny"), {1, 2, 3});
    ByteSource source;
    ASSERT_TRUE(source.Open(dir.File("tiny").c_str()).IsOk());
    EXPECT_EQ(source.Head().size(), 3U);
}

TEST(ByteSource, RefusesWhatIsNoRegularFileAtOnce) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ByteSource source;

    const auto start = std::chrono::steady_clock::now();
    Status fifo = source.Open(dir.File("fifo").c_str());
    // A FIFO without a writer must not block the open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(fifo.Code(), StatusCode::Unsupported);
    EXPECT_EQ(fifo.Message(), "not a regular file");

    // The same source is opened again after each refusal, so a failed Open must leave it ready for
    // another try.
    Status folder = source.Open(dir.Path().c_str());
    EXPECT_EQ(folder.Code(), StatusCode::Unsupported);
    EXPECT_EQ(folder.Message(), "is a folder");

    Status missing = source.Open(dir.File("missing").c_str());
    EXPECT_EQ(missing.Code(), StatusCode::Io);
    // The system's errno is kept beside the message, which ends in the system's own text for it.
    EXPECT_EQ(missing.Errno(), ENOENT);
    EXPECT_EQ(missing.Message(), "cannot open the source: No such file or directory");
    EXPECT_FALSE(source.IsOpen());
}

}  // namespace
}  // namespace velmora
