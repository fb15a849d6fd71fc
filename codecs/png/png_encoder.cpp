#include "codecs/png/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "base/byte_order.h"
#include "base/deadline.h"
#include "base/parallel_deflate.h"
#include "codecs/png/png_filters.h"

namespace velmora {

namespace {

struct PassGeometry {
    uint32_t xStart, xStep, yStart, yStep;
};
constexpr std::array<PassGeometry, 7> kAdam7 = {
    {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};
constexpr PassGeometry kWholeImage = {0, 1, 0, 1};

// Pixels of a pass along one dimension; 0 when the picture is too small to reach it.
uint32_t PassCount(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// The filtered rows of the picture in file order: each pass's rows, each a filter byte and the
// filtered pixel bytes.
class FilteredRows final : public DeflateSource {
  public:
    FilteredRows(const RasterImage& image, bool interlaced, bool adaptive)
        : image_(image), pixelBytes_(static_cast<size_t>(image.Depth() / 8)) {
        const uint32_t width = static_cast<uint32_t>(image.Width());
        const uint32_t height = static_cast<uint32_t>(image.Height());
        // libpng leaves out the filters that cannot help a picture one pixel high (those looking
        // up) or wide (those looking left); what remains competes.
        if (adaptive) {
            tried_ = {true, width > 1, height > 1, width > 1 && height > 1, width > 1 && height > 1};
            adaptive_ = tried_[png::kFilterSub] || tried_[png::kFilterUp];
        }
        passCount_ = interlaced ? kAdam7.size() : 1;
        size_t unit = 0;
        for (size_t p = 0; p < passCount_; ++p) {
            const PassGeometry g = interlaced ? kAdam7[p] : kWholeImage;
            Pass& pass = passes_[p];
            pass.geometry = g;
            pass.columns = PassCount(width, g.xStart, g.xStep);
            // A pass without columns or rows has no bytes at all, not even filter bytes.
            pass.rows = pass.columns == 0 ? 0 : PassCount(height, g.yStart, g.yStep);
            pass.firstUnit = unit;
            pass.rowBytes = 1 + static_cast<size_t>(pass.columns) * pixelBytes_;
            unit += pass.rows;
            widestRowBytes_ = std::max(widestRowBytes_, pass.rowBytes);
        }
        unitCount_ = unit;
    }

    size_t UnitCount() const override { return unitCount_; }
    size_t UnitBytes(size_t unit) const override { return passes_[PassOf(unit)].rowBytes; }

    void Produce(size_t first, size_t count, std::span<uint8_t> out) const override {
        const size_t pixelRowBytes = widestRowBytes_ - 1;
        std::vector<uint8_t> current(pixelRowBytes);
        std::vector<uint8_t> prior(pixelRowBytes);
        size_t at = 0;
        for (size_t unit = first; unit < first + count; ++unit) {
            const size_t p = PassOf(unit);
            const Pass& pass = passes_[p];
            const size_t row = unit - pass.firstUnit;
            const size_t bytes = pass.rowBytes - 1;
            if (row == 0) {
                // The first row of each pass is filtered against a row of zeros.
                std::fill_n(prior.begin(), bytes, uint8_t{0});
            } else if (unit > first) {
                std::swap(current, prior);
            } else {
                Gather(pass, row - 1, prior.data());
            }
            Gather(pass, row, current.data());
            FilterRow(current.data(), prior.data(), bytes, out.data() + at);
            at += pass.rowBytes;
        }
    }

    // The pass and image row of a unit, for progress.
    void Locate(size_t unit, size_t& pass, uint32_t& imageRow) const {
        pass = PassOf(unit);
        const Pass& p = passes_[pass];
        imageRow = p.geometry.yStart + static_cast<uint32_t>(unit - p.firstUnit) * p.geometry.yStep;
    }
    size_t PassTotal() const { return passCount_; }

  private:
    struct Pass {
        PassGeometry geometry{};
        uint32_t columns = 0;
        uint32_t rows = 0;
        size_t firstUnit = 0;
        size_t rowBytes = 0;
    };

    size_t PassOf(size_t unit) const {
        size_t p = 0;
        while (p + 1 < passCount_ && unit >= passes_[p + 1].firstUnit) ++p;
        return p;
    }

    // One row of a pass in PNG sample order (R,G,B(,A) or indices).
    void Gather(const Pass& pass, size_t row, uint8_t* out) const {
        const PassGeometry& g = pass.geometry;
        const uint8_t* source = image_.Row(static_cast<int>(g.yStart + row * g.yStep));
        const size_t step = g.xStep * pixelBytes_;
        const uint8_t* pixel = source + g.xStart * pixelBytes_;
        if (pixelBytes_ == 4) {
            // The image holds A,R,G,B; PNG wants R,G,B,A.
            for (uint32_t c = 0; c < pass.columns; ++c, pixel += step, out += 4) {
                out[0] = pixel[1];
                out[1] = pixel[2];
                out[2] = pixel[3];
                out[3] = pixel[0];
            }
        } else if (g.xStep == 1) {
            std::memcpy(out, pixel, pass.columns * pixelBytes_);
        } else if (pixelBytes_ == 3) {
            for (uint32_t c = 0; c < pass.columns; ++c, pixel += step, out += 3) {
                out[0] = pixel[0];
                out[1] = pixel[1];
                out[2] = pixel[2];
            }
        } else {
            for (uint32_t c = 0; c < pass.columns; ++c, pixel += step) *out++ = *pixel;
        }
    }

    // Writes the filter byte and the filtered row. Adaptive filtering follows libpng: every
    // filter is tried and the least sum of magnitudes wins, ties going to the earlier of None,
    // Sub, Up, Average, Paeth.
    void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out) const {
        png::FilterType best = png::kFilterNone;
        if (adaptive_) {
            const std::array<uint64_t, 5> sums = png::FilterMagnitudes(row, prior, n, pixelBytes_);
            for (const png::FilterType type :
                 {png::kFilterSub, png::kFilterUp, png::kFilterAverage, png::kFilterPaeth}) {
                if (tried_[type] && sums[type] < sums[best]) best = type;
            }
        }
        out[0] = best;
        png::ApplyFilter(best, row, prior, n, pixelBytes_, out + 1);
    }

    const RasterImage& image_;
    bool adaptive_ = false;
    std::array<bool, 5> tried_{};
    size_t pixelBytes_ = 0;
    std::array<Pass, 7> passes_{};
    size_t passCount_ = 1;
    size_t unitCount_ = 0;
    size_t widestRowBytes_ = 1;
};

bool WriteChunk(FILE* out, const char (&type)[5], std::span<const uint8_t> data) {
    uint8_t head[8];
    PutBe32(head, static_cast<uint32_t>(data.size()));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
    uint8_t tail[4];
    PutBe32(tail, crc);
    return std::fwrite(head, sizeof head, 1, out) == 1 &&
           (data.empty() || std::fwrite(data.data(), data.size(), 1, out) == 1) &&
           std::fwrite(tail, sizeof tail, 1, out) == 1;
}

// A chunk's length field is 31 bits; a larger piece of the stream goes out as several IDATs.
constexpr size_t kMaxChunkData = size_t{1} << 30;

bool WriteIdat(FILE* out, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t piece = std::min(data.size(), kMaxChunkData);
        if (!WriteChunk(out, "IDAT", data.first(piece))) return false;
        data = data.subspan(piece);
    }
    return true;
}

}  // namespace

int CompressorLevelFor(int pngLevel) {
    // Each level keeps what it meant with zlib: libdeflate's fastest level whose files are no
    // bigger than zlib's at that level on filtered photo rows (measured on 24-megapixel photos:
    // the default, libdeflate's 5, gives 0.8% smaller files than zlib's 6 for a sixth of its
    // time), and 9, "smallest", is libdeflate's strongest.
    constexpr std::array<int, 10> kLevels = {0, 1, 2, 3, 4, 4, 5, 7, 9, kMaxDeflateLevel};
    if (pngLevel < 0) pngLevel = PngEncoding{}.level;
    return kLevels[static_cast<size_t>(std::min(pngLevel, 9))];
}

bool WritePngPixels(const RasterImage& image, const PngEncoding& encoding, FILE* out, ProgressSink progress) {
    const int depth = image.Depth();
    if ((depth != 8 && depth != 24 && depth != 32) || image.Width() < 1 || image.Height() < 1) return false;

    // libpng's defaults: palette rows unfiltered, others adaptively filtered.
    const bool adaptive = depth != 8;
    const FilteredRows rows(image, encoding.interlaced, adaptive);
    DeflateSettings settings;
    settings.level = CompressorLevelFor(encoding.level);
    settings.partBytes = encoding.partBytes;
    settings.helpers = encoding.helpers;

    // Progress keeps the order of a row-by-row writer: every image row once per pass, passes in
    // turn, each reported once the compressed bytes covering it are out.
    const uint64_t height = static_cast<uint64_t>(image.Height());
    const uint64_t progressTotal = rows.PassTotal() * height;
    uint64_t reported = 0;
    const auto reportThrough = [&](uint64_t count) {
        for (; reported < count; ++reported) {
            ReportProgress(progress, kProgressWriting, static_cast<int>(reported % height), image.Height());
        }
    };
    const bool compressed =
        ParallelDeflate(rows, settings, [&](std::span<const uint8_t> bytes, size_t unitsDone) {
            // A conversion out of time stops here, between two pieces of the stream.
            if (DeadlinePassed() || !WriteIdat(out, bytes)) return false;
            if (unitsDone > 0) {
                size_t pass = 0;
                uint32_t imageRow = 0;
                rows.Locate(unitsDone - 1, pass, imageRow);
                reportThrough(pass * height + imageRow + 1);
            }
            return true;
        });
    if (!compressed) return false;
    reportThrough(progressTotal);
    return WriteChunk(out, "IEND", {});
}

}  // namespace velmora
