#pragma once

#include <cstdint>

namespace velmora {

// Some formats paint their pixels onto a canvas whose size the header states apart from the data:
// a GIF's logical screen, an animated WebP's canvas, a run-length BMP whose runs may stop early.
// What the data does not paint is background, which decodes for free but costs every writer the
// full canvas. A canvas is believed when it is small enough for that to be cheap, or when the
// data can paint a fair share of it; a few bytes claiming a canvas of gigapixels are refused.

// Up to this many pixels (64 MiB at 32 bits, a fraction of a second for any writer) a canvas
// may be background almost wholly.
inline constexpr uint64_t kBackgroundCanvasPixels = uint64_t{1} << 24;
// Above it, the data must be able to paint at least this share of the canvas (1/16): a picture
// drawn mostly by its data keeps the background's cost within a small multiple of what the data
// itself costs to decode.
inline constexpr uint64_t kCanvasPerPaintedPixel = 16;

// Whether a canvas of `canvasPixels` is plausible when its data can paint at most `paintablePixels`.
constexpr bool PlausibleCanvas(uint64_t canvasPixels, uint64_t paintablePixels) {
    return canvasPixels <= kBackgroundCanvasPixels ||
           canvasPixels / kCanvasPerPaintedPixel <= paintablePixels;
}

}  // namespace velmora
