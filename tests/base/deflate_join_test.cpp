/*
 * Checks that separately compressed raw deflate streams can be edited so that another stream may
 * follow, giving one valid stream. libdeflate compresses each piece, MakeContinuable changes all
 * but the last in place, and the last is appended untouched so that its final block ends the
 * whole. zlib, a separate decoder, then inflates the result, which must equal the inputs in order.
 * A second test feeds the joiner streams that do not match the stated inflated size and expects a
 * refusal.
 */
#include "base/deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Text-like bytes with repeats (long matches, dynamic blocks) or noise (stored blocks).
std::vector<uint8_t> Bytes(size_t size, uint32_t salt, bool noisy) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = salt * 2654435761u + 7;
    for (size_t i = 0; i < size; ++i) {
        // Unsigned wraparound makes this a generator modulo 2^32, whose low bits repeat after a
        // few steps, so the code below draws on the high bits only.
        state = state * 1103515245u + 12345u;
        // In text mode, from index 97 on, about three bytes in four copy the one 97 back; the
        // others are letters from 'a' to 'g'.
        bytes[i] = noisy                                 ? static_cast<uint8_t>(state >> 24)
                   : (i >= 97 && (state >> 16) % 4 != 0) ? bytes[i - 97]
                                                         : static_cast<uint8_t>('a' + (state >> 24) % 7);
    }
    return bytes;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& bytes, int level) {
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    // The bound is the worst case for this input size, so the compressor cannot run out of room;
    // the buffer is then cut to the length it returns.
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), bytes.size()));
    out.resize(
        libdeflate_deflate_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size()));
    return out;
}

// zlib's raw inflate of the whole stream; empty unless it ends exactly at its final block.
bool InflateRaw(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out) {
    z_stream z{};
    // Negative window bits ask zlib for raw deflate, without header or checksum, and 15 allows the
    // full 32 KB window.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t chunk[4096];
    int status = Z_OK;
    // A stream that is cut short cannot keep this loop running: once inflate can make no progress
    // it returns Z_BUF_ERROR instead of Z_OK.
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Streams of every size class, levels and block kinds end at every bit position of their last
// byte; each joined before a final one must inflate to the bytes of all of them in order.
TEST(DeflateJoiner, JoinedStreamsInflateToTheConcatenation) {
    DeflateJoiner joiner;
    ASSERT_TRUE(joiner.Init());
    size_t caseNumber = 0;
    for (const int level : {0, 1, 4, 6, 12}) {
        for (const bool noisy : {false, true}) {
            for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{77}, size_t{1000},
                                      size_t{4099}, size_t{70001}, size_t{400003}}) {
                ++caseNumber;
                const std::vector<uint8_t> first = Bytes(size, static_cast<uint32_t>(caseNumber), noisy);
                // The second piece is never empty and has the opposite kind of content, so both
                // kinds meet at a join. For size 70001 it is 1001 + 10 = 1011 bytes long.
                const std::vector<uint8_t> second =
                    Bytes(size % 3000 + 10, static_cast<uint32_t>(size), !noisy);
                const std::vector<uint8_t> last = Bytes(333, static_cast<uint32_t>(level), false);
                // Something before the stream, as the zlib header is in the writer.
                std::vector<uint8_t> joined = {0xAB, 0xCD};
                const std::vector<uint8_t> firstStream = RawDeflate(first, level);
                joined.insert(joined.end(), firstStream.begin(), firstStream.end());
                // The stream starts at offset 2, behind the two leading bytes, and must inflate to
                // exactly first.size() bytes.
                ASSERT_TRUE(joiner.MakeContinuable(joined, 2, first.size())) << level << " " << size;
                std::vector<uint8_t> secondStream = RawDeflate(second, level);
                ASSERT_TRUE(joiner.MakeContinuable(secondStream, 0, second.size()));
                joined.insert(joined.end(), secondStream.begin(), secondStream.end());
                const std::vector<uint8_t> lastStream = RawDeflate(last, level);
                joined.insert(joined.end(), lastStream.begin(), lastStream.end());

                std::vector<uint8_t> expected = first;
                expected.insert(expected.end(), second.begin(), second.end());
                expected.insert(expected.end(), last.begin(), last.end());
                std::vector<uint8_t> inflated;
                // The two leading bytes are no part of the deflate data, so they are left out
                // here.
                ASSERT_TRUE(InflateRaw(std::vector<uint8_t>(joined.begin() + 2, joined.end()), inflated))
                    << "level " << level << " size " << size << (noisy ? " noisy" : "");
                EXPECT_EQ(inflated, expected) << "level " << level << " size " << size;
            }
        }
    }
}

TEST(DeflateJoiner, RefusesAStreamThatDoesNotInflateToTheExpectedBytes) {
    DeflateJoiner joiner;
    ASSERT_TRUE(joiner.Init());
    const std::vector<uint8_t> bytes = Bytes(5000, 3, false);
    const std::vector<uint8_t> stream = RawDeflate(bytes, 6);
    struct Case {
        std::string what;
        std::vector<uint8_t> stream;
        size_t inflatedBytes;
    };
    // Forty bytes of 0xFF begin with block type 3, which deflate reserves. The empty input is
    // refused although zero bytes are expected, because even a stream of no data needs a block.
    std::vector<Case> cases = {
        {"one byte fewer expected", stream, bytes.size() - 1},
        {"one byte more expected", stream, bytes.size() + 1},
        {"cut short", std::vector<uint8_t>(stream.begin(), stream.end() - 3), bytes.size()},
        {"a byte after the end", stream, bytes.size()},
        {"not deflate at all", std::vector<uint8_t>(40, 0xFF), 0},
        {"nothing", {}, 0},
    };
    // The index ties this to the fourth entry above; reordering the table would append the byte to
    // another case.
    cases[3].stream.push_back(0);
    for (Case& c : cases) {
        const size_t length = c.stream.size();
        EXPECT_FALSE(joiner.MakeContinuable(c.stream, 0, c.inflatedBytes)) << c.what;
        // A refusal must not grow or shrink the caller's buffer.
        EXPECT_EQ(c.stream.size(), length) << c.what;
    }
    // The joiner is still good for the next stream after refusals.
    std::vector<uint8_t> good = stream;
    EXPECT_TRUE(joiner.MakeContinuable(good, 0, bytes.size()));
}

}  // namespace
}  // namespace velmora
