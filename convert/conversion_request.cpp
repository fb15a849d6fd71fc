#include "convert/conversion_request.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/thread_budget.h"
#include "convert/coded_jpeg_plan.h"
#include "convert/convert_result.h"
#include "convert/lossless_turn.h"
#include "convert/metadata_plan.h"
#include "convert/probing_loader.h"
#include "convert/resize_step.h"
#include "convert/row_hand_over.h"
#include "convert/writer_table.h"
#include "image/flatten.h"
#include "image/orientation.h"
#include "image/srgb_conversion.h"

namespace velmora {

namespace {

constexpr int Code(Result r) {
    return static_cast<int>(r);
}

// Writes `pixels` (already in the writer's layout) with `metadata` (null: pixels only) to the
// target; the writer's reason on failure. What the writer left out is added to `warnings`.
// `feed`: the pixels are still being read.
Status WriteTarget(ImageWriter& writer, const char* target, const RasterImage& pixels,
                   const ImageMetadata* metadata, ProgressSink progress, std::vector<std::string>& warnings,
                   const RowFeed* feed = nullptr) {
    if (!writer.Begin(target, pixels, metadata, progress, feed) || !writer.Commit()) {
        Status failure = writer.Failure();
        writer.Abandon();
        return failure;
    }
    warnings.insert(warnings.end(), writer.Warnings().begin(), writer.Warnings().end());
    return Status::Ok();
}

// The layout `writer` takes for `image`.
PixelLayout LayoutFor(const ImageWriter& writer, const RasterImage& image) {
    return writer.LayoutFor({image.Depth(), image.PaletteCount()});
}

Status CheckRequest(const ConversionRequest& request, bool needsSourcePath) {
    if ((needsSourcePath && request.source == nullptr) || request.target == nullptr)
        return Status::Make(StatusCode::Unsupported, "a source and a target are needed");
    if (static_cast<size_t>(request.kind) >= WriterTable().size())
        return Status::Make(StatusCode::Unsupported, "unknown target kind");
    if (request.rotate != 0 && request.rotate != 90 && request.rotate != 180 && request.rotate != 270)
        return Status::Make(StatusCode::Unsupported, "the picture turns by 0, 90, 180 or 270 degrees, not " +
                                                         std::to_string(request.rotate));
    const WriterFormat& format = WriterFormatOf(request.kind);
    if (!SettingsInRange(format, request))
        return Status::Make(StatusCode::Unsupported, std::string(format.outOfRange));
    return Status::Ok();
}

// The writer started on a second thread while the reader is still decoding, taking each row once
// the reader has told it final (a reader whose rows become final top down, a writer that takes
// rows top down and the decoded rows as they are, no turn, and a core the budget grants). The
// target is put in place only once the read has succeeded; a failed read stops the writer and
// leaves no target. Such a reader's metadata is complete with its header, so the writer starts
// with the plan the whole conversion has.
// Every progress call still happens on the caller's thread, reading first, then writing, in the
// order the sequential conversion gives: the writer's calls wait in a queue until the read is
// over.
class Overlap final : public RowsReadyListener {
  public:
    Overlap(const ConversionRequest& request, const WriterFormat& format, const RasterImage& image)
        : request_(request),
          format_(format),
          image_(image),
          deadline_(CurrentDeadline()),
          writer_(format.make(request)) {}
    ~Overlap() {
        // Whatever ended the conversion, the writer is released and gone before the image.
        handOver_.Finish(false);
        if (thread_.joinable()) thread_.join();
    }
    Overlap(const Overlap&) = delete;
    Overlap& operator=(const Overlap&) = delete;

    // Whether a writer could follow this request's reader at all; the rest is known from the
    // header.
    // Only 24-bit rows are taken as decoded: a depth-8 picture's palette can come after its rows.
    static bool Possible(const ConversionRequest& request, const ImageWriter& writer) {
        constexpr PixelLayout kColour{24, 0};
        const bool target = writer.Order() == RowOrder::TopDown && writer.LayoutFor(kColour) == kColour;
        // Salvaging and flattening change rows after they were reported; a warning found at the
        // end must fail the file before any target is put in place. A resize writes other rows.
        return target && !request.read.salvage && !request.flatten && !request.limits.failOnWarning &&
               !request.resize.Active() && CoreBudget() > 1;
    }

