#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace velmora {

// The bytes to compress, as a sequence of units (a PNG's filtered rows) whose sizes are known up
// front and each of which can be made on any thread: Produce must be safe to call from several
// threads at once and give the same bytes every time.
class DeflateSource {
  public:
    virtual ~DeflateSource() = default;
    virtual size_t UnitCount() const = 0;
    virtual size_t UnitBytes(size_t unit) const = 0;
    // Writes units [first, first + count) back to back into `out`, which holds their bytes exactly.
    virtual void Produce(size_t first, size_t count, std::span<uint8_t> out) const = 0;
};

// The compressor's (libdeflate's) levels: 0 stores, 1 is fastest, 12 smallest.
constexpr int kDefaultDeflateLevel = 6;
constexpr int kMaxDeflateLevel = 12;

struct DeflateSettings {
    int level = kDefaultDeflateLevel;  // 0..kMaxDeflateLevel; below 0 means the default
    // Units are gathered into parts of at least this many bytes (a unit is never split).
    size_t partBytes = size_t{1} << 20;
    // Helper threads to ask the process budget for; the calling thread only writes.
    int helpers = 1;
};

// Receives the compressed stream in order, on the calling thread, with the number of units now
// completely covered by what was delivered. Returns false to stop.
using DeflateSink = std::function<bool(std::span<const uint8_t> bytes, size_t unitsDone)>;

// Writes one zlib stream of all the source's bytes to `sink`. The parts are compressed
// independently with libdeflate, on helper threads when the budget has cores to spare; every part
// but the last loses its final-block mark and ends on a byte boundary (DeflateJoiner), so they
// join into one valid stream whose Adler-32 is combined from theirs (the way pigz splits its
// work). libdeflate takes no dictionary, so a part's first bytes find no matches in the one
// before: with parts of a MiB that costs about 0.1% on photos. The bytes depend only on the source
// and the settings, never on how many threads ran. False when compressing fails, memory runs out
// or the sink stops; the sink may then have received part of the stream.
bool ParallelDeflate(const DeflateSource& source, const DeflateSettings& settings, const DeflateSink& sink);

}  // namespace velmora
