#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_source.h"
#include "base/progress.h"
#include "codecs/reader_base.h"
#include "image/raster_image.h"

namespace velmora {

// Format kinds of the three small PhotoCD pictures.
constexpr int kPcdKindBase16 = 11;  // 192 x 128
constexpr int kPcdKindBase4 = 12;   // 384 x 256
constexpr int kPcdKindBase = 13;    // 768 x 512

// The image-pack-information signature "PCD_IPI" at offset 2048 (the start of sector 1).
bool ProbePcd(std::span<const uint8_t> head);

// One picture of a PhotoCD image pack: resolution 0 (192 x 128), 1 (384 x 256) or 2 (768 x 512).
// Through the ImageReader interface it reads the 768 x 512 picture, or with
// ReadOptions::fitWithin the smallest picture that still covers that many pixels.
class PcdReader final : public ReaderBase {
  public:
    PcdReader() = default;
    ~PcdReader() override { Reset(); }
    PcdReader(const PcdReader&) = delete;
    PcdReader& operator=(const PcdReader&) = delete;

    // 1 for a pack carrying the signature at offset 2048 and at least 1 MiB long (for a scaled
    // read, long enough to hold the chosen picture); 0 (the reason in Failure(), the reader
    // empty) otherwise. The image is not touched.
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    // From a file, opened once and kept until the read ends; the resolution's low 8 bits pick
    // the picture (0, 1 or 2; anything else is refused).
    int BeginRead(const char* path, RasterImage* image, int resolution, ProgressFn progress);
    // Shapes the image at 24 bits and converts every row pair. On 0 the image may be shaped and
    // partly filled. Always ends empty.
    int Read() override;

    // The kind of the chosen picture (11, 12 or 13) while a read is open; 0 otherwise.
    int Kind() const { return read_ ? read_->kind : 0; }

  private:
    struct ReadSession {
        // User-provided, so std::optional already counts it default-constructible inside the
        // enclosing class, before the member initialisers are usable (clang checks it there).
        ReadSession() {}
        const ByteSource* source = nullptr;
        RasterImage* image = nullptr;
        ProgressSink progress = nullptr;
        int kind = 0;
    };

    int Begin(const ByteSource& source, RasterImage* image, unsigned choice, ProgressSink progress);
    void EndSession() override { read_.reset(); }

    // The picture a path-taking BeginRead asked for; read by the BeginRead it calls.
    std::optional<unsigned> requested_;
    std::optional<ReadSession> read_;
};

}  // namespace velmora
