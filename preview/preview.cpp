#include "preview/preview.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "base/byte_source.h"
#include "convert/probing_loader.h"
#include "convert/reader_table.h"
#include "image/orientation.h"
#include "image/raster_image.h"

namespace velmora {

namespace {

// The size a picture of fullWidth x fullHeight is shown at in maxWidth x maxHeight: shrunk by
// min(1, maxWidth / fullWidth, maxHeight / fullHeight), truncated but at least one pixel each way,
// as the canvas places it.
bool FitSize(int fullWidth, int fullHeight, int maxWidth, int maxHeight, int& width, int& height) {
    if (fullWidth < 1 || fullHeight < 1 || maxWidth < 1 || maxHeight < 1) return false;
    const double scale = std::min(
        {1.0, static_cast<double>(maxWidth) / fullWidth, static_cast<double>(maxHeight) / fullHeight});
    width = std::max(1, static_cast<int>(fullWidth * scale));
    height = std::max(1, static_cast<int>(fullHeight * scale));
    return true;
}

// Averages a picture of width x height, whose RGB rows `row` fills one by one top to bottom, down
// to picture.width x picture.height: every pixel shown is the mean of the block it stands for, so a
// big photo keeps its tones instead of the noise of skipped pixels.
void AverageDown(int width, int height, const std::function<void(int y, uint8_t* rgb)>& row,
                 PreviewPicture& picture) {
    const size_t fitWidth = static_cast<size_t>(picture.width);
    std::vector<size_t> columnOf(static_cast<size_t>(width));
    std::vector<uint64_t> columnPixels(fitWidth, 0);
    for (size_t x = 0; x < columnOf.size(); ++x) {
        columnOf[x] = static_cast<size_t>(static_cast<uint64_t>(x) * fitWidth / static_cast<uint64_t>(width));
        ++columnPixels[columnOf[x]];
    }
    picture.rgb.assign(fitWidth * static_cast<size_t>(picture.height) * 3, 0);
    std::vector<uint64_t> sums(fitWidth * 3, 0);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    uint64_t bandRows = 0;
    int band = 0;
    const auto flush = [&] {
        uint8_t* out = picture.rgb.data() + static_cast<size_t>(band) * fitWidth * 3;
        for (size_t c = 0; c < fitWidth; ++c) {
            const uint64_t count = std::max<uint64_t>(1, columnPixels[c] * bandRows);
            for (size_t k = 0; k < 3; ++k) out[c * 3 + k] = static_cast<uint8_t>(sums[c * 3 + k] / count);
        }
        std::fill(sums.begin(), sums.end(), 0);
        bandRows = 0;
    };
    for (int y = 0; y < height; ++y) {
        const int rowBand = static_cast<int>(int64_t{y} * picture.height / height);
        if (rowBand != band) {
            flush();
            band = rowBand;
        }
        row(y, rgb.data());
        for (size_t x = 0; x < columnOf.size(); ++x) {
            uint64_t* sum = &sums[columnOf[x] * 3];
            sum[0] += rgb[x * 3];
            sum[1] += rgb[x * 3 + 1];
            sum[2] += rgb[x * 3 + 2];
        }
        ++bandRows;
    }
    flush();
}

// One row of a decoded image as RGB: 24-bit as it is, 8-bit through its palette (an index past it
// shows black) or as grey when it has none.
void RasterRow(const RasterImage& image, int y, uint8_t* rgb) {
    const uint8_t* row = image.Row(y);
    const size_t width = static_cast<size_t>(image.Width());
    if (image.Depth() == 24) {
        std::copy_n(row, width * 3, rgb);
        return;
    }
    const ColorEntry* palette = image.PaletteEntries();
    const int paletteCount = palette != nullptr ? image.PaletteCount() : 0;
    for (size_t x = 0; x < width; ++x) {
        const int index = row[x];
        if (paletteCount == 0) {
            std::fill_n(rgb + x * 3, 3, row[x]);
        } else if (index < paletteCount) {
            rgb[x * 3] = palette[index].red;
            rgb[x * 3 + 1] = palette[index].green;
            rgb[x * 3 + 2] = palette[index].blue;
        } else {
            std::fill_n(rgb + x * 3, 3, uint8_t{0});
        }
    }
}

// Turns the (small) picture upright from EXIF orientation 2..8 with the conversion's own turning.
bool TurnUpright(PreviewPicture& picture, int orientation) {
    RasterImage stored;
    if (stored.Create(picture.width, picture.height, 24, 0) != 1) return false;
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(picture.rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes, stored.Row(y));
    }
    RasterImage upright;
    if (!OrientUpright(stored, orientation, upright)) return false;
    picture.width = upright.Width();
    picture.height = upright.Height();
    const size_t uprightRowBytes = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(upright.Row(y), uprightRowBytes,
                    picture.rgb.data() + static_cast<size_t>(y) * uprightRowBytes);
    }
    return true;
}

