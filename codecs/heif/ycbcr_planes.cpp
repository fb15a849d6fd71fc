/*
 * Converts a picture to full-range BT.601 planes with chroma at half width and height, on several
 * threads. ConvertToYcbcr420 splits the picture into bands of row pairs, ConvertPairs loads a band
 * in chunks, and ConvertRowPairToYcbcr420 does the arithmetic for two rows. A pair writes only its
 * own luma, alpha and chroma rows, so the threads share the planes without a lock. They also call
 * LoadRows on the same image at once, which it has to allow.
 */
#include "codecs/heif/ycbcr_planes.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"

namespace velmora {

namespace {

// Full-range BT.601 weights in 16-bit fixed point. Luma's sum to 65536, so white stays 255; each
// chroma row's sum to zero, so every grey gets exactly 128.
constexpr int32_t kYr = 19595, kYg = 38470, kYb = 7471;
constexpr int32_t kCbR = -11059, kCbG = -21709, kCbB = 32768;
constexpr int32_t kCrR = 32768, kCrG = -27439, kCrB = -5329;

// `weighted`: the weights times the sum of four samples, so 2^18 times the chroma offset from 128.
inline uint8_t ChromaSample(int32_t weighted) {
    // The brightest blue or red rounds to 256.
    return static_cast<uint8_t>(std::min((weighted + (128 << 18) + (1 << 17)) >> 18, 255));
}

// kBytes 3: R,G,B; 4: A,R,G,B. Kept apart per layout with constant strides so the compiler can
// vectorise each loop.
template <int kBytes>
void LumaRow(const uint8_t* in, int width, uint8_t* luma) {
    // Where red starts in a pixel: 0 for R,G,B and 1 for A,R,G,B, which steps over alpha.
    constexpr int kRed = kBytes - 3;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = in + kBytes * x + kRed;
        // Adding 32768, half of 65536, rounds to nearest. Pure red gives 19595 * 255 + 32768 =
        // 5029493, and shifted by 16 that is 76.
        luma[x] = static_cast<uint8_t>((kYr * p[0] + kYg * p[1] + kYb * p[2] + 32768) >> 16);
    }
}

template <int kBytes>
void ChromaRow(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* cb, uint8_t* cr) {
    constexpr int kRed = kBytes - 3;
    const int pairs = width / 2;
    for (int c = 0; c < pairs; ++c) {
        const uint8_t* a = top + 2 * kBytes * c + kRed;
        const uint8_t* b = bottom + 2 * kBytes * c + kRed;
        // The sum of a 2x2 block, not its mean; ChromaSample divides by four within its shift by
        // 18. Pure blue sums to 1020 and comes out at 256 there, which is capped to 255.
        const int32_t r = a[0] + a[kBytes] + b[0] + b[kBytes];
        const int32_t g = a[1] + a[kBytes + 1] + b[1] + b[kBytes + 1];
        const int32_t bl = a[2] + a[kBytes + 2] + b[2] + b[kBytes + 2];
        cb[c] = ChromaSample(kCbR * r + kCbG * g + kCbB * bl);
        cr[c] = ChromaSample(kCrR * r + kCrG * g + kCrB * bl);
    }
    // An odd last column has no right neighbour, so its two pixels count twice and the sum still
    // stands for four samples. At width 5 this is column 4, written to chroma sample 2.
    if (width % 2 != 0) {
        const uint8_t* a = top + kBytes * (width - 1) + kRed;
        const uint8_t* b = bottom + kBytes * (width - 1) + kRed;
        const int32_t r = 2 * (a[0] + b[0]);
        const int32_t g = 2 * (a[1] + b[1]);
        const int32_t bl = 2 * (a[2] + b[2]);
        cb[pairs] = ChromaSample(kCbR * r + kCbG * g + kCbB * bl);
        cr[pairs] = ChromaSample(kCrR * r + kCrG * g + kCrB * bl);
    }
}

void AlphaRow(const uint8_t* argb, int width, uint8_t* alpha) {
    for (int x = 0; x < width; ++x) alpha[x] = argb[4 * x];
}

// Image rows [2 * firstPair, 2 * endPair) clipped to the picture, through a buffer of about 1 MiB.
Status ConvertPairs(const RasterImage& image, const Ycbcr420Planes& planes, int firstPair, int endPair) {
    const int height = image.Height();
    const uint64_t rowBytes = static_cast<uint64_t>(image.RowBytes());
    // At 12000 bytes a row this is 1048576 / 24000 = 43 pairs. Rows too long for the buffer size
    // still go one pair at a time. The row length must not be 0, as it divides here.
    const int chunkPairs = static_cast<int>(std::max<uint64_t>(1, (uint64_t{1} << 20) / (2 * rowBytes)));
    const uint64_t bufferBytes =
        2 * rowBytes * static_cast<uint64_t>(std::min(chunkPairs, endPair - firstPair));
    ByteBuffer buffer;
    if (bufferBytes > UINT32_MAX || buffer.Allocate(static_cast<uint32_t>(bufferBytes)) != 1)
        return Status::Make(StatusCode::NoMemory, "no memory for the rows given to the encoder");
    for (int pair = firstPair; pair < endPair; pair += chunkPairs) {
        const int pairs = std::min(chunkPairs, endPair - pair);
        const int firstRow = 2 * pair;
        // With an odd height the last pair has one row: at height 5, pair 2 starts at row 4 and
        // loads just that.
        const int rows = std::min(2 * pairs, height - firstRow);
        Status loaded =
            image.LoadRows(firstRow, rows, buffer.Bytes().first(rowBytes * static_cast<uint64_t>(rows)));
        if (!loaded.IsOk()) return loaded;
        for (int i = 0; i < pairs; ++i) {
            const int y = firstRow + 2 * i;
            const bool single = y + 1 >= height;
            const uint8_t* top = buffer.Data() + rowBytes * static_cast<uint64_t>(2 * i);
            // The single last row stands in for its missing partner, so chroma averages it with
            // itself. Its null yBottom below keeps a luma row from being written past the plane.
            const uint8_t* bottom = single ? top : top + rowBytes;
            uint8_t* alphaTop = planes.alpha != nullptr ? planes.alpha + planes.alphaStride * y : nullptr;
            ConvertRowPairToYcbcr420(top, bottom, image.Width(), image.Depth(), planes.y + planes.yStride * y,
                                     single ? nullptr : planes.y + planes.yStride * (y + 1),
                                     planes.cb + planes.cbStride * (pair + i),
                                     planes.cr + planes.crStride * (pair + i), alphaTop,
                                     single || alphaTop == nullptr ? nullptr : alphaTop + planes.alphaStride);
        }
    }
    return Status::Ok();
}

}  // namespace

