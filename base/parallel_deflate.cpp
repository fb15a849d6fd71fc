#include "base/parallel_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/deflate_join.h"
#include "base/thread_budget.h"

namespace velmora {

namespace {

constexpr int kWindowBits = 15;
constexpr size_t kZlibHeaderBytes = 2;
constexpr size_t kAdlerBytes = 4;
// The empty stored block DeflateJoiner may add to a part: a byte of header bits and padding, then
// LEN and NLEN.
constexpr size_t kJoinBytes = 5;

struct Part {
    size_t firstUnit = 0;
    size_t unitCount = 0;
    size_t bytes = 0;
};

struct PartResult {
    bool done = false;
    bool failed = false;
    std::vector<uint8_t> compressed;
    uint32_t adler = 1;
};

int CompressorLevel(int level) {
    return level < 0 ? kDefaultDeflateLevel : std::min(level, kMaxDeflateLevel);
}

// The two bytes a single zlib stream of these settings starts with; the FLEVEL field as
// libdeflate's own zlib wrapper fills it in.
void PutZlibHeader(const DeflateSettings& settings, uint8_t* out) {
    const int level = CompressorLevel(settings.level);
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((kWindowBits - 8) << 4)) << 8;
    header |= levelFlags << 6;
    header += 31 - header % 31;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header & 0xFF);
}

// Units are gathered until a part holds at least `partBytes`; there is always one part, so an
// empty source still gives a complete stream.
std::vector<Part> PlanParts(const DeflateSource& source, size_t partBytes) {
    std::vector<Part> parts;
    Part current;
    const size_t units = source.UnitCount();
    for (size_t unit = 0; unit < units; ++unit) {
        if (current.unitCount == 0) current.firstUnit = unit;
        ++current.unitCount;
        current.bytes += source.UnitBytes(unit);
        if (current.bytes >= partBytes) {
            parts.push_back(current);
            current = Part{};
        }
    }
    if (current.unitCount > 0 || parts.empty()) {
        if (current.unitCount == 0) current.firstUnit = units;
        parts.push_back(current);
    }
    return parts;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const noexcept {
        libdeflate_free_compressor(compressor);
    }
};

// One compressor per thread, used for every part it takes.
class PartCompressor {
  public:
    bool Init(const DeflateSettings& settings) {
        compressor_.reset(libdeflate_alloc_compressor(CompressorLevel(settings.level)));
        return compressor_ != nullptr && joiner_.Init();
    }

    // Compresses one part into result.compressed after `headroom` bytes left for the caller.
    // Throws std::bad_alloc when memory runs out.
    bool Compress(const DeflateSource& source, const Part& part, bool last, size_t headroom,
                  PartResult& result) {
        input_.resize(part.bytes);
        source.Produce(part.firstUnit, part.unitCount, input_);
        result.adler = libdeflate_adler32(1, input_.data(), input_.size());

        std::vector<uint8_t>& out = result.compressed;
        const size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), part.bytes);
        out.resize(headroom + bound + kJoinBytes + kAdlerBytes);
        const size_t written = libdeflate_deflate_compress(compressor_.get(), input_.data(), input_.size(),
                                                           out.data() + headroom, bound);
        if (written == 0) return false;
        out.resize(headroom + written);
        // Every part but the last ends on a byte boundary with no final block, so the next
        // part's bytes can follow it directly.
        return last || joiner_.MakeContinuable(out, headroom, part.bytes);
    }

  private:
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
    DeflateJoiner joiner_;
    std::vector<uint8_t> input_;
};

// What the threads of one ParallelDeflate share.
struct Shared {
    const DeflateSource& source;
    const DeflateSettings& settings;
    const std::vector<Part>& parts;
    std::vector<PartResult> results;
    std::mutex mutex;
    std::condition_variable changed;
    size_t nextPart = 0;
    size_t delivered = 0;
    size_t maxAhead = 2;
    bool stop = false;
};

