#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// What the preview canvas makes of a file's bytes, judged from their head alone.
enum class PreviewKind {
    None,     // shorter than six bytes or of a kind the canvas does not show
    Bmp,      // "BM"
    Jpeg,     // FF D8
    Ico,      // 00 00 01 00 and a non-zero image count
    Cur,      // 00 00 02 00 and a non-zero image count
    Gif,      // "GIF87a" or "GIF89a"
    Pcx,      // 0A, version at most 5, run-length encoded, 8 bits per pixel (8-bit or 24-bit picture)
    PcxMono,  // 0A, version 3, run-length encoded, 1 bit per pixel
    Png,      // 89 50 4E 47 0D 0A 1A 0A
    Tiff,     // "II*\0" or "MM\0*"
    PhotoCd,  // "PCD_IPI" at offset 2048
};

PreviewKind RecognisePreview(std::span<const uint8_t> data);

// The most RGB bytes a decoded preview may take, so a hostile header cannot make the window
// allocate or reserve much. The window gives Qt's image readers the same bound.
constexpr uint64_t kPreviewMaxBytes = uint64_t{128} << 20;

// A decoded preview: rows top to bottom without gaps, three bytes per pixel (red, green, blue).
struct PreviewPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes the kinds that the window's toolkit cannot read and this library reads itself: PCX
// (8-bit and 24-bit through the PCX reader, the two-colour form line by line) and the 192 x 128
// picture of a PhotoCD pack. Empty for any other kind, for data that cannot be decoded and for a
// picture larger than kPreviewMaxBytes. The readers read from a file: the bytes go to a private
// temporary file in the temporary folder, which is removed again on every path.
std::optional<PreviewPicture> DecodeOwnPreview(std::span<const uint8_t> data);

}  // namespace velmora