void ConvertRowPairToYcbcr420(const uint8_t* top, const uint8_t* bottom, int width, int depth, uint8_t* yTop,
                              uint8_t* yBottom, uint8_t* cb, uint8_t* cr, uint8_t* alphaTop,
                              uint8_t* alphaBottom) {
    // `bottom` must be readable in any case, as ChromaRow uses it; callers without a second row
    // pass `top` again.
    const bool second = yBottom != nullptr && bottom != top;
    if (depth == 32) {
        LumaRow<4>(top, width, yTop);
        if (second) LumaRow<4>(bottom, width, yBottom);
        ChromaRow<4>(top, bottom, width, cb, cr);
        if (alphaTop != nullptr) AlphaRow(top, width, alphaTop);
        if (alphaBottom != nullptr && second) AlphaRow(bottom, width, alphaBottom);
    } else {
        LumaRow<3>(top, width, yTop);
        if (second) LumaRow<3>(bottom, width, yBottom);
        ChromaRow<3>(top, bottom, width, cb, cr);
    }
}

Status ConvertToYcbcr420(const RasterImage& image, const Ycbcr420Planes& planes, int helpers) {
    // Rounded up so an odd last row is included. At height 1000 with 7 helpers there are 500
    // pairs, 500 / 64 = 7, and so 7 bands. `helpers` must not be negative, or the clamp below has
    // no valid range.
    const int pairs = (image.Height() + 1) / 2;
    // Bands of at least 64 row pairs: below that a thread costs more than it saves.
    const int bands = std::clamp(std::min(helpers + 1, pairs / 64), 1, helpers + 1);
    try {
        // One slot for each band, sized before any thread starts, so each thread writes its own
        // result and the vector does not move.
        std::vector<Status> results(static_cast<size_t>(bands));
        auto run = [&](int band) {
            Status& result = results[static_cast<size_t>(band)];
            try {
                // A band ends where the next begins, so no pair is missed or done twice: 500 pairs
                // in 7 bands start with 0..71 and 71..142.
                result = ConvertPairs(image, planes, pairs * band / bands, pairs * (band + 1) / bands);
            } catch (const std::bad_alloc&) {
                // Nothing may leave a thread's function.
                result = Status::Make(StatusCode::NoMemory);
            }
        };
        // Touched by the calling thread only. The elements of vector<bool> share bytes, so threads
        // could not set them side by side.
        std::vector<bool> started(static_cast<size_t>(bands), false);
        {
            std::vector<std::jthread> threads;
            threads.reserve(static_cast<size_t>(bands));
            for (int band = 1; band < bands; ++band) {
                try {
                    threads.emplace_back(run, band);
                    started[static_cast<size_t>(band)] = true;
                } catch (const std::system_error&) {
                    // Its rows are converted here below.
                }
            }
            // The calling thread takes band 0 itself, so only bands - 1 threads are started.
            run(0);
            for (int band = 1; band < bands; ++band)
                if (!started[static_cast<size_t>(band)]) run(band);
        }  // joined here
        // Read after the join, when no thread writes any more. If several bands failed, the
        // topmost one's reason is returned.
        for (const Status& result : results)
            if (!result.IsOk()) return result;
        return Status::Ok();
    } catch (const std::bad_alloc&) {
        return Status::Make(StatusCode::NoMemory, "no memory for the rows given to the encoder");
    }
}

}  // namespace velmora
