#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace velmora::app {

// A picture as the canvas shows it: `image` is the picture shrunk to the room it is drawn in, and
// `fullSize` the size of the whole picture, which decides where it lands.
struct CanvasPicture {
    QImage image;
    QSize fullSize;
};

// Decodes `bytes` straight to at most `bound` (proportions kept, never enlarged): JPEG and PNG
// through the toolkit's readers, which scale while decoding; BMP, TIFF and PCX through the
// library's own readers, whose pixels live in a temporary file and are averaged down here; GIF,
// ICO and CUR, which only the toolkit reads, through it under its allocation limit; the PhotoCD
// base picture and the two-colour PCX through the library's preview decoding. So no picture the
// converter reads is ever held at full size in memory. A null image for data the canvas does not
// recognise or cannot decode.
CanvasPicture DecodeCanvasPicture(const QByteArray& bytes, QSize bound);

}  // namespace velmora::app
