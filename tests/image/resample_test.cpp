// The resize geometry (what a user types, what size it gives) and the Lanczos filter's promises:
// a flat colour stays flat, the same size is an exact copy, transparency lends no colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/resample.h"
#include "image/resize_geometry.h"

namespace velmora {
namespace {

using Kind = ResizeGeometry::Kind;

struct GoodGeometry {
    const char* text;
    Kind kind;
    uint32_t width;
    uint32_t height;
    double percent;
    bool shrinkOnly;
};

TEST(ResizeGeometry, ReadsEveryForm) {
    const GoodGeometry cases[] = {
        {"1920", Kind::Fit, 1920, 0, 0, false},        {"x600", Kind::Fit, 0, 600, 0, false},
        {"640x480", Kind::Fit, 640, 480, 0, false},    {"640X480", Kind::Fit, 640, 480, 0, false},
        {"256x256^", Kind::Cover, 256, 256, 0, false}, {"256x256^>", Kind::Cover, 256, 256, 0, true},
        {"256x256>^", Kind::Cover, 256, 256, 0, true}, {"1920x1080>", Kind::Fit, 1920, 1080, 0, true},
        {"50%", Kind::Percent, 0, 0, 50, false},       {"12.5%", Kind::Percent, 0, 0, 12.5, false},
        {"300%>", Kind::Percent, 0, 0, 300, true},
    };
    for (const GoodGeometry& c : cases) {
        ResizeGeometry geometry;
        EXPECT_EQ(ParseResizeGeometry(c.text, geometry), "") << c.text;
        EXPECT_EQ(geometry.kind, c.kind) << c.text;
        EXPECT_EQ(geometry.width, c.width) << c.text;
        EXPECT_EQ(geometry.height, c.height) << c.text;
        EXPECT_EQ(geometry.percent, c.percent) << c.text;
        EXPECT_EQ(geometry.shrinkOnly, c.shrinkOnly) << c.text;
    }
}

TEST(ResizeGeometry, RefusesWithTheProblemNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "is not a size"},
        {"abc", "is not a size"},
        {"x", "is not a size"},
        {"100x", "is not a size"},
        {"10x10x10", "is not a size"},
        {"1e3%", "is not a size"},
        {"%", "is not a size"},
        {"0", "zero"},
        {"0x100", "zero"},
        {"100x0", "zero"},
        {"0%", "zero"},
        {"-5", "negative"},
        {"100x-5", "negative"},
        {"-50%", "negative"},
        {"50%^", "^ needs both"},
        {"100^", "^ needs both"},
        {"100000x100000", "past the largest picture"},
        {"99999999999", "past the largest picture"},
        {"2000000000", "past the largest picture"},
        {"100000000000%", "past the largest picture"},
    };
    for (const auto& [text, words] : cases) {
        ResizeGeometry geometry;
        geometry.crop = true;
        const std::string error = ParseResizeGeometry(text, geometry);
        EXPECT_NE(error.find(words), std::string::npos) << "'" << text << "': " << error;
        EXPECT_EQ(geometry.kind, Kind::None) << text << " leaves the geometry as it was";
        EXPECT_TRUE(geometry.crop);
    }
}

struct PlanCase {
    const char* text;
    bool crop;
    uint32_t width, height;              // the source
    uint32_t scaledWidth, scaledHeight;  // the whole picture scaled
    uint32_t left, top, keptWidth, keptHeight;
};

