#pragma once

#include <cstddef>
#include <cstdio>

#include "base/progress.h"
#include "image/raster_image.h"

namespace velmora {

// How a PNG is encoded; the defaults are what the writer has always produced.
struct PngEncoding {
    int level = 6;           // 0 stored .. 9 smallest, as libpng counts; see CompressorLevelFor
    bool interlaced = true;  // Adam7
    // Size of the independently compressed parts; tests make it tiny to force many boundaries.
    size_t partBytes = size_t{1} << 20;
    // Helper threads asked of the process budget (0: compress on the calling thread only).
    int helpers = 1;
};

// The compressor (libdeflate) level a PNG level (0 stored, 1 fastest .. 9 smallest, below 0 the
// default) stands for.
int CompressorLevelFor(int pngLevel);

// Writes the pixels of `image` (depth 8 indices, 24 R,G,B or 32 A,R,G,B) as the IDAT chunks and
// the IEND of an 8-bit PNG whose signature, IHDR (declaring `encoding.interlaced`) and other
// chunks the caller has already written to `out`. Rows are filtered the way libpng chooses by
// default (None for palettes; otherwise the filter with the least sum of magnitudes) and
// compressed with libdeflate in parts on helper threads (see ParallelDeflate). Progress is reported on the
// calling thread, once per image row for every pass, in order. False when the stream fails or memory runs
// out; `out` then holds part of a file.
bool WritePngPixels(const RasterImage& image, const PngEncoding& encoding, FILE* out, ProgressSink progress);

}  // namespace velmora
