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

// Decodes `bytes` straight to at most `bound` (proportions kept, never enlarged, upright by the
// picture's orientation), when a reader of the reader table would take them in a conversion (its
// probe and header check): through those readers, from the same bytes (preview/), each decoding no
// larger than needed. So the canvas shows exactly what converts, as it will look converted, and no
// picture the converter reads is ever held at full size in memory. A null image for data no reader
// takes or a picture the readers cannot decode.
CanvasPicture DecodeCanvasPicture(const QByteArray& bytes, QSize bound);

}  // namespace velmora::app