    // The reader accepted `header`: plans the metadata the writer will start with and asks the
    // budget for the writer's core.
    void HeaderSeen(const HeaderInfo& header) {
        if (!header.rowsInOrder || header.width == 0 || header.height == 0 || writer_ == nullptr) return;
        if (uint64_t{header.width} * header.height < request_.overlapFromPixels) return;
        // Colours converted after the read change every row the writer would take.
        if (request_.toSrgb && !header.metadata.icc.empty()) return;
        std::vector<std::string> unused;
        plan_ = PlanTargetMetadata(header.metadata, format_, writer_->Samples(), request_.stripMetadata,
                                   request_.autoOrient, unused, TurnAfterUpright(request_));
        if (plan_.turn != kOrientationUpright) return;
        budget_.emplace(1);
        if (budget_->Granted() < 1) {
            budget_.reset();
            return;
        }
        width_ = header.width;
        height_ = header.height;
        eligible_ = true;
    }

    // On the reader's thread: rows 0 .. rows - 1 are final.
    void RowsReady(uint32_t rows) noexcept override {
        if (!eligible_ || rows == 0 || rows > height_) return;
        if (!started_) {
            // The image is shaped before any row is told; it must be what the writer takes as it is.
            const PixelLayout layout = LayoutFor(*writer_, image_);
            if (static_cast<uint32_t>(image_.Width()) != width_ ||
                static_cast<uint32_t>(image_.Height()) != height_ || image_.Depth() != layout.depth ||
                image_.PaletteCount() != layout.paletteCount ||
                // An indexed picture's palette can come after its rows; its BMP or JPG waits for
                // the end.
                image_.Depth() == 8) {
                eligible_ = false;
                return;
            }
            try {
                thread_ = std::thread([this] { RunWriter(); });
            } catch (...) {
                eligible_ = false;
                return;
            }
            started_ = true;
        }
        handOver_.Publish(rows);
    }

    bool Started() const { return started_; }

    // The read is over. On success the writer may put its target in place (true); the caller's
    // progress then receives the writer's calls as they come, and this returns the writer's
    // outcome in `written` and what it left out in `warnings`. On a failed read the writer is
    // stopped and its calls dropped.
    void Finish(bool readSucceeded, Status* written, std::vector<std::string>* warnings = nullptr) {
        handOver_.Finish(readSucceeded);
        if (readSucceeded) ReplayProgress();
        if (thread_.joinable()) thread_.join();
        if (written != nullptr) *written = std::move(written_);
        if (warnings != nullptr) warnings->insert(warnings->end(), warnings_.begin(), warnings_.end());
    }

  private:
    // The writer's progress calls on its own thread, queued for the caller's.
    struct WriterProgress {
        Overlap& overlap;
        void operator()(int /*direction*/, int percent, int row) const noexcept {
            try {
                {
                    const std::lock_guard<std::mutex> lock(overlap.mutex_);
                    overlap.calls_.emplace_back(percent, row);
                }
                overlap.changed_.notify_one();
            } catch (...) {
                // A call that cannot be queued is only a missed progress step.
            }
        }
    };

    void RunWriter() noexcept {
        const DeadlineScope deadline(deadline_);
        try {
            const ImageMetadata* metadata = plan_.metadata.Empty() ? nullptr : &plan_.metadata;
            const WriterProgress queue{*this};
            written_ =
                WriteTarget(*writer_, request_.target, image_, metadata,
                            request_.progress ? ProgressSink(queue) : ProgressSink(), warnings_, &handOver_);
        } catch (...) {
            written_ = Status::Make(StatusCode::NoMemory);
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            writerDone_ = true;
        }
        changed_.notify_one();
    }

    void ReplayProgress() {
        std::vector<std::pair<int, int>> batch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !calls_.empty() || writerDone_; });
            const bool done = writerDone_;
            batch.swap(calls_);
            lock.unlock();
            for (const auto& [percent, row] : batch) request_.progress(kProgressWriting, percent, row);
            batch.clear();
            if (done) return;
            lock.lock();
        }
    }

    const ConversionRequest& request_;
    const WriterFormat& format_;
    const RasterImage& image_;
    // The conversion's time limit, which the writer's thread keeps too.
    Clock::time_point deadline_;
    std::unique_ptr<ImageWriter> writer_;
    MetadataPlan plan_;
    std::optional<HelperThreads> budget_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool eligible_ = false;
    bool started_ = false;
    RowHandOver handOver_;
    std::thread thread_;
    Status written_;
    std::vector<std::string> warnings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, int>> calls_;
    bool writerDone_ = false;
};

