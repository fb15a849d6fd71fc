/*
 * Resizes a picture in two passes, first along rows and then down columns, with weights worked out
 * beforehand for each axis. ResampleLanczos3 checks the request and picks the channel count;
 * Resample then pulls source rows on demand through Widen and FilterRow into a ring of float rows,
 * sums the ring rows an output row needs, and lets Narrow turn the sum into bytes. Rounding and
 * clamping wait until both passes are done, so overshoot from the first pass still counts in the
 * second.
 */
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr double kLobes = 3;

double Lanczos3(double x) {
    x = std::fabs(x);
    // At zero the formula below is 0 / 0, which would put NaN into the weights; the limit there is
    // 1.
    if (x < 1e-9) return 1;
    if (x >= kLobes) return 0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The weights of one axis: each output pixel takes `count[i]` source pixels from `first[i]`,
// weighted by weights[i * stride ...]. Taps past the picture's edge fold onto its edge pixel.
struct AxisTaps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    uint32_t stride = 0;
};

// Works out where each output pixel falls in the source and which source pixels weigh in.
// Shrinking 4 pixels to 2 gives factor 2 and support 6; output pixel 0 is centred at 0.5, so taps
// -5 to 6 are taken and fold onto pixels 0 to 3, leaving first 0 and count 4.
AxisTaps TapsFor(uint32_t sourceSize, uint32_t scaledSize, uint32_t offset, uint32_t outSize) {
    AxisTaps taps;
    const double factor = static_cast<double>(sourceSize) / scaledSize;
    // Shrinking widens the kernel over the source pixels, so each output pixel averages all it
    // covers; enlarging interpolates with the kernel as it is.
    const double spread = std::max(factor, 1.0);
    const double support = kLobes * spread;
    // A closed span of 2 * support holds at most that many whole positions plus one, so a pixel's
    // weights fit its stride. Enlarging has support 3: up to 7 taps in a stride of 8.
    taps.stride = static_cast<uint32_t>(std::ceil(2 * support)) + 2;
    taps.first.resize(outSize);
    taps.count.resize(outSize);
    taps.weights.assign(static_cast<size_t>(outSize) * taps.stride, 0.0f);
    const int64_t last = static_cast<int64_t>(sourceSize) - 1;
    std::vector<double> sums(taps.stride);
    for (uint32_t i = 0; i < outSize; ++i) {
        // The halves map pixel centres rather than pixel corners; without them the picture would
        // shift. The offset moves from the kept window to the whole scaled picture.
        const double centre = (static_cast<double>(i) + offset + 0.5) * factor - 0.5;
        const int64_t start = static_cast<int64_t>(std::ceil(centre - support));
        const int64_t end = static_cast<int64_t>(std::floor(centre + support));
        const int64_t lo = std::clamp<int64_t>(start, 0, last);
        const int64_t hi = std::clamp<int64_t>(end, 0, last);
        std::fill(sums.begin(), sums.end(), 0.0);
        double total = 0;
        for (int64_t k = start; k <= end; ++k) {
            const double w = Lanczos3((static_cast<double>(k) - centre) / spread);
            // Taps beyond an edge add to the edge pixel's sum, so several k can land in one slot
            // and the weights are only final after the loop.
            sums[static_cast<size_t>(std::clamp<int64_t>(k, 0, last) - lo)] += w;
            total += w;
        }
        taps.first[i] = static_cast<uint32_t>(lo);
        taps.count[i] = static_cast<uint32_t>(hi - lo + 1);
        float* weights = &taps.weights[static_cast<size_t>(i) * taps.stride];
        for (uint32_t t = 0; t < taps.count[i]; ++t) weights[t] = static_cast<float>(sums[t] / total);
    }
    return taps;
}

