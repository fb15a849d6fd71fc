#include "base/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_budget.h"

namespace velmora {

namespace {

// Deflate's window: a part primed with this much of what came before finds every match a single
// stream would have found.
constexpr size_t kWindowBytes = 32768;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr size_t kZlibHeaderBytes = 2;
// zlib counts input in 32-bit units; a larger part is fed in slices.
constexpr size_t kMaxSliceBytes = size_t{1} << 30;

struct Part {
    size_t firstUnit = 0;
    size_t unitCount = 0;
    size_t bytes = 0;
};

struct PartResult {
    bool done = false;
    bool failed = false;
    std::vector<uint8_t> compressed;
    uLong adler = 1;
};

int ZlibLevel(int level) {
    return level < 0 ? Z_DEFAULT_COMPRESSION : std::min(level, Z_BEST_COMPRESSION);
}

// The two bytes a single zlib stream of these settings would start with.
void PutZlibHeader(const DeflateSettings& settings, uint8_t* out) {
    const int level = settings.level < 0 ? 6 : std::min(settings.level, 9);
    // The FLEVEL field as zlib's own deflate fills it in.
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

// One raw deflate stream per thread, reset for every part.
class PartCompressor {
  public:
    PartCompressor() = default;
    ~PartCompressor() {
        if (ready_) deflateEnd(&stream_);
    }
    PartCompressor(const PartCompressor&) = delete;
    PartCompressor& operator=(const PartCompressor&) = delete;

    bool Init(const DeflateSettings& settings) {
        const int strategy = settings.strategy == DeflateStrategy::Filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        ready_ = deflateInit2(&stream_, ZlibLevel(settings.level), Z_DEFLATED, -kWindowBits, kMemLevel,
                              strategy) == Z_OK;
        return ready_;
    }

    // Compresses one part into result.compressed after `headroom` bytes left for the caller.
    // Throws std::bad_alloc when memory runs out.
    bool Compress(const DeflateSource& source, const Part& part, bool last, size_t headroom,
                  PartResult& result) {
        if (deflateReset(&stream_) != Z_OK) return false;
        if (part.firstUnit > 0 && !PrimeWithWhatCameBefore(source, part.firstUnit)) return false;

        input_.resize(part.bytes);
        source.Produce(part.firstUnit, part.unitCount, input_);
        result.adler = adler32_z(adler32(0, nullptr, 0), input_.data(), input_.size());

        std::vector<uint8_t>& out = result.compressed;
        out.resize(headroom + deflateBound(&stream_, static_cast<uLong>(part.bytes)) + 64);
        size_t written = headroom;
        size_t consumed = 0;
        // Every part but the last ends on a byte boundary with no final bit, so the next part's
        // bytes can follow it directly.
        const int finalFlush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const size_t slice = std::min(input_.size() - consumed, kMaxSliceBytes);
            const bool lastSlice = consumed + slice == input_.size();
            stream_.next_in = input_.data() + consumed;
            stream_.avail_in = static_cast<uInt>(slice);
            const int flush = lastSlice ? finalFlush : Z_NO_FLUSH;
            int status = Z_OK;
            do {
                if (out.size() - written < 64) out.resize(out.size() * 2);
                const size_t room = std::min(out.size() - written, kMaxSliceBytes);
                stream_.next_out = out.data() + written;
                stream_.avail_out = static_cast<uInt>(room);
                status = deflate(&stream_, flush);
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
                written += room - stream_.avail_out;
            } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
            consumed += slice;
            if (lastSlice) break;
        }
        out.resize(written);
        return true;
    }

  private:
    bool PrimeWithWhatCameBefore(const DeflateSource& source, size_t firstUnit) {
        size_t start = firstUnit;
        size_t bytes = 0;
        while (start > 0 && bytes < kWindowBytes) bytes += source.UnitBytes(--start);
        dictionary_.resize(bytes);
        source.Produce(start, firstUnit - start, dictionary_);
        const size_t kept = std::min(bytes, kWindowBytes);
        return deflateSetDictionary(&stream_, dictionary_.data() + (bytes - kept), static_cast<uInt>(kept)) ==
               Z_OK;
    }

    z_stream stream_{};
    bool ready_ = false;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> dictionary_;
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
    uLong adler = adler32(0, nullptr, 0);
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