// The failure of a conversion that ran out of its time, whatever its reader or writer made of
// the bytes that stopped coming.
Status OutOfTime(const ConversionRequest& request) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g",
                  static_cast<double>(request.limits.timeout.count()) / 1000.0);
    return Status::Make(StatusCode::TimedOut,
                        std::string("stopped after the time limit of ") + seconds + " s");
}

// The frame: checks, loads through `load`, brings the pixels to the writer's layout, writes, and
// releases everything before the code is given.
// `source`: the source already open, where a JPEG may be turned without decoding.
template <typename Load>
int RunConversion(const ConversionRequest& request, ConversionReport* report, bool needsSourcePath,
                  const ByteSource* source, Load load) {
    ConversionReport local;
    ConversionReport& out = report != nullptr ? *report : local;
    out = ConversionReport();
    // Counted against the cores, so helpers started inside the conversion leave room for others.
    const BusyThread busy;
    const DeadlineScope deadline(request.limits.timeout.count() > 0 ? Clock::now() + request.limits.timeout
                                                                    : Clock::time_point::max());
    // A failed allocation while building a reason must not escape through the C commands; the
    // stage reached decides the code.
    int failureCode = Code(Result::NoReader);
    try {
        out.status = CheckRequest(request, needsSourcePath);
        if (!out.status.IsOk()) {
            out.code = Code(Result::BadArguments);
            return out.code;
        }
        const WriterFormat& format = WriterFormatOf(request.kind);
        const std::unique_ptr<ImageWriter> writer = format.make(request);
        if (writer == nullptr) {
            out.status = Status::Make(StatusCode::NoMemory);
            out.code = Code(Result::WriteFailed);
            return out.code;
        }
        std::vector<std::string> notes;
        if (source != nullptr && TryLosslessTurn(*source, request, out, notes)) return out.code;
        // The overlap, when one starts, is ended before the image it reads goes.
        RasterImage image;
        std::optional<Overlap> overlap;
        LoadOutcome loaded;
        // The limits are held against the header before the reader makes its pixel store.
        const HeaderSeen seen = [&](const HeaderInfo& header) {
            Status within = CheckLimits(header, request);
            if (within.IsOk() && overlap) overlap->HeaderSeen(header);
            return within;
        };
        if (Overlap::Possible(request, *writer)) overlap.emplace(request, format, image);
        out.code = load(&image, &loaded, overlap ? &*overlap : nullptr, &seen);
        out.reader = loaded.reader;
        out.header = loaded.header;
        out.warnings = loaded.header.warnings;
        out.warnings.insert(out.warnings.end(), notes.begin(), notes.end());
        if (out.code != Code(Result::Ok)) {
            // A writer following the reader stops and leaves no target.
            if (overlap) overlap->Finish(false, nullptr);
            out.status = DeadlinePassed() ? OutOfTime(request) : loaded.status;
            return out.code;
        }
        failureCode = Code(Result::WriteFailed);
        // The target carries the profile of the colours written: sRGB's once they are converted.
        SrgbConversion colour;
        ImageMetadata inSrgb;
        const ImageMetadata* found = &loaded.header.metadata;
        if (request.toSrgb && !found->icc.empty()) {
            if (std::string why = colour.Prepare(found->icc, image.Depth()); !why.empty()) {
                out.warnings.push_back("colours left as they are: " + why);
            } else {
                inSrgb = *found;
                inSrgb.icc = colour.Profile();
                found = &inSrgb;
            }
        }
        const MetadataPlan plan =
            PlanTargetMetadata(*found, format, writer->Samples(), request.stripMetadata, request.autoOrient,
                               out.warnings, TurnAfterUpright(request));
        OfferCodedJpeg(request, loaded.header, plan, *writer);
        if (request.limits.failOnWarning && !out.warnings.empty()) {
            out.status = Status::Make(StatusCode::OverLimit, "warning: " + out.warnings.front());
            out.code = Code(Result::NoReader);
            return out.code;
        }
        if (DeadlinePassed()) {
            out.status = OutOfTime(request);
            out.code = Code(Result::WriteFailed);
            return out.code;
        }
        if (overlap && overlap->Started()) {
            Status written;
            std::vector<std::string> writerWarnings;
            overlap->Finish(true, &written, &writerWarnings);
            out.overlapped = true;
            out.warnings.insert(out.warnings.end(), writerWarnings.begin(), writerWarnings.end());
            out.status = written.IsOk() || !DeadlinePassed() ? written : OutOfTime(request);
            out.code = out.status.IsOk() ? Code(Result::Ok) : Code(Result::WriteFailed);
            return out.code;
        }
        // Turned into a copy; the decoded picture goes at once, so at most two pictures exist.
        RasterImage turned;
        if (plan.turn != kOrientationUpright) {
            if (!OrientUpright(image, plan.turn, turned)) {
                out.status = NoRoomFor(turned.StoreFailure(), "the upright copy");
                out.code = Code(Result::WriteFailed);
                return out.code;
            }
            image.Reset();
        }
        RasterImage& upright = plan.turn != kOrientationUpright ? turned : image;
        colour.Apply(upright);
        // Blended into an opaque copy; the picture with alpha goes at once. Without flatten the
        // writer's layout drops the alpha and keeps the colour stored under it.
        RasterImage flat;
        const bool flatten = request.flatten && upright.Depth() == 32;
        if (flatten) {
            const Rgb background{request.background[0], request.background[1], request.background[2]};
            if (!FlattenOnto(upright, background, flat)) {
                out.status = NoRoomFor(flat.StoreFailure(), "the flattened copy");
                out.code = Code(Result::WriteFailed);
                return out.code;
            }
            turned.Reset();
            image.Reset();
        }
        const RasterImage& shown = flatten ? flat : upright;
        RasterImage resized;
        const RasterImage* sized = &shown;
        if (request.resize.Active()) {
            out.status =
                ResizeForWriter(request.resize, loaded.header, plan.turn, *writer, shown, resized, &sized);
            if (!out.status.IsOk()) {
                out.code = Code(Result::WriteFailed);
                return out.code;
            }
            if (sized != &shown) {
                flat.Reset();
                turned.Reset();
                image.Reset();
            }
        }
        const PixelLayout layout = LayoutFor(*writer, *sized);
        RasterImage converted;
        const RasterImage* pixels = InLayout(*sized, layout.depth, layout.paletteCount, converted);
        // Nothing to carry writes exactly the file of a picture without metadata.
        const ImageMetadata* metadata = plan.metadata.Empty() ? nullptr : &plan.metadata;
        out.status = pixels != nullptr ? WriteTarget(*writer, request.target, *pixels, metadata,
                                                     request.progress, out.warnings)
                                       : NoRoomFor(converted.StoreFailure(), "a converted copy");
        if (!out.status.IsOk() && DeadlinePassed()) out.status = OutOfTime(request);
        out.code = out.status.IsOk() ? Code(Result::Ok) : Code(Result::WriteFailed);
        return out.code;
    } catch (const std::bad_alloc&) {
        out.status = Status::Make(StatusCode::NoMemory);
        out.code = failureCode;
        return out.code;
    }
}

