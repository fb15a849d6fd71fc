#include "codecs/libjpeg_warnings.h"

#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

namespace velmora {

namespace {

// Whether `text` is what printf would make of libjpeg's message `format`: its literal parts equal,
// each conversion (%d, %u, %02x, %s) standing for one or more characters. libjpeg's damaging
// messages hold at most two conversions, so the backtracking stays short.
bool MatchesFormat(const char* format, std::string_view text) {
    while (*format != '\0') {
        if (format[0] == '%' && format[1] == '%') {
            if (text.empty() || text.front() != '%') return false;
            format += 2;
            text.remove_prefix(1);
            continue;
        }
        if (format[0] == '%') {
            ++format;
            while (*format != '\0' && std::strchr("0123456789.-+ #lhz", *format) != nullptr) ++format;
            if (*format != '\0') ++format;
            for (size_t taken = 1; taken <= text.size(); ++taken) {
                if (MatchesFormat(format, text.substr(taken))) return true;
            }
            return false;
        }
        if (text.empty() || text.front() != *format) return false;
        ++format;
        text.remove_prefix(1);
    }
    return text.empty();
}

}  // namespace

LibjpegWarning ClassifyLibjpegWarning(int messageCode) {
    switch (messageCode) {
        case JWRN_JPEG_EOF:  // the source has no more bytes
            return LibjpegWarning::EndOfFile;
        case JWRN_HIT_MARKER:         // coded data needed past a marker: missing or cut
        case JWRN_HUFF_BAD_CODE:      // a Huffman code no table has
        case JWRN_ARITH_BAD_CODE:     // an arithmetic-coding state that cannot occur
        case JWRN_MUST_RESYNC:        // a restart marker missing or out of order
        case JWRN_NOT_SEQUENTIAL:     // scan parameters a sequential file cannot have
        case JWRN_BOGUS_PROGRESSION:  // a progressive scan refining what was never sent
            return LibjpegWarning::Corrupt;
        default:
            // JWRN_EXTRANEOUS_DATA (stray bytes before a marker, which many cameras write),
            // JWRN_JFIF_MAJOR, JWRN_ADOBE_XFORM, JWRN_BOGUS_ICC: the pixels are all there.
            return LibjpegWarning::Harmless;
    }
}

LibjpegWarning ClassifyLibjpegWarningText(std::string_view text) {
    // The words come from libjpeg's own message table, so the damaging codes above are found by
    // matching it, and the list stays the one above. ("Corrupt JPEG data: 5 extraneous bytes
    // before marker 0xd9" begins like the damaging ones and is not one of them.)
    jpeg_error_mgr manager{};
    jpeg_std_error(&manager);
    for (int code = 0; code <= manager.last_jpeg_message; ++code) {
        const LibjpegWarning kind = ClassifyLibjpegWarning(code);
        if (kind == LibjpegWarning::Harmless) continue;
        const char* format = manager.jpeg_message_table[code];
        if (format != nullptr && MatchesFormat(format, text)) return kind;
    }
    return LibjpegWarning::Harmless;
}

}  // namespace velmora
