/*
 * Checks that a source compressed in parts, with or without helpers, yields one valid zlib stream.
 * BytesSource supplies reproducible data cut into units, Compress gathers what the sink receives,
 * and Inflate decodes it with zlib for comparison with the source. The tests vary part size,
 * helper count and level, and compare the output with a run that has no helpers. They also bound
 * the size lost by splitting and check that a sink can stop the run.
 */
#include "base/parallel_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Units of varied sizes over one byte string that repeats itself at distances near and beyond
// deflate's window, so a part that lost its dictionary would decode wrongly or compress worse.
class BytesSource final : public DeflateSource {
  public:
    BytesSource(size_t units, size_t salt) {
        size_t at = 0;
        for (size_t u = 0; u < units; ++u) {
            // Sizes stay within 0 to 5000. With salt 3, unit 1 has (7919 + 3) % 5000 + 1 = 2923
            // bytes. Only units whose number is a multiple of five can be empty, when the
            // remainder is 0.
            const size_t size = (u * 7919 + salt) % 5000 + (u % 5 == 0 ? 0 : 1);  // some empty units
            // Units lie back to back, so offsets_ holds running totals and a run of units can be
            // copied in one piece.
            offsets_.push_back(at);
            sizes_.push_back(size);
            at += size;
        }
        bytes_.resize(at);
        uint32_t state = static_cast<uint32_t>(salt) * 2654435761u + 1;
        for (size_t i = 0; i < at; ++i) {
            state = state * 1103515245u + 12345u;
            // Mostly copies of earlier bytes 40000 or 300 back, some fresh noise.
            if (i >= 40000 && (state >> 16) % 3 == 0) {
                // 40000 back is beyond deflate's 32768-byte window, so such a copy cannot be
                // matched directly.
                bytes_[i] = bytes_[i - 40000];
            } else if (i >= 300 && (state >> 16) % 3 == 1) {
                // 300 back is well inside the window, and near the start of a part it reaches into
                // the part before.
                bytes_[i] = bytes_[i - 300];
            } else {
                bytes_[i] = static_cast<uint8_t>(state >> 24);
            }
        }
    }
    size_t UnitCount() const override { return sizes_.size(); }
    size_t UnitBytes(size_t unit) const override { return sizes_[unit]; }
    // Only reads what the constructor filled in, so concurrent calls need no lock.
    void Produce(size_t first, size_t count, std::span<uint8_t> out) const override {
        size_t length = 0;
        for (size_t u = first; u < first + count; ++u) length += sizes_[u];
        // The buffer must fit the requested units exactly. On a mismatch ASSERT_EQ records the
        // failure and returns from Produce alone, not from the test.
        ASSERT_EQ(out.size(), length);
        // With no units offsets_ is empty, so indexing it for an empty run could go out of bounds.
        if (length > 0) std::memcpy(out.data(), bytes_.data() + offsets_[first], length);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<size_t> offsets_;
    std::vector<size_t> sizes_;
    std::vector<uint8_t> bytes_;
};

struct Stream {
    bool ok = false;
    std::vector<uint8_t> bytes;
    // One entry for each sink call, holding the count of units it reported as done.
    std::vector<size_t> unitsDone;
};

Stream Compress(const DeflateSource& source, size_t partBytes, int helpers, int level = 6) {
    DeflateSettings settings;
    settings.level = level;
    settings.partBytes = partBytes;
    settings.helpers = helpers;
    Stream stream;
    stream.ok = ParallelDeflate(source, settings, [&](std::span<const uint8_t> bytes, size_t unitsDone) {
        // The bytes are copied during the call, so the stream does not depend on how long the span
        // stays valid.
        stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end());
        stream.unitsDone.push_back(unitsDone);
        return true;
    });
    return stream;
}

// zlib's own inflate, checking the header and the Adler-32 at the end; nothing may follow.
bool Inflate(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    uint8_t chunk[65536];
    int status = Z_OK;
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

struct SplitCase {
    size_t units;
    size_t partBytes;
    int helpers;
};

class ParallelDeflateSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParallelDeflateSplits, JoinedPartsInflateToTheSourceBytesAndDoNotDependOnThreads) {
    const SplitCase& c = GetParam();
    const BytesSource source(c.units, c.units + c.partBytes);
    const Stream stream = Compress(source, c.partBytes, c.helpers);
    ASSERT_TRUE(stream.ok);
    std::vector<uint8_t> inflated;
    ASSERT_TRUE(Inflate(stream.bytes, inflated));
    EXPECT_EQ(inflated, source.Bytes());
    // Units are reported in order and all of them by the end.
    ASSERT_FALSE(stream.unitsDone.empty());
    EXPECT_TRUE(std::is_sorted(stream.unitsDone.begin(), stream.unitsDone.end()));
    // back() needs at least one entry, so even a source without units has to reach the sink once.
    EXPECT_EQ(stream.unitsDone.back(), c.units);
    // The same parts on the calling thread alone give the same bytes.
    EXPECT_EQ(Compress(source, c.partBytes, 0).bytes, stream.bytes);
}

// The part sizes run from one byte, through just above the 32768-byte window, to 1 << 30. The last
// exceeds the 1000000 bytes that 200 units can hold at most, so everything fits in one part.
INSTANTIATE_TEST_SUITE_P(Cases, ParallelDeflateSplits,
                         ::testing::Values(SplitCase{0, 1024, 1}, SplitCase{1, 1024, 1}, SplitCase{1, 1, 3},
                                           SplitCase{40, 1, 1}, SplitCase{40, 1, 3}, SplitCase{200, 7, 2},
                                           SplitCase{200, 4999, 1}, SplitCase{200, 32768 + 5, 1},
                                           SplitCase{200, 100000, 4}, SplitCase{200, size_t{1} << 30, 1}));

TEST(ParallelDeflate, EveryLevelGivesAValidStream) {
    const BytesSource source(60, 3);
    // The range goes past 9, zlib's highest level, up to libdeflate's 12.
    for (int level : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
        const Stream stream = Compress(source, 20000, 1, level);
        ASSERT_TRUE(stream.ok) << "level " << level;
        std::vector<uint8_t> inflated;
        EXPECT_TRUE(Inflate(stream.bytes, inflated)) << "level " << level;
        EXPECT_EQ(inflated, source.Bytes()) << "level " << level;
    }
}

TEST(ParallelDeflate, IndependentPartsCostUnderOnePercent) {
    const BytesSource source(800, 11);  // about 2 MB
    // 800 units hold at most 4000000 bytes, so this run is a single part and serves as the
    // baseline.
    const size_t whole = Compress(source, size_t{1} << 30, 0).bytes.size();
    const size_t split = Compress(source, 64 * 1024, 1).bytes.size();
    EXPECT_LT(static_cast<double>(split), static_cast<double>(whole) * 1.01) << whole << " vs " << split;
}

TEST(ParallelDeflate, ASinkThatStopsEndsTheRunWithFalse) {
    const BytesSource source(300, 5);
    for (int helpers : {0, 1, 3}) {
        // A plain int is enough only if the sink is never called by two threads at once.
        int calls = 0;
        DeflateSettings settings;
        settings.partBytes = 5000;
        settings.helpers = helpers;
        const bool ok =
            ParallelDeflate(source, settings, [&](std::span<const uint8_t>, size_t) { return ++calls < 3; });
        EXPECT_FALSE(ok) << helpers << " helpers";
        // The third call returns false, and no call may follow it, even when helpers are at work
        // on later parts.
        EXPECT_EQ(calls, 3) << helpers << " helpers";
    }
}

}  // namespace
}  // namespace velmora
