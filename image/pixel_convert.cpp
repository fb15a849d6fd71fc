/*
 * Turns a picture into another depth. ConvertTo shapes the target and picks a PixelConverter
 * routine, which walks both pictures in step through VisitPixels and takes colours from
 * PixelSource, whatever the source's format. A source already in the wanted format is copied with
 * CopyFrom instead. WideningTableOf asks the same PixelSource for its colours, so rows widened
 * with WidenRow match a conversion to depth 24.
 */
#include <array>
#include <memory>

#include "base/byte_order.h"
#include "image/raster_image.h"
#include "image/rgb555.h"

namespace velmora {

namespace {

// A source pixel as colour components, whatever the source's format. An index at or beyond the
// palette's entries has no colour of its own and reads as black.
class PixelSource {
  public:
    // Borrows the image and its palette, so both must stay unchanged while this is in use.
    // indexed_ follows the recorded palette count and paletteEntries_ the entries really held; a
    // picture whose table is shorter than recorded thus reads black past the end, not grey.
    explicit PixelSource(const RasterImage& image)
        : image_(image),
          palette_(image.PaletteEntries()),
          paletteEntries_(image.Depth() == 8 && image.PaletteCount() > 0 ? image.Palette()->Count() : 0),
          indexed_(image.Depth() == 8 && image.PaletteCount() > 0) {}

    Rgb At(const uint8_t* p) const {
        switch (image_.Depth()) {
            case 32:
                // Byte 0 is alpha and is left out: converting from depth 32 drops transparency
                // without blending, which is FlattenOnto's work.
                return Rgb{p[1], p[2], p[3]};
            case 24:
                return Rgb{p[0], p[1], p[2]};
            case 16:
                return UnpackRgb555(LoadLe16(p));
            default:
                if (!indexed_) return Rgb{p[0], p[0], p[0]};
                if (p[0] >= paletteEntries_) return Rgb{0, 0, 0};
                return Rgb{palette_[p[0]].red, palette_[p[0]].green, palette_[p[0]].blue};
        }
    }

  private:
    const RasterImage& image_;
    const ColorEntry* palette_;
    uint32_t paletteEntries_;
    bool indexed_;
};

// Calls `write` with the first byte of each source pixel and of the target pixel at the same
// place. The loop follows the source's size alone, so the target must already have the same width
// and height.
template <typename WritePixel>
void VisitPixels(const RasterImage& source, RasterImage& target, WritePixel write) {
    const size_t sourceStep = static_cast<size_t>(source.Depth()) / 8;
    const size_t targetStep = static_cast<size_t>(target.Depth()) / 8;
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.Row(y);
        uint8_t* out = target.Row(y);
        for (int x = 0; x < source.Width(); ++x, in += sourceStep, out += targetStep) write(in, out);
    }
}

uint8_t Grey(Rgb c) {
    // The weights add up to 1024, so the shift divides by their sum and equal components keep
    // their value: 255, 255, 255 stays 255, while pure red gives 78030 >> 10 = 76.
    return static_cast<uint8_t>((306 * c.red + 601 * c.green + 117 * c.blue) >> 10);
}

}  // namespace

// The routines expect a target that ConvertTo has already shaped to the source's size and the new
// depth. Being a friend of RasterImage lets ToPalette8 correct the recorded palette count.
class PixelConverter {
  public:
    static int ToDepth32(const RasterImage& source, RasterImage& target) {
        if (source.Depth() == 32) return target.CopyFrom(source);
        const PixelSource in(source);
        VisitPixels(source, target, [&](const uint8_t* p, uint8_t* out) {
            const Rgb c = in.At(p);
            out[0] = 255;
            out[1] = c.red;
            out[2] = c.green;
            out[3] = c.blue;
        });
        target.Flush();
        return 1;
    }

    static int ToDepth24(const RasterImage& source, RasterImage& target) {
        if (source.Depth() == 24) return target.CopyFrom(source);
        const PixelSource in(source);
        VisitPixels(source, target, [&](const uint8_t* p, uint8_t* out) {
            const Rgb c = in.At(p);
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
        });
        target.Flush();
        return 1;
    }

    static int ToDepth16(const RasterImage& source, RasterImage& target) {
        if (source.Depth() == 16) return target.CopyFrom(source);
        const PixelSource in(source);
        VisitPixels(source, target, [&](const uint8_t* p, uint8_t* out) {
            const Rgb c = in.At(p);
            const uint16_t word = PackRgb555(c.red, c.green, c.blue);
            // Low byte first, the order in which LoadLe16 reads depth 16 back.
            out[0] = static_cast<uint8_t>(word);
            out[1] = static_cast<uint8_t>(word >> 8);
        });
        target.Flush();
        return 1;
    }

