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
// through the toolkit's readers, which scale while decoding; GIF, ICO and CUR, which only the
// toolkit reads, through it under its allocation limit; everything else, and a JPEG or PNG the
// toolkit refuses, through the library's readers from the same bytes (preview/). So no picture
// the converter reads is ever held at full size in memory. A null image for data the canvas does
// not recognise or cannot decode.
CanvasPicture DecodeCanvasPicture(const QByteArray& bytes, QSize bound);

}  // namespace velmora::app
