#include "app/canvas_decode.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "preview/preview.h"

namespace velmora::app {

namespace {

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
    // toolkit could make of it. They decode it too, so a picture whose data they find damaged (the
    // toolkit's JPEG reader would draw one) is not shown either, and the orientation is theirs.
    if (ConvertingReader(data) == nullptr) return {};
    return DecodeWithLibrary(bytes, bound);
}

}  // namespace velmora::app