// Clamps first, because the kernel's negative lobes can push a sum below 0 or above 255. Adding
// 0.5 and truncating rounds to nearest, and 255.5 still truncates to 255.
uint8_t ToSample(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

// One source row as floats, colours weighted by alpha (A,R,G,B) when there are four channels.
template <int C>
void Widen(const uint8_t* in, uint32_t width, float* out) {
    if constexpr (C == 4) {
        constexpr float kScale = 1.0f / 255.0f;
        for (uint32_t x = 0; x < width; ++x) {
            const float a = in[4 * x];
            out[4 * x] = a;
            // Alpha 128 and colour 200 give about 100.4; Narrow divides the alpha out again after
            // filtering.
            for (int c = 1; c < 4; ++c) out[4 * x + c] = in[4 * x + c] * a * kScale;
        }
    } else {
        for (size_t i = 0; i < static_cast<size_t>(width) * C; ++i) out[i] = in[i];
    }
}

// Expects a row that begins at source column 0, since taps.first holds absolute columns. The
// channels of a pixel share one weight.
template <int C>
void FilterRow(const float* in, const AxisTaps& taps, uint32_t outWidth, float* out) {
    for (uint32_t i = 0; i < outWidth; ++i) {
        const float* w = &taps.weights[static_cast<size_t>(i) * taps.stride];
        const float* p = in + static_cast<size_t>(taps.first[i]) * C;
        float sum[C] = {};
        for (uint32_t t = 0; t < taps.count[i]; ++t) {
            for (int c = 0; c < C; ++c) sum[c] += w[t] * p[t * C + c];
        }
        for (int c = 0; c < C; ++c) out[static_cast<size_t>(i) * C + c] = sum[c];
    }
}

template <int C>
void Narrow(const float* in, uint32_t width, uint8_t* out) {
    if constexpr (C == 4) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t a = ToSample(in[4 * x]);
            out[4 * x] = a;
            // Divides by the unrounded alpha, which matches the precision of the colour sums:
            // 100.4 * 255 / 128 comes back as 200. An alpha that rounds to 0 gives zero colours,
            // which also keeps zero and negative sums out of the division.
            const float back = a == 0 ? 0.0f : 255.0f / in[4 * x];
            for (int c = 1; c < 4; ++c) out[4 * x + c] = a == 0 ? 0 : ToSample(in[4 * x + c] * back);
        }
    } else {
        for (size_t i = 0; i < static_cast<size_t>(width) * C; ++i) out[i] = ToSample(in[i]);
    }
}

template <int C>
Status Resample(const RasterImage& source, const ResizePlan& plan, RasterImage& target) {
    const uint32_t width = static_cast<uint32_t>(source.Width());
    const uint32_t height = static_cast<uint32_t>(source.Height());
    const AxisTaps across = TapsFor(width, plan.scaledWidth, plan.left, plan.width);
    const AxisTaps down = TapsFor(height, plan.scaledHeight, plan.top, plan.height);
    if (target.Create(static_cast<int>(plan.width), static_cast<int>(plan.height), source.Depth(), 0) != 1)
        return NoRoomFor(target.StoreFailure(), "the resized picture");
    const size_t outSamples = static_cast<size_t>(plan.width) * C;
    // The rows filtered across, kept for as long as an output row reaches back to them.
    const uint32_t ringRows = down.stride;
    std::vector<float> ring(outSamples * ringRows);
    std::vector<float> wide(static_cast<size_t>(width) * C);
    std::vector<float> sum(outSamples);
    uint32_t nextRow = 0;
    for (uint32_t y = 0; y < plan.height; ++y) {
        const uint32_t first = down.first[y];
        const uint32_t count = down.count[y];
        // Goes on from the last filtered row, as neighbouring output rows share most of their
        // source rows and `first` never decreases. Taking the maximum with `first` skips source
        // rows above a cropped window.
        for (nextRow = std::max(nextRow, first); nextRow < first + count; ++nextRow) {
            Widen<C>(source.Row(static_cast<int>(nextRow)), width, wide.data());
            FilterRow<C>(wide.data(), across, plan.width, &ring[(nextRow % ringRows) * outSamples]);
        }
        const float* w = &down.weights[static_cast<size_t>(y) * down.stride];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (uint32_t t = 0; t < count; ++t) {
            const float* row = &ring[((first + t) % ringRows) * outSamples];
            const float weight = w[t];
            float* s = sum.data();
            for (size_t i = 0; i < outSamples; ++i) s[i] += weight * row[i];
        }
        Narrow<C>(sum.data(), plan.width, target.Row(static_cast<int>(y)));
    }
    return Status::Ok();
}

}  // namespace

Status ResampleLanczos3(const RasterImage& source, const ResizePlan& plan, RasterImage& target) {
    // TapsFor divides by the scaled sizes and folds onto sourceSize - 1, so zero sizes must stop
    // here.
    if (source.Width() < 1 || source.Height() < 1 || plan.width < 1 || plan.height < 1 ||
        plan.scaledWidth < 1 || plan.scaledHeight < 1 || plan.left + plan.width > plan.scaledWidth ||
        plan.top + plan.height > plan.scaledHeight)
        return Status::Make(StatusCode::Unsupported, "no picture to resize");
    if (PixelByteCount(plan.width, plan.height, source.Depth()) > kMaxPixelBytes)
        return Status::Make(StatusCode::TooLarge, "the resized picture of " + std::to_string(plan.width) +
                                                      " x " + std::to_string(plan.height) +
                                                      " pixels does not fit in 4 GiB");
    switch (source.Depth()) {
        case 8:
            // With a palette the samples are indices, and the mean of entries 10 and 20 would name
            // the unrelated entry 15, so such pictures go on to the refusal below.
            if (source.PaletteCount() == 0) return Resample<1>(source, plan, target);
            break;
        case 24:
            return Resample<3>(source, plan, target);
        case 32:
            return Resample<4>(source, plan, target);
        default:
            break;
    }
    return Status::Make(StatusCode::Unsupported,
                        "pictures of depth " + std::to_string(source.Depth()) + " are resized at depth 24");
}

}  // namespace velmora
