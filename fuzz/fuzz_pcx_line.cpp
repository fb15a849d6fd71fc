// The PCX line decoder on raw bytes: never reads or writes outside its spans.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/pcx/pcx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes give the line length; the rest is the compressed stream, copied so
    // ASan sees its exact end.
    const size_t length = static_cast<size_t>(data[0] | data[1] << 8);
    std::vector<uint8_t> stream(data + 2, data + size);
    std::vector<uint8_t> line(length);
    size_t position = 0;
    while (position < stream.size()) {
        const auto next = velmora::DecodePcxLine(line, std::span<const uint8_t>(stream).subspan(position));
        if (!next) break;
        if (*next > stream.size() - position) std::abort();
        if (*next == 0 && length > 0) std::abort();
        if (*next == 0) break;
        position += *next;
    }
    return 0;
}
