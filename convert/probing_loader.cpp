/*
 * Finds a reader for a picture by its first bytes and runs it, reporting the result as a code plus
 * a LoadOutcome. The path overloads check and open the file, then hand over to LoadFromSource,
 * which walks the reader table: probe, make, BeginRead, the caller's header check, Read.
 * ReadHeaderByProbing takes the same walk but stops after BeginRead. A reader that refuses in
 * BeginRead passes the source on to the next claimant, while a failure after that point ends the
 * load.
 */
#include "convert/probing_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "convert/convert_result.h"
#include "convert/reader_table.h"

namespace velmora {

namespace {

constexpr int Code(Result r) {
    return static_cast<int>(r);
}

}  // namespace

int LoadFromSource(const ByteSource& source, RasterImage* image, const ReadOptions& options,
                   ProgressSink progress, LoadOutcome* outcome, const HeaderSeen* headerSeen) {
    LoadOutcome local;
    // A caller may pass no outcome; the local one then takes the writes, so the code below needs
    // no null checks. Resetting it clears what an earlier load left.
    LoadOutcome& out = outcome != nullptr ? *outcome : local;
    out = LoadOutcome();
    const std::span<const uint8_t> head = source.Head();
    Status firstRefusal;
    for (const ReaderFormat& format : ReaderTable()) {
        if (!format.probe(head)) continue;
        const std::unique_ptr<ImageReader> reader = format.make();
        if (!reader) {
            // Running out of memory ends the walk at once; later readers are not tried.
            out.status = Status::Make(StatusCode::NoMemory);
            return Code(Result::NoReader);
        }
        reader->SetOptions(options);
        if (reader->BeginRead(source, image, progress) != 1) {
            // Only the first refusal is kept, and it reaches the outcome only if no later reader
            // accepts the source.
            if (firstRefusal.IsOk()) firstRefusal = reader->Failure();
            continue;
        }
        out.reader = format.name;
        // The pointer and the function it points to may each be empty; calling an empty
        // std::function would throw.
        if (headerSeen != nullptr && *headerSeen) {
            Status refused = (*headerSeen)(reader->Header());
            if (!refused.IsOk()) {
                out.header = reader->Header();
                out.status = std::move(refused);
                return Code(Result::NoReader);
            }
        }
        const int read = reader->Read();
        // The header is fetched again after Read and before its result is tested, so a failed
        // decode still reports the header and the reader's name.
        out.header = reader->Header();
        if (read == 1) return Code(Result::Ok);
        out.status = reader->Failure();
        return Code(Result::NoReader);
    }
    if (!firstRefusal.IsOk()) {
        out.status = firstRefusal;
    } else if (source.Size() == 0) {
        out.status = Status::Make(StatusCode::NotMine, "the file is empty");
    } else {
        // Reached when no probe claimed a source that has bytes. The names are joined in table
        // order, the first without a comma: "JPEG, BMP, TIFF" and so on.
        std::string formats;
        for (const ReaderFormat& format : ReaderTable()) {
            formats += formats.empty() ? "" : ", ";
            formats += format.name;
        }
        out.status = Status::Make(StatusCode::NotMine, "not a picture format read here (" + formats + ")");
    }
    return Code(Result::NoReader);
}

bool AnyReaderClaims(std::span<const uint8_t> head) {
    for (const ReaderFormat& format : ReaderTable()) {
        if (format.probe(head)) return true;
    }
    return false;
}

// The outcome must not be null here, unlike in the loading functions.
bool ReadHeaderByProbing(const ByteSource& source, LoadOutcome* outcome) {
    LoadOutcome& out = *outcome;
    out = LoadOutcome();
    Status firstRefusal = Status::Make(StatusCode::NotMine, "not a picture format read here");
    for (const ReaderFormat& format : ReaderTable()) {
        if (!format.probe(source.Head())) continue;
        const std::unique_ptr<ImageReader> reader = format.make();
        if (!reader) {
            out.status = Status::Make(StatusCode::NoMemory);
            return false;
        }
        RasterImage untouched;
        if (reader->BeginRead(source, &untouched, nullptr) == 1) {
            out.reader = format.name;
            out.header = reader->Header();
            return true;
        }
        // NotMine doubles as the mark for "no better reason yet", so a later claimant's reason
        // replaces it; any other code stays.
        if (firstRefusal.Code() == StatusCode::NotMine) firstRefusal = reader->Failure();
    }
    out.status = firstRefusal;
    return false;
}

int LoadByProbing(const char* path, RasterImage* image, const ReadOptions& options, ProgressSink progress,
                  LoadOutcome* outcome, const HeaderSeen* headerSeen) {
    LoadOutcome local;
    LoadOutcome& out = outcome != nullptr ? *outcome : local;
    out = LoadOutcome();
    // "Nothing at the path" is what stat says; anything there that cannot be read is the
    // readers' business (-3), as it always was.
    struct stat info {};
    // Tested before stat, which needs a real path.
    if (path == nullptr || path[0] == '\0') {
        out.status = Status::Make(StatusCode::Io, "no source given");
        return Code(Result::SourceMissing);
    }
    if (::stat(path, &info) != 0) {
        // errno must be read straight after stat, before another call can change it.
        out.status = Status::FromErrno(errno, "source file not found");
        return Code(Result::SourceMissing);
    }
    ByteSource source;
    const Status opened = source.Open(path);
    if (!opened.IsOk()) {
        out.status = opened;
        return Code(Result::NoReader);
    }
    return LoadFromSource(source, image, options, progress, &out, headerSeen);
}

int LoadByProbing(const char* path, RasterImage* image, ProgressSink progress) {
    return LoadByProbing(path, image, ReadOptions(), progress, nullptr);
}

}  // namespace velmora
