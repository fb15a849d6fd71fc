#include "app/canvas_decode.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/form_controls.h"
#include "preview/preview.h"

namespace velmora::app {

namespace {

// The toolkit's reader for a kind it decodes scaled while it reads (JPEG's DCT scaling) or at least
// faster than ours; null for the kinds only the library's readers show.
const char* ScalingToolkitFormat(std::string_view reader) {
    if (reader == "JPEG") return "jpeg";
    if (reader == "PNG") return "png";
    return nullptr;
}

QSize FitSize(QSize bound, QSize full) {
    return DrawPanel::PictureRect(bound, full).size();
}

// How the toolkit's reader names the turning of EXIF orientation 1..8.
QImageIOHandler::Transformations ToolkitTransformation(int orientation) {
    switch (orientation) {
        case 2:
            return QImageIOHandler::TransformationMirror;
        case 3:
            return QImageIOHandler::TransformationRotate180;
        case 4:
            return QImageIOHandler::TransformationFlip;
        case 5:
            return QImageIOHandler::TransformationFlipAndRotate90;
        case 6:
            return QImageIOHandler::TransformationRotate90;
        case 7:
            return QImageIOHandler::TransformationMirrorAndRotate90;
        case 8:
            return QImageIOHandler::TransformationRotate270;
        default:
            return QImageIOHandler::TransformationNone;
    }
}

// `orientation` is the one the library's reader found, which the conversion turns by.
CanvasPicture DecodeWithToolkit(const QByteArray& bytes, const char* format, QSize bound, int orientation) {
    // The PNG reader decodes whole before it scales: above this bound it refuses, and the library's
    // readers, which shrink as they go, take the picture instead.
    QImageReader::setAllocationLimit(static_cast<int>(kPreviewMaxBytes >> 20));
    QByteArray shared = bytes;  // shares the data; a read-only buffer never detaches it
    QBuffer buffer(&shared);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // Upright, as the window converts it (the EXIF orientation). The reader scales the stored rows
    // and turns them afterwards, so the scaled size is asked for in the stored orientation.
    reader.setAutoTransform(true);
    // The toolkit turns only by what it reads itself (EXIF in a JPEG, but not a PNG's eXIf chunk):
    // where it would turn otherwise than the conversion, the library's readers show the picture.
    if (reader.transformation() != ToolkitTransformation(orientation)) return {};
    const QSize stored = reader.size();
    const bool swaps = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize full = swaps ? stored.transposed() : stored;
    if (full.isValid() && !full.isEmpty()) {
        const QSize fit = FitSize(bound, full);
        if (fit.isEmpty()) return {};
        if (fit != full) reader.setScaledSize(swaps ? fit.transposed() : fit);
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
    // The conversion's own readers decide: what none of them would take is not shown, whatever the
    // toolkit could make of it.
    HeaderInfo header;
    const ReaderFormat* reader = ConvertingReader(data, &header);
    if (reader == nullptr) return {};
    if (const char* format = ScalingToolkitFormat(reader->name)) {
        CanvasPicture picture = DecodeWithToolkit(bytes, format, bound, header.metadata.orientation);
        // A JPEG or PNG the toolkit refuses, or would turn otherwise, may still be one the
        // converter reads.
        if (!picture.image.isNull()) return picture;
    }
    return DecodeWithLibrary(bytes, bound);
}

}  // namespace velmora::app