bool CompressPart(PartCompressor& compressor, Shared& shared, size_t index, PartResult& result) {
    try {
        return compressor.Compress(shared.source, shared.parts[index], index + 1 == shared.parts.size(),
                                   index == 0 ? kZlibHeaderBytes : 0, result);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Work(Shared& shared) {
    PartCompressor compressor;
    const bool ready = compressor.Init(shared.settings);
    std::unique_lock lock(shared.mutex);
    if (!ready) {
        shared.stop = true;
        shared.changed.notify_all();
        return;
    }
    for (;;) {
        // Parts run at most a few ahead of the writer, so memory stays a few parts' worth.
        shared.changed.wait(lock, [&] {
            return shared.stop || shared.nextPart >= shared.parts.size() ||
                   shared.nextPart < shared.delivered + shared.maxAhead;
        });
        if (shared.stop || shared.nextPart >= shared.parts.size()) return;
        const size_t index = shared.nextPart++;
        lock.unlock();
        PartResult result;
        const bool ok = CompressPart(compressor, shared, index, result);
        lock.lock();
        shared.results[index] = std::move(result);
        shared.results[index].done = true;
        shared.results[index].failed = !ok;
        shared.changed.notify_all();
    }
}

// The caller's side: parts go to the sink strictly in order, the header before the first and the
// combined checksum after the last.
bool Deliver(Shared& shared, const DeflateSink& sink, const std::function<bool(size_t, PartResult&)>& next) {
    uLong adler = 1;
    for (size_t index = 0; index < shared.parts.size(); ++index) {
        PartResult result;
        if (!next(index, result)) return false;
        const Part& part = shared.parts[index];
        adler = adler32_combine(adler, result.adler, static_cast<z_off_t>(part.bytes));
        if (index == 0) PutZlibHeader(shared.settings, result.compressed.data());
        if (index + 1 == shared.parts.size()) {
            for (int shift = 24; shift >= 0; shift -= 8)
                result.compressed.push_back(static_cast<uint8_t>(adler >> shift));
        }
        if (!sink(result.compressed, part.firstUnit + part.unitCount)) return false;
    }
    return true;
}

bool RunInline(Shared& shared, const DeflateSink& sink) {
    PartCompressor compressor;
    if (!compressor.Init(shared.settings)) return false;
    return Deliver(shared, sink, [&](size_t index, PartResult& result) {
        return CompressPart(compressor, shared, index, result);
    });
}

// Tells the threads to finish on every way out, before they are joined.
struct StopOnExit {
    Shared& shared;
    ~StopOnExit() {
        const std::lock_guard lock(shared.mutex);
        shared.stop = true;
        shared.changed.notify_all();
    }
};

bool RunThreaded(Shared& shared, const DeflateSink& sink) {
    return Deliver(shared, sink, [&](size_t index, PartResult& result) {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.stop || shared.results[index].done; });
        if (!shared.results[index].done || shared.results[index].failed) return false;
        result = std::move(shared.results[index]);
        shared.results[index] = PartResult{};
        shared.delivered = index + 1;
        shared.changed.notify_all();
        return true;
    });
}

}  // namespace

bool ParallelDeflate(const DeflateSource& source, const DeflateSettings& settings, const DeflateSink& sink) {
    try {
        const std::vector<Part> parts = PlanParts(source, std::max<size_t>(settings.partBytes, 1));
        Shared shared{source, settings, parts, {}, {}, {}};
        shared.results.resize(parts.size());

        // The calling thread only waits and writes, so it lends its own core to a compressing
        // thread; with no core to spare it compresses every part itself.
        const HelperThreads helpers(parts.size() > 1 ? settings.helpers : 0);
        if (helpers.Granted() == 0) return RunInline(shared, sink);
        const int computing = helpers.Granted() + 1;
        shared.maxAhead = 2 * static_cast<size_t>(computing);
        std::vector<std::jthread> threads;
        // Reserved first: a growing vector could throw with threads already waiting on `shared`.
        threads.reserve(static_cast<size_t>(computing));
        try {
            for (int i = 0; i < computing; ++i) threads.emplace_back(Work, std::ref(shared));
        } catch (const std::system_error&) {
            // Fewer threads than granted still finish the work; none at all means doing it here.
        }
        if (threads.empty()) return RunInline(shared, sink);
        // Destroyed before the threads, so they are told to stop before being joined.
        const StopOnExit stopper{shared};
        return RunThreaded(shared, sink);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace velmora
