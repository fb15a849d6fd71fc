#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "codecs/image_reader.h"
#include "image/raster_image.h"

namespace velmora::test {

// What one read through the reader seam gave.
struct ReadOutcome {
    int begin = 0;
    int read = 0;
    Status failure;
    HeaderInfo header;
};

// BeginRead and, when it succeeds, Read over bytes held in memory.
inline ReadOutcome ReadFromMemory(ImageReader& reader, const std::vector<uint8_t>& bytes, RasterImage& image,
                                  const ReadOptions& options = {}) {
    ByteSource source;
    source.Borrow(bytes, "fixture");
    reader.SetOptions(options);
    ReadOutcome outcome;
    outcome.begin = reader.BeginRead(source, &image, nullptr);
    if (outcome.begin == 1) outcome.read = reader.Read();
    outcome.failure = reader.Failure();
    outcome.header = reader.Header();
    return outcome;
}

// The same through a file opened by path, so the reader takes the file-reading path.
inline ReadOutcome ReadFromFile(ImageReader& reader, const std::string& path, RasterImage& image,
                                const ReadOptions& options = {}) {
    ByteSource source;
    ReadOutcome outcome;
    outcome.failure = source.Open(path.c_str());
    if (!outcome.failure.IsOk()) return outcome;
    reader.SetOptions(options);
    outcome.begin = reader.BeginRead(source, &image, nullptr);
    if (outcome.begin == 1) outcome.read = reader.Read();
    outcome.failure = reader.Failure();
    outcome.header = reader.Header();
    return outcome;
}

// Every pixel as R, G, B, A whatever the depth (alpha 255 where the image has none).
inline std::vector<uint8_t> ImageRgba(const RasterImage& image) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(image.Width()) * static_cast<size_t>(image.Height()) * 4);
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            switch (image.Depth()) {
                case 32:
                    out.insert(out.end(), {p[4 * x + 1], p[4 * x + 2], p[4 * x + 3], p[4 * x]});
                    break;
                case 24:
                    out.insert(out.end(), {p[3 * x], p[3 * x + 1], p[3 * x + 2], 255});
                    break;
                case 8:
                    if (image.PaletteCount() > 0) {
                        const ColorEntry& e = image.PaletteEntries()[p[x]];
                        out.insert(out.end(), {e.red, e.green, e.blue, 255});
                    } else {
                        out.insert(out.end(), {p[x], p[x], p[x], 255});
                    }
                    break;
                default:
                    break;
            }
        }
    }
    return out;
}

// The largest difference between two equally long sample vectors; 256 when the lengths differ.
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

}  // namespace velmora::test
