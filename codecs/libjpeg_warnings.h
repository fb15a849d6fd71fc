#pragma once

// Which of libjpeg's warnings mean a picture is damaged, decided once for the two readers whose
// pictures libjpeg decodes: the JPEG reader, which has each warning's message code, and the TIFF
// reader, whose JPEG-compressed strips libtiff decodes and whose warnings it passes on only as
// libjpeg's words. libjpeg's types stay in the .cpp.

#include <string_view>

namespace velmora {

// What a warning of libjpeg's says about the picture.
enum class LibjpegWarning {
    Harmless,   // nothing in the picture is lost (extraneous bytes between markers, a JFIF version)
    EndOfFile,  // the bytes ran out: either data is missing or only the end marker is
    Corrupt,    // coded data that cannot be decoded as written (or is missing); rows are wrong or grey
};

// By libjpeg's message code (jpeg_error_mgr::msg_code).
LibjpegWarning ClassifyLibjpegWarning(int messageCode);

// By libjpeg's formatted words, as its format_message wrote them: the kind of the damaging
// message whose text this is, Harmless for any other text.
LibjpegWarning ClassifyLibjpegWarningText(std::string_view text);

}  // namespace velmora