TEST(ResizeGeometry, PlansTheSizesAUserExpects) {
    const PlanCase cases[] = {
        {"1920x1080", false, 6000, 4000, 1620, 1080, 0, 0, 1620, 1080},
        {"1920x1080", false, 4000, 6000, 720, 1080, 0, 0, 720, 1080},
        {"1920", false, 6000, 4000, 1920, 1280, 0, 0, 1920, 1280},
        {"x100", false, 300, 200, 150, 100, 0, 0, 150, 100},
        {"50%", false, 101, 51, 51, 26, 0, 0, 51, 26},
        {"1%", false, 10, 10, 1, 1, 0, 0, 1, 1},
        {"256x256^", false, 6000, 4000, 384, 256, 0, 0, 384, 256},
        {"256x256^", true, 6000, 4000, 384, 256, 64, 0, 256, 256},
        {"100x100^", true, 300, 1000, 100, 333, 0, 116, 100, 100},
        {"2000x2000", false, 600, 400, 2000, 1333, 0, 0, 2000, 1333},
        {"2000x2000>", false, 600, 400, 600, 400, 0, 0, 600, 400},
        {"200%>", false, 600, 400, 600, 400, 0, 0, 600, 400},
        {"300x300>", false, 600, 400, 300, 200, 0, 0, 300, 200},
        {"1000x100^>", true, 600, 400, 600, 400, 0, 150, 600, 100},
        {"600x400", false, 600, 400, 600, 400, 0, 0, 600, 400},
    };
    for (const PlanCase& c : cases) {
        ResizeGeometry geometry;
        geometry.crop = c.crop;
        ASSERT_EQ(ParseResizeGeometry(c.text, geometry), "") << c.text;
        const ResizePlan plan = PlanResize(geometry, c.width, c.height);
        const std::string name =
            std::string(c.text) + " of " + std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(plan.scaledWidth, c.scaledWidth) << name;
        EXPECT_EQ(plan.scaledHeight, c.scaledHeight) << name;
        EXPECT_EQ(plan.left, c.left) << name;
        EXPECT_EQ(plan.top, c.top) << name;
        EXPECT_EQ(plan.width, c.keptWidth) << name;
        EXPECT_EQ(plan.height, c.keptHeight) << name;
    }
}

// Bytes per pixel of the depths the filter takes.
int Channels(int depth) {
    return depth / 8;
}

void Fill(RasterImage& image, int width, int height, int depth, const std::vector<uint8_t>& pixel) {
    ASSERT_EQ(image.Create(width, height, depth, 0), 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < Channels(depth); ++c) image.Row(y)[x * Channels(depth) + c] = pixel[c];
        }
    }
}

ResizePlan Whole(uint32_t width, uint32_t height) {
    ResizePlan plan;
    plan.scaledWidth = plan.width = width;
    plan.scaledHeight = plan.height = height;
    return plan;
}

TEST(Resample, FlatColourStaysFlatAtEveryDepthAndFactor) {
    struct Flat {
        int depth;
        std::vector<uint8_t> pixel;
    };
    const Flat colours[] = {{8, {0}},
                            {8, {255}},
                            {8, {37}},
                            {24, {255, 255, 255}},
                            {24, {1, 128, 254}},
                            {32, {255, 10, 200, 90}},
                            {32, {77, 255, 0, 3}}};
    // Shrinking by odd and large factors, enlarging, one axis only, down to one pixel.
    const std::pair<uint32_t, uint32_t> sizes[] = {{33, 17}, {7, 5}, {1, 1}, {250, 130}, {97, 200}, {3, 400}};
    for (const Flat& flat : colours) {
        RasterImage source;
        Fill(source, 97, 53, flat.depth, flat.pixel);
        for (const auto& [width, height] : sizes) {
            RasterImage target;
            ASSERT_TRUE(ResampleLanczos3(source, Whole(width, height), target).IsOk());
            ASSERT_EQ(target.Width(), static_cast<int>(width));
            ASSERT_EQ(target.Height(), static_cast<int>(height));
            ASSERT_EQ(target.Depth(), flat.depth);
            int wrong = 0;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width * Channels(flat.depth); ++x)
                    wrong += target.Row(static_cast<int>(y))[x] != flat.pixel[x % Channels(flat.depth)];
            }
            EXPECT_EQ(wrong, 0) << "depth " << flat.depth << " to " << width << "x" << height;
        }
    }
}

