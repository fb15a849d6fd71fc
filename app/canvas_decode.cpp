#include "app/canvas_decode.h"

#include <QBuffer>
#include <QImageReader>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/form_controls.h"
#include "preview/preview.h"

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

// Kinds the library's readers read; for these they stand behind the toolkit's.
bool LibraryBacksToolkit(PreviewKind kind) {
    return kind == PreviewKind::Jpeg || kind == PreviewKind::Png;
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

// The library's readers decode from the bytes already held, straight to the room.
CanvasPicture DecodeWithLibrary(const QByteArray& bytes, QSize bound) {
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()));
    const auto picture = DecodePreview(data, bound.width(), bound.height());
    if (!picture) return {};
    QImage image(picture->width, picture->height, QImage::Format_RGB888);
    if (image.isNull()) return {};
    const size_t rowBytes = static_cast<size_t>(picture->width) * 3;
    for (int y = 0; y < picture->height; ++y) {
        std::copy_n(picture->rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes, image.scanLine(y));
    }
    return {image, QSize(picture->fullWidth, picture->fullHeight)};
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
        if (!picture.image.isNull() || !LibraryBacksToolkit(kind)) return picture;
    }
    return DecodeWithLibrary(bytes, bound);
}

}  // namespace velmora::app