std::optional<PreviewPicture> DecodeWithReaders(std::span<const uint8_t> data, int maxWidth, int maxHeight) {
    ByteSource source;
    source.Borrow(data, "preview");
    ReadOptions options;
    // Enough for the longer side of the room; a reader may then decode at a reduced scale.
    options.fitWithin = static_cast<uint32_t>(std::max(maxWidth, maxHeight));
    RasterImage image;
    LoadOutcome outcome;
    if (LoadFromSource(source, &image, options, nullptr, &outcome) != 1) return std::nullopt;
    const RasterImage* rows = &image;
    RasterImage converted;
    if (image.Depth() != 8 && image.Depth() != 24) {
        if (image.ConvertTo(converted, 24, 0) != 1) return std::nullopt;
        rows = &converted;
    }
    // The header tells the whole picture's size even when the reader decoded it smaller.
    const bool headerSized = outcome.header.width > 0 && outcome.header.height > 0 &&
                             outcome.header.width <= INT32_MAX && outcome.header.height <= INT32_MAX;
    const int storedWidth = headerSized ? static_cast<int>(outcome.header.width) : rows->Width();
    const int storedHeight = headerSized ? static_cast<int>(outcome.header.height) : rows->Height();
    // The canvas shows the picture upright, as the window converts it: the stored rows are fitted
    // to the room turned as the picture will be, averaged down, and only the small result turned.
    const int orientation = ValidOrientation(outcome.header.metadata.orientation)
                                ? outcome.header.metadata.orientation
                                : kOrientationUpright;
    const bool swaps = OrientationSwapsAxes(orientation);
    PreviewPicture picture;
    if (!FitSize(storedWidth, storedHeight, swaps ? maxHeight : maxWidth, swaps ? maxWidth : maxHeight,
                 picture.width, picture.height)) {
        return std::nullopt;
    }
    // What was decoded may be smaller than the whole picture but never smaller than the room.
    picture.width = std::min(picture.width, rows->Width());
    picture.height = std::min(picture.height, rows->Height());
    AverageDown(
        rows->Width(), rows->Height(), [rows](int y, uint8_t* rgb) { RasterRow(*rows, y, rgb); }, picture);
    picture.fullWidth = swaps ? storedHeight : storedWidth;
    picture.fullHeight = swaps ? storedWidth : storedHeight;
    if (orientation != kOrientationUpright && !TurnUpright(picture, orientation)) return std::nullopt;
    return picture;
}

}  // namespace

const ReaderFormat* ConvertingReader(std::span<const uint8_t> data, HeaderInfo* header) {
    ByteSource source;
    source.Borrow(data, "preview");
    const std::span<const uint8_t> head = source.Head();
    for (const ReaderFormat& format : ReaderTable()) {
        if (!format.probe(head)) continue;
        const std::unique_ptr<ImageReader> reader = format.make();
        if (!reader) return nullptr;
        // The conversion's options: a preview may decode a smaller picture than a conversion
        // reads (PhotoCD's), but only what converts is shown.
        reader->SetOptions(ReadOptions());
        // BeginRead reads the header only and leaves the image untouched.
        RasterImage image;
        if (reader->BeginRead(source, &image, nullptr) == 1) {
            if (header != nullptr) *header = reader->Header();
            return &format;
        }
    }
    return nullptr;
}

std::optional<PreviewPicture> DecodePreview(std::span<const uint8_t> data, int maxWidth, int maxHeight) {
    return DecodeWithReaders(data, maxWidth, maxHeight);
}

}  // namespace velmora