TEST(Resample, SameSizeIsAnExactCopy) {
    for (const int depth : {8, 24, 32}) {
        RasterImage source;
        ASSERT_EQ(source.Create(61, 37, depth, 0), 1);
        uint32_t state = 12345;
        for (int y = 0; y < 37; ++y) {
            for (int x = 0; x < source.RowBytes(); ++x) {
                state = state * 1103515245u + 12345u;
                source.Row(y)[x] = static_cast<uint8_t>(state >> 24);
            }
        }
        // Opaque, so colours weighted by alpha come back as they were.
        if (depth == 32) {
            for (int y = 0; y < 37; ++y) {
                for (int x = 0; x < 61; ++x) source.Row(y)[4 * x] = 255;
            }
        }
        RasterImage target;
        ASSERT_TRUE(ResampleLanczos3(source, Whole(61, 37), target).IsOk());
        int wrong = 0;
        for (int y = 0; y < 37; ++y) {
            for (int x = 0; x < source.RowBytes(); ++x) wrong += source.Row(y)[x] != target.Row(y)[x];
        }
        EXPECT_EQ(wrong, 0) << "depth " << depth;
    }
}

TEST(Resample, TransparentPixelsLendNoColour) {
    // Left half: green stored under alpha 0; right half: opaque red.
    RasterImage source;
    ASSERT_EQ(source.Create(64, 16, 32, 0), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = source.Row(y) + 4 * x;
            const bool opaque = x >= 32;
            p[0] = opaque ? 255 : 0;
            p[1] = opaque ? 255 : 0;
            p[2] = opaque ? 0 : 255;
            p[3] = 0;
        }
    }
    RasterImage target;
    ASSERT_TRUE(ResampleLanczos3(source, Whole(16, 4), target).IsOk());
    for (int x = 0; x < 16; ++x) {
        const uint8_t* p = target.Row(2) + 4 * x;
        if (p[0] == 0) continue;
        EXPECT_GE(p[1], 250) << "x " << x << " alpha " << int(p[0]);
        EXPECT_LE(p[2], 3) << "x " << x << " alpha " << int(p[0]) << ": green bled in";
    }
    EXPECT_EQ(target.Row(2)[0], 0) << "far from the edge stays transparent";
    EXPECT_EQ(target.Row(2)[4 * 15], 255);
}

TEST(Resample, KeepsTheWindowOfACrop) {
    // A horizontal ramp: the window's left edge must come from the middle of the picture.
    RasterImage source;
    ASSERT_EQ(source.Create(200, 10, 8, 0), 1);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 200; ++x) source.Row(y)[x] = static_cast<uint8_t>(x);
    }
    ResizePlan plan;
    plan.scaledWidth = 100;
    plan.scaledHeight = 5;
    plan.left = 25;
    plan.width = 50;
    plan.height = 5;
    RasterImage target;
    ASSERT_TRUE(ResampleLanczos3(source, plan, target).IsOk());
    ASSERT_EQ(target.Width(), 50);
    // Output pixel i covers source pixels 2 (25 + i) and 2 (25 + i) + 1.
    for (int x = 0; x < 50; ++x) EXPECT_NEAR(target.Row(2)[x], 2 * (25 + x) + 0.5, 1.0) << x;
}

TEST(Resample, RefusesWhatItCannotFilter) {
    RasterImage indexed;
    ASSERT_EQ(indexed.Create(4, 4, 8, 2), 1);
    RasterImage target;
    EXPECT_FALSE(ResampleLanczos3(indexed, Whole(2, 2), target).IsOk());
    RasterImage grey;
    ASSERT_EQ(grey.Create(4, 4, 8, 0), 1);
    ResizePlan outside = Whole(2, 2);
    outside.left = 1;
    EXPECT_FALSE(ResampleLanczos3(grey, outside, target).IsOk());
}

}  // namespace
}  // namespace velmora
