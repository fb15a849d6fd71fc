// The 4:2:0 planes the AVIF and HEIC writer hands libheif: full-range BT.601 samples, chroma from
// each 2x2 block's average (edges repeated on odd sizes), alpha as stored, the same on one thread
// as on several.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/heif/ycbcr_planes.h"
#include "tests/support/picture_fixtures.h"

namespace velmora::test {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

struct ColourCase {
    const char* name;
    Rgb colour;
    uint8_t y, cb, cr;
};

class Ycbcr420Colours : public testing::TestWithParam<ColourCase> {};

// A flat 2x2 block: its samples are the matrix's, rounded; the brightest red and blue clip.
TEST_P(Ycbcr420Colours, FlatBlockGivesTheMatrixSamples) {
    const ColourCase& c = GetParam();
    for (const int depth : {24, 32}) {
        const int bytes = depth / 8;
        std::vector<uint8_t> row(2 * static_cast<size_t>(bytes));
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = row.data() + bytes * x;
            if (depth == 32) *p++ = 200;
            p[0] = c.colour.r;
            p[1] = c.colour.g;
            p[2] = c.colour.b;
        }
        const std::vector<uint8_t> below = row;
        std::array<uint8_t, 2> yTop{}, yBottom{}, alphaTop{}, alphaBottom{};
        uint8_t cb = 0, cr = 0;
        ConvertRowPairToYcbcr420(row.data(), below.data(), 2, depth, yTop.data(), yBottom.data(), &cb, &cr,
                                 depth == 32 ? alphaTop.data() : nullptr,
                                 depth == 32 ? alphaBottom.data() : nullptr);
        EXPECT_EQ(yTop, (std::array<uint8_t, 2>{c.y, c.y})) << depth;
        EXPECT_EQ(yBottom, yTop) << depth;
        EXPECT_EQ(cb, c.cb) << depth;
        EXPECT_EQ(cr, c.cr) << depth;
        if (depth == 32) {
            EXPECT_EQ(alphaTop, (std::array<uint8_t, 2>{200, 200}));
            EXPECT_EQ(alphaBottom, alphaTop);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Ycbcr420Colours,
                         testing::Values(ColourCase{"white", {255, 255, 255}, 255, 128, 128},
                                         ColourCase{"black", {0, 0, 0}, 0, 128, 128},
                                         ColourCase{"grey", {77, 77, 77}, 77, 128, 128},
                                         ColourCase{"red", {255, 0, 0}, 76, 85, 255},
                                         ColourCase{"green", {0, 255, 0}, 150, 44, 21},
                                         ColourCase{"blue", {0, 0, 255}, 29, 255, 107},
                                         ColourCase{"skin", {224, 172, 140}, 184, 103, 157}),
                         [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// The reference: BT.601 full range in floating point, rounded and clipped.
uint8_t Clip(double v) {
    return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Chroma comes from the average of each block; on an odd width the last block is its one column,
// on an odd height the last row's block is that row alone.
TEST(Ycbcr420Planes, ChromaAveragesEachBlockAndRepeatsOddEdges) {
    RasterImage image;
    FillPhotoLike(image, 5, 3);
    std::vector<uint8_t> y(5 * 3), cb(3 * 2), cr(3 * 2);
    Ycbcr420Planes planes{y.data(), 5, cb.data(), 3, cr.data(), 3, nullptr, 0};
    ASSERT_TRUE(ConvertToYcbcr420(image, planes, 0).IsOk());
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = image.Row(row) + 3 * x;
            EXPECT_NEAR(y[5 * row + x], Clip(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]), 1)
                << x << "," << row;
        }
    }
    for (int cy = 0; cy < 2; ++cy) {
        for (int cx = 0; cx < 3; ++cx) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Samples outside the picture repeat its last row or column.
                    const int sx = std::min(2 * cx + dx, 4);
                    const int sy = std::min(2 * cy + dy, 2);
                    const uint8_t* p = image.Row(sy) + 3 * sx;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    ++n;
                }
            }
            r /= n;
            g /= n;
            b /= n;
            EXPECT_NEAR(cb[3 * cy + cx], Clip(128 - 0.168736 * r - 0.331264 * g + 0.5 * b), 1)
                << cx << "," << cy;
            EXPECT_NEAR(cr[3 * cy + cx], Clip(128 + 0.5 * r - 0.418688 * g - 0.081312 * b), 1)
                << cx << "," << cy;
        }
    }
}

// Bands on helper threads give the same planes as one thread, alpha included, and nothing is
// written past a plane's width into the stride's spare bytes.
TEST(Ycbcr420Planes, HelpersGiveTheSamePlanes) {
    RasterImage image;
    FillArgbNoise(image, 97, 301);
    const int cw = 49, ch = 151, stride = 104, chromaStride = 56;
    auto convert = [&](int helpers, std::vector<uint8_t>& y, std::vector<uint8_t>& cb,
                       std::vector<uint8_t>& cr, std::vector<uint8_t>& alpha) {
        y.assign(static_cast<size_t>(stride) * 301, 0xEE);
        alpha.assign(y.size(), 0xEE);
        cb.assign(static_cast<size_t>(chromaStride) * ch, 0xEE);
        cr.assign(cb.size(), 0xEE);
        Ycbcr420Planes planes{y.data(),  stride,       cb.data(),    chromaStride,
                              cr.data(), chromaStride, alpha.data(), stride};
        return ConvertToYcbcr420(image, planes, helpers);
    };
    std::vector<uint8_t> y1, cb1, cr1, a1, y2, cb2, cr2, a2;
    ASSERT_TRUE(convert(0, y1, cb1, cr1, a1).IsOk());
    ASSERT_TRUE(convert(3, y2, cb2, cr2, a2).IsOk());
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(cb1, cb2);
    EXPECT_EQ(cr1, cr2);
    EXPECT_EQ(a1, a2);
    for (int row = 0; row < 301; ++row) {
        for (int x = 0; x < 97; ++x)
            ASSERT_EQ(a1[static_cast<size_t>(stride) * row + x], image.Row(row)[4 * x]);
        EXPECT_EQ(y1[static_cast<size_t>(stride) * row + 97], 0xEE);
    }
    for (int row = 0; row < ch; ++row) EXPECT_EQ(cb1[static_cast<size_t>(chromaStride) * row + cw], 0xEE);
}

}  // namespace
}  // namespace velmora::test
