#include "app/canvas_decode.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QRect>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/form_controls.h"
#include "convert/preview.h"
#include "convert/probing_loader.h"
#include "image/raster_image.h"

namespace velmora::app {

namespace {

// The toolkit's readers for the kinds it decodes itself; null for the library's kinds.
const char* QtFormatOf(PreviewKind kind) {
    switch (kind) {
        case PreviewKind::Jpeg:
            return "jpeg";
        case PreviewKind::Png:
            return "png";
        case PreviewKind::Ico:
            return "ico";
        case PreviewKind::Cur:
            return "cur";
        case PreviewKind::Gif:
            return "gif";
        default:
            return nullptr;
    }
}

// Kinds the converter itself reads; for these the library's readers stand behind the toolkit's.
bool LibraryReads(PreviewKind kind) {
    switch (kind) {
        case PreviewKind::Jpeg:
        case PreviewKind::Png:
        case PreviewKind::Bmp:
        case PreviewKind::Tiff:
        case PreviewKind::Pcx:
            return true;
        default:
            return false;
    }
}

QSize FitSize(QSize bound, QSize full) {
    return DrawPanel::PictureRect(bound, full).size();
}

CanvasPicture DecodeWithToolkit(const QByteArray& bytes, const char* format, QSize bound) {
    // Only GIF, ICO and CUR may still be read whole (their readers cannot scale); the bound of the
    // library's preview keeps a hostile header from making the canvas allocate much.
    QImageReader::setAllocationLimit(static_cast<int>(kPreviewMaxBytes >> 20));
    QByteArray shared = bytes;  // shares the data; a read-only buffer never detaches it
    QBuffer buffer(&shared);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        const QSize fit = FitSize(bound, full);
        if (fit.isEmpty()) return {};
        if (fit != full) reader.setScaledSize(fit);
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return {image, full.isValid() && !full.isEmpty() ? full : image.size()};
}

// RGB of one pixel of an 8-bit picture: through its palette (an index past it shows black), or a
// grey level when it has none.
void PaletteRgb(const RasterImage& image, uint8_t index, uint32_t rgb[3]) {
    if (image.PaletteCount() == 0 || image.PaletteEntries() == nullptr) {
        rgb[0] = rgb[1] = rgb[2] = index;
        return;
    }
    if (index >= image.PaletteCount()) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const ColorEntry& entry = image.PaletteEntries()[index];
    rgb[0] = entry.red;
    rgb[1] = entry.green;
    rgb[2] = entry.blue;
}

// The picture averaged down to `fit`: every shown pixel is the mean of the block of picture pixels
// it stands for, so a big photo keeps its tones instead of the noise of skipped pixels. One pass
// over the rows, in order, as the mapped store likes them.
QImage AverageDown(const RasterImage& image, QSize fit) {
    const int width = image.Width();
    const int height = image.Height();
    const int fitWidth = fit.width();
    const int fitHeight = fit.height();
    QImage out(fitWidth, fitHeight, QImage::Format_RGB888);
    if (out.isNull()) return {};
    std::vector<int> columnOf(static_cast<size_t>(width));
    std::vector<uint64_t> columnPixels(static_cast<size_t>(fitWidth), 0);
    for (int x = 0; x < width; ++x) {
        columnOf[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * fitWidth / width);
        ++columnPixels[static_cast<size_t>(columnOf[static_cast<size_t>(x)])];
    }
    std::vector<uint64_t> sums(static_cast<size_t>(fitWidth) * 3, 0);
    uint64_t bandRows = 0;
    int band = 0;
    const auto flush = [&] {
        uchar* line = out.scanLine(band);
        for (size_t c = 0; c < static_cast<size_t>(fitWidth); ++c) {
            const uint64_t count = std::max<uint64_t>(1, columnPixels[c] * bandRows);
            for (size_t k = 0; k < 3; ++k) line[c * 3 + k] = static_cast<uchar>(sums[c * 3 + k] / count);
        }
        std::fill(sums.begin(), sums.end(), 0);
        bandRows = 0;
    };
    for (int y = 0; y < height; ++y) {
        const int rowBand = static_cast<int>(int64_t{y} * fitHeight / height);
        if (rowBand != band) {
            flush();
            band = rowBand;
        }
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            uint64_t* sum = &sums[static_cast<size_t>(columnOf[static_cast<size_t>(x)]) * 3];
            if (image.Depth() == 24) {
                const uint8_t* pixel = row + static_cast<size_t>(x) * 3;
                sum[0] += pixel[0];
                sum[1] += pixel[1];
                sum[2] += pixel[2];
            } else {
                uint32_t rgb[3];
                PaletteRgb(image, row[x], rgb);
                sum[0] += rgb[0];
                sum[1] += rgb[1];
                sum[2] += rgb[2];
            }
        }
        ++bandRows;
    }
    flush();
    return out;
}

// The library's readers read from a path: the bytes go to a private temporary file (mode 0600,
// removed when this returns); the pixels go to the library's own mapped store, not to memory.
CanvasPicture DecodeWithLibrary(const QByteArray& bytes, QSize bound) {
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/velmora-preview-XXXXXX"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) return {};
    const QByteArray path = QFile::encodeName(copy.fileName());
    RasterImage image;
    if (LoadByProbing(path.constData(), &image) != 1) return {};
    const RasterImage* rows = &image;
    RasterImage converted;
    if (image.Depth() != 8 && image.Depth() != 24) {
        if (image.ConvertTo(converted, 24, 0) != 1) return {};
        rows = &converted;
    }
    const QSize full(rows->Width(), rows->Height());
    const QSize fit = FitSize(bound, full);
    if (fit.isEmpty()) return {};
    QImage shown = AverageDown(*rows, fit);
    if (shown.isNull()) return {};
    return {shown, full};
}

CanvasPicture FromOwnPreview(const PreviewPicture& picture, QSize bound) {
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    if (image.isNull()) return {};
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(picture.rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes, image.scanLine(y));
    }
    const QSize full = image.size();
    const QSize fit = FitSize(bound, full);
    if (fit.isEmpty()) return {};
    if (fit != full) image = image.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {image, full};
}

}  // namespace

CanvasPicture DecodeCanvasPicture(const QByteArray& bytes, QSize bound) {
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()));
    const PreviewKind kind = RecognisePreview(data);
    if (kind == PreviewKind::None) return {};
    if (const char* format = QtFormatOf(kind)) {
        CanvasPicture picture = DecodeWithToolkit(bytes, format, bound);
        // A JPEG or PNG the toolkit refuses may still be one the converter reads.
        if (!picture.image.isNull() || !LibraryReads(kind)) return picture;
    }
    if (LibraryReads(kind)) return DecodeWithLibrary(bytes, bound);
    const auto own = DecodeOwnPreview(data);
    return own ? FromOwnPreview(*own, bound) : CanvasPicture{};
}

}  // namespace velmora::app
