#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_source.h"
#include "base/progress.h"
#include "codecs/reader_base.h"
#include "image/raster_image.h"

namespace velmora {

// The PCX manufacturer byte 0x0A at the start. Versions and encodings are not screened: files in
// use carry all sorts there, and the header check decides.
bool ProbePcx(std::span<const uint8_t> head);

// The fields of the 128-byte PCX header this reader uses.
struct PcxHeader {
    uint8_t version = 0;
    uint8_t encoding = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
    // From the bounds; below 1 when they are the wrong way round.
    int32_t width = 0;
    int32_t height = 0;
    // The 16-colour palette in the header (R, G, B each), used by pictures of up to 4 bits.
    std::array<uint8_t, 48> headerPalette{};
};
constexpr size_t kPcxHeaderBytes = 128;
// Reads the header fields; nullopt when fewer than 128 bytes are given.
std::optional<PcxHeader> ParsePcxHeader(std::span<const uint8_t> bytes);

// PCX, run-length encoded: 8-bit with the trailing 256-colour palette, 24-bit in three planes, and
// pictures of 2 to 16 colours (1, 2 or 4 bits per pixel in one plane, or 1 bit in up to four
// planes) as 8-bit indexes: two colours are black (0) and white (1), more take the header's
// palette.
class PcxReader final : public ReaderBase {
  public:
    PcxReader() = default;
    ~PcxReader() override { Reset(); }
    PcxReader(const PcxReader&) = delete;
    PcxReader& operator=(const PcxReader&) = delete;

    // 1 when the header marks a PCX picture of 8 or 24 bits in all planes together, or of 1, 2 or
    // 4 bits in all (see above), and more than one pixel in each direction; 0 (the reason in
    // Failure(), the reader empty) otherwise. The image is not touched.
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    // The same from a file, opened once and kept until the read ends.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
        return BeginReadFromPath(path, image, progress);
    }
    // Shapes the image and decodes every line. Lines narrower than the picture, and pictures larger
    // than the compressed data can hold, fail before anything is made. On 0 the image may be
    // shaped and hold the rows
    // decoded before the failure; a file's compressed data, held in a scratch store for the read,
    // is deleted on every path. Always ends empty.
    int Read() override;

  private:
    struct ReadSession {
        // User-provided, so std::optional already counts it default-constructible inside the
        // enclosing class, before the member initialisers are usable (clang checks it there).
        ReadSession() {}
        const ByteSource* source = nullptr;
        RasterImage* image = nullptr;
        ProgressSink progress = nullptr;
        PcxHeader header;
    };

    void EndSession() override { read_.reset(); }
    Status ReadIndexed(const ReadSession& session);
    Status ReadPlanar(const ReadSession& session);
    Status ReadFewColours(const ReadSession& session);

    std::optional<ReadSession> read_;
};

// Decodes exactly line.size() bytes of one run-length encoded scan line from `data`. Returns the
// position in `data` after the consumed input, where the next line starts, or nullopt when the
// data ends before the line is complete. Never reads outside `data` nor writes outside `line`.
std::optional<size_t> DecodePcxLine(std::span<uint8_t> line, std::span<const uint8_t> data);

}  // namespace velmora
