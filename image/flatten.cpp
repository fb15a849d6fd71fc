/*
 * Blends a 32-bit picture over a solid colour into a 24-bit one, and leaves other depths to
 * ConvertTo.
 */
#include "image/flatten.h"

namespace velmora {

namespace {

uint8_t Blend(uint8_t colour, uint8_t alpha, uint8_t background) {
    // The 127 rounds to the nearest: colour 101 at alpha 128 on 0 gives (12928 + 127) / 255 = 51,
    // where plain division gives 50.
    const unsigned mixed = unsigned{colour} * alpha + unsigned{background} * (255u - alpha);
    return static_cast<uint8_t>((mixed + 127u) / 255u);
}

}  // namespace

bool FlattenOnto(const RasterImage& source, Rgb background, RasterImage& target) {
    if (&source == &target) return false;
    if (source.Depth() != 32) {
        if (source.ConvertTo(target, 24, 0) == 1) return true;
        // ConvertTo refuses an empty source before touching the target, so an old picture would
        // survive there without this.
        target.Reset();
        return false;
    }
    if (!target.Create(source.Width(), source.Height(), 24, 0)) return false;
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.Row(y);
        uint8_t* out = target.Row(y);
        for (int x = 0; x < source.Width(); ++x, in += 4, out += 3) {
            out[0] = Blend(in[1], in[0], background.red);
            out[1] = Blend(in[2], in[0], background.green);
            out[2] = Blend(in[3], in[0], background.blue);
        }
    }
    target.Flush();
    return true;
}

}  // namespace velmora
