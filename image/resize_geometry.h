#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// How a picture is to be resized, as a geometry such as "1920x1080", "x600", "50%" or "256x256^"
// says it. The default resizes nothing.
struct ResizeGeometry {
    enum class Kind {
        None,
        // Inside width x height, keeping the aspect ratio; a side given as 0 is free.
        Fit,
        // Covering width x height, keeping the aspect ratio; with `crop` the overflow is cut from
        // the centre, leaving exactly width x height.
        Cover,
        // Both sides scaled by percent / 100.
        Percent,
    };
    Kind kind = Kind::None;
    uint32_t width = 0;
    uint32_t height = 0;
    double percent = 0;
    // Never enlarge: a picture already within the geometry keeps its size.
    bool shrinkOnly = false;
    bool crop = false;

    bool Active() const { return kind != Kind::None; }
};

// Reads `text` into `geometry` (W, xH, WxH, WxH^, N%, each optionally followed by '>' for
// shrink-only). Returns why it does not parse, or empty; `geometry` is changed only on success.
// Zero, negative and sizes whose picture no pixel store could hold are refused.
std::string ParseResizeGeometry(std::string_view text, ResizeGeometry& geometry);

// The sizes one resize works with, for a picture of width x height seen upright.
struct ResizePlan {
    // The whole picture scaled (before any crop).
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    // The part of the scaled picture kept: its left and top edge and its size.
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    // The picture comes out exactly as it went in.
    bool Unchanged(uint32_t sourceWidth, uint32_t sourceHeight) const {
        return scaledWidth == sourceWidth && scaledHeight == sourceHeight && width == sourceWidth &&
               height == sourceHeight;
    }
};

// The plan for a picture of `width` x `height` (both at least 1). Sides round to the nearest pixel
// and are at least 1; 64-bit results past 32 bits are clamped to UINT32_MAX for the caller to refuse.
ResizePlan PlanResize(const ResizeGeometry& geometry, uint32_t width, uint32_t height);

}  // namespace velmora