    static int ToGrey8(const RasterImage& source, RasterImage& target) {
        // Only a picture without a palette already holds grey levels; indexes must go through
        // their palette colours first.
        if (source.Depth() == 8 && source.PaletteCount() == 0) return target.CopyFrom(source);
        const PixelSource in(source);
        VisitPixels(source, target, [&](const uint8_t* p, uint8_t* out) { out[0] = Grey(in.At(p)); });
        target.Flush();
        return 1;
    }

    static int ToPalette8(const RasterImage& source, RasterImage& target, int limit) {
        if (source.Depth() == 8 && source.PaletteCount() > 0) return target.CopyFrom(source);
        ColorTable& palette = *target.Palette();
        // Create has allocated a table for the asked count; the builder is to start from an empty
        // one.
        palette.Clear();
        if (!palette.BuildPopularity(source.Pixels(), source.Depth(), source.Width(), source.Height(),
                                     limit)) {
            return 0;
        }
        // Nothing may ever see an entry that was not built.
        target.SetPaletteCount(static_cast<int>(palette.Count()));

        // The palette holds 5-bit colours, so every pixel's reduced colour is looked up once in a
        // table rather than searched per pixel.
        auto lookup = std::make_unique<std::array<uint8_t, 32768>>();
        // A word's colour sits in its upper 15 bits, so the index is the word without its lowest
        // bit: 0x8000 and 0x8001 both use slot 0x4000.
        for (uint32_t reduced = 0; reduced < 32768; ++reduced) {
            (*lookup)[reduced] = palette.IndexOfRgb555(static_cast<uint16_t>(reduced << 1));
        }
        const PixelSource in(source);
        // Depth 16 already holds packed words, so they are used as they are rather than unpacked
        // and packed again.
        const bool words = source.Depth() == 16;
        VisitPixels(source, target, [&](const uint8_t* p, uint8_t* out) {
            uint16_t word;
            if (words) {
                word = LoadLe16(p);
            } else {
                const Rgb c = in.At(p);
                word = PackRgb555(c.red, c.green, c.blue);
            }
            out[0] = (*lookup)[word >> 1];
        });
        return 1;
    }
};

int RasterImage::ConvertTo(RasterImage& target, int depth, int paletteCount) const {
    // Both refusals come before Create, which would discard what the target holds.
    if (&target == this) return 0;
    if (width_ < 1 || height_ < 1) return 0;
    if (!target.Create(width_, height_, depth, paletteCount)) return 0;
    switch (depth) {
        case 32:
            return PixelConverter::ToDepth32(*this, target);
        case 24:
            return PixelConverter::ToDepth24(*this, target);
        case 16:
            return PixelConverter::ToDepth16(*this, target);
        // Create has refused depths other than 8, 16, 24 and 32 and a negative palette count at
        // depth 8, so this is depth 8 with a count of 0 or more.
        default:
            if (paletteCount == 0) return PixelConverter::ToGrey8(*this, target);
            return PixelConverter::ToPalette8(*this, target, paletteCount);
    }
}

// The result points at `image` or `scratch`, so both must outlive its use. Pass a palette count of
// 0 for depths above 8: such pictures record 0, and any other number would force a needless copy.
const RasterImage* InLayout(const RasterImage& image, int depth, int paletteCount, RasterImage& scratch) {
    if (image.Depth() == depth && image.PaletteCount() == paletteCount) return &image;
    return image.ConvertTo(scratch, depth, paletteCount) == 1 ? &scratch : nullptr;
}

WideningTable WideningTableOf(const RasterImage& image) {
    WideningTable table{};
    // Other depths get a table of zeros, which WidenRow would turn into black.
    if (image.Depth() != 8) return table;
    const PixelSource source(image);
    for (size_t v = 0; v < table.size(); ++v) {
        // As wide as any pixel At() reads, though only the first byte counts at depth 8.
        const std::array<uint8_t, 4> value{static_cast<uint8_t>(v), 0, 0, 0};
        const Rgb c = source.At(value.data());
        table[v] = {c.red, c.green, c.blue};
    }
    return table;
}

// Reads `width` bytes and writes three times as many: 100 pixels need 300 bytes at `out`. A byte
// cannot index past the table's 256 entries.
void WidenRow(const WideningTable& table, const uint8_t* in, uint8_t* out, size_t width) {
    for (size_t x = 0; x < width; ++x, out += 3) {
        const std::array<uint8_t, 3>& c = table[in[x]];
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
    }
}

}  // namespace velmora
