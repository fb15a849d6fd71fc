/*
 * Gives a decoder bytes already in memory without a copy, else reads the source once into the
 * caller's holder; the span stays valid only while the source or holder behind it does.
 */
#include "base/source_bytes.h"

namespace velmora {

Status SourceBytes(const ByteSource& source, ByteBuffer& holder, std::span<const uint8_t>* bytes) {
    *bytes = {};
    if (!source.Memory().empty() || source.Size() == 0) {
        *bytes = source.Memory();
        return Status::Ok();
    }
    // ByteBuffer counts in 32 bits; no picture file of that size is decoded from memory here.
    if (source.Size() > UINT32_MAX)
        return Status::Make(StatusCode::TooLarge, "file too large to read into memory");
    if (!holder.Allocate(static_cast<uint32_t>(source.Size()))) {
        return Status::Make(StatusCode::NoMemory, "no memory for the file's bytes");
    }
    Status error;
    const size_t got = source.ReadAt(0, holder.Bytes(), &error);
    if (!error.IsOk()) return error;
    // ReadAt can stop early without an error; *bytes is set only after this check, so no partial
    // data gets out.
    if (got != holder.Size())
        return Status::Make(StatusCode::Truncated, "the file became shorter while reading");
    *bytes = holder.Bytes();
    return Status::Ok();
}

}  // namespace velmora
