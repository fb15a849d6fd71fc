#pragma once

namespace velmora {

// How the strips of a written TIFF are compressed; none is the commands' own choice.
enum class TiffCompression { None, Lzw, Deflate };

// How a TIF target is written; the defaults are the commands' own.
struct TifSettings {
    using Compression = TiffCompression;
    bool eightBit = false;  // 8-bit grey (a palette of greys) instead of 24-bit colour
    Compression compression = Compression::None;
};

}  // namespace velmora