// The reader's options for `request`: a picture to be blended keeps whatever transparency its
// file has, also where the reader would drop it by default. `rowsReady` follows the read.
ReadOptions ReadOptionsFor(const ConversionRequest& request, RowsReadyListener* rowsReady) {
    ReadOptions options = request.read;
    if (request.flatten) options.keepAlpha = true;
    // A smaller target needs no more of the picture than the reader can reduce it to on the way.
    if (request.resize.Active()) options.leastSize = LeastSizeFor(request.resize);
    options.keepCodedJpeg = WantsCodedJpeg(request);
    options.rowsReady = rowsReady;
    return options;
}

}  // namespace

int TurnAfterUpright(const ConversionRequest& request) {
    return TurnOrientation(request.rotate, request.flipHorizontal, request.flipVertical);
}

int Convert(const ConversionRequest& request, ConversionReport* report) {
    // A JPEG that may be turned without decoding is opened once for both ways.
    if (request.source != nullptr && LosslessTurnWanted(request)) {
        ByteSource source;
        if (source.Open(request.source).IsOk()) return ConvertSource(source, request, report);
    }
    return RunConversion(
        request, report, true, nullptr,
        [&](RasterImage* image, LoadOutcome* loaded, RowsReadyListener* rowsReady, const HeaderSeen* seen) {
            return LoadByProbing(request.source, image, ReadOptionsFor(request, rowsReady), request.progress,
                                 loaded, seen);
        });
}

int ConvertSource(const ByteSource& source, const ConversionRequest& request, ConversionReport* report) {
    return RunConversion(
        request, report, false, &source,
        [&](RasterImage* image, LoadOutcome* loaded, RowsReadyListener* rowsReady, const HeaderSeen* seen) {
            return LoadFromSource(source, image, ReadOptionsFor(request, rowsReady), request.progress, loaded,
                                  seen);
        });
}

}  // namespace velmora
