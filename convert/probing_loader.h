#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/status.h"
#include "codecs/image_reader.h"
#include "image/raster_image.h"

namespace velmora {

// What a load found out, for the caller that reports it.
struct LoadOutcome {
    // Why the load failed; Ok after a success.
    Status status;
    // The reader that took the source ("PNG"), empty when none did.
    std::string reader;
    HeaderInfo header;
};

// Told the header a reader accepted, before any row is decoded (the image not yet shaped); the
// conversion uses it to plan work that can follow the decoding and to hold the picture against
// its limits. A status other than Ok ends the load with that reason before any pixel store is
// made.
using HeaderSeen = std::function<Status(const HeaderInfo&)>;

// Offers the source to the readers of the reader table in their order; the first whose probe
// claims the source's first bytes and whose header check accepts it decodes it, and a decoding
// failure is final. (A header refusal lets a later claimant try, as only PhotoCD's signature, far
// into the file, can share a file with another format's; the first refusal is the reason.)
// Returns 1 (image holds the picture) or -3 (no reader took it, or its reader failed; the image may
// then be shaped and partly filled, and is the caller's to reset).
int LoadFromSource(const ByteSource& source, RasterImage* image, const ReadOptions& options,
                   ProgressSink progress, LoadOutcome* outcome, const HeaderSeen* headerSeen = nullptr);

// Whether any reader's probe claims `head`, a source's first ByteSource::kHeadBytes (or all of a
// shorter one). False means no reader will take the source, whatever follows.
bool AnyReaderClaims(std::span<const uint8_t> head);

// The header only, as LoadFromSource would read it, for a caller that must know the picture's
// size before it has all of its bytes; nothing is decoded or allocated. True with
// outcome->header and outcome->reader, else false with outcome->status saying why (Truncated when
// the bytes end inside the header).
bool ReadHeaderByProbing(const ByteSource& source, LoadOutcome* outcome);

// The same from a path, opened once: -1 when nothing is at the path, -3 also for a path that
// cannot be read as a file (a folder, no permission).
int LoadByProbing(const char* path, RasterImage* image, ProgressSink progress = nullptr);
int LoadByProbing(const char* path, RasterImage* image, const ReadOptions& options, ProgressSink progress,
                  LoadOutcome* outcome, const HeaderSeen* headerSeen = nullptr);

}  // namespace velmora
