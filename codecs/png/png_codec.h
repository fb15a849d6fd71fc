#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/safe_output_file.h"
#include "codecs/image_writer.h"
#include "codecs/png/png_settings.h"
#include "codecs/reader_base.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// Format kind codes shared with the other codecs; the PNG codec records one for every picture.
constexpr int kPngKindGrey = 31;
constexpr int kPngKindRgb = 33;
constexpr int kPngKindRgba = 34;
constexpr int kPngKindPalette = 38;

// How a PNG is written; the defaults are the commands' own.
struct PngWriteOptions {
    bool interlaced = true;     // Adam7; false: rows in order
    int compressionLevel = -1;  // 0 stored .. 9 smallest (CompressorLevelFor); -1: the default, 6
};

// The eight-byte PNG signature at the start.
bool ProbePng(std::span<const uint8_t> head);

// libpng's state of one read; defined in png_reader.cpp, where libpng is included.
struct PngReadSession;

// PNG through libpng; written interlaced (Adam7) unless asked not to, at up to 8 bits per sample.
//
// Reading: every colour type and bit depth. Grey (1..16 bits) gives depth 8 grey levels, palette
// (1..8 bits) depth 8 indices with the PLTE colours (tRNS ignored), RGB depth 24 R,G,B, RGBA
// depth 32 A,R,G,B. Grey with alpha is read without its alpha. With ReadOptions::keepAlpha, a
// grey file with alpha and any file with a tRNS chunk give depth 32 A,R,G,B instead (palette
// colours as stored, like the indices' palette). 16-bit samples are scaled to 8 with rounding. Files whose
// pixels would not fit the pixel store, or whose compressed data could not inflate to the rows the header
// claims, are refused by BeginRead, with the reason in Failure(). libpng's errors become the reason and its
// warnings Header().warnings; none reaches stderr.
//
// Writing: depth 8 (with 1..256 palette entries), 24 or 32; an image of another shape is
// converted into a private copy first, and the caller's image is never changed. The target is
// replaced only when the whole file was written; on any failure it stays as it was.
class PngCodec final : public ReaderBase, public ImageWriter {
  public:
    PngCodec();
    ~PngCodec() override;
    PngCodec(const PngCodec&) = delete;
    PngCodec& operator=(const PngCodec&) = delete;

    // Releases the libpng state, the source and any unfinished target. Returns 1.
    int Reset() override;
    // Reads the signature and the header chunks; does not touch the image. 0 for a source that is
    // not a PNG this reader takes.
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    // The same from a file, opened once and kept until the read ends.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
        return BeginReadFromPath(path, image, progress);
    }
    // Shapes the image and decodes every row into it; ends empty. On failure the image keeps
    // the rows decoded so far.
    int Read() override;
    // Checks the arguments and opens a temporary file beside the target; 0 on a bad depth or
    // palette count, an empty image, or a target that cannot be created (nothing is created).
    // `metadata` (kept until Write, which it must outlive) adds iCCP, eXIf and pHYs; null writes
    // the pixels alone.
    int BeginWrite(const char* path, const RasterImage* image, int depth, int paletteCount,
                   ProgressFn progress, const ImageMetadata* metadata = nullptr,
                   const PngWriteOptions& options = {}) {
        return BeginWriteReporting(path, image, depth, paletteCount, progress, metadata, options);
    }
    // Encodes the image and puts the file in place of the target; ends empty. On failure the
    // target is untouched and no temporary file is left.
    int Write();

    // The kind code of the picture being read or written (0 when idle).
    int Kind() const;

    // The writer seam: `settings` for the targets Begin starts; 24-bit colour, interlaced unless
    // the settings say otherwise, so the whole picture must be there before the first row.
    void SetWriteSettings(const PngSettings& settings) { writeSettings_ = settings; }
    PixelLayout LayoutFor(PixelLayout /*decoded*/) const override { return {24, 0}; }
    RowOrder Order() const override { return RowOrder::WholePicture; }
    SamplesWritten Samples() const override { return SamplesWritten::Rgb; }
    // The encoder reports every pass of Adam7 from its first row to its last.
    int ProgressPasses() const override { return writeSettings_.interlace ? 7 : 1; }
    // `feed` must be null: the rows of every pass are taken from the whole picture.
    bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
               ProgressSink progress, const RowFeed* feed) override;
    bool Commit() override { return Write() == 1; }
    void Abandon() override { Reset(); }
    const Status& Failure() const override { return failure_; }

  private:
    // BeginWrite, reporting to any progress sink.
    int BeginWriteReporting(const char* path, const RasterImage* image, int depth, int paletteCount,
                            ProgressSink progress, const ImageMetadata* metadata,
                            const PngWriteOptions& options);
    struct WriteSession {
        // User-provided, so std::optional already counts it default-constructible inside the
        // enclosing class, before the member initialisers are usable (clang checks it there).
        WriteSession() {}
        SafeOutputFile output;
        const RasterImage* image = nullptr;
        const ImageMetadata* metadata = nullptr;
        PngWriteOptions options;
        ProgressSink progress = nullptr;
        int depth = 0;
        int paletteCount = 0;
        int kind = 0;
    };

    int FailWrite(Status why);
    // Releases libpng's state of the read.
    void EndSession() override;

    std::unique_ptr<PngReadSession> read_;
    std::optional<WriteSession> write_;
    PngSettings writeSettings_;
};

}  // namespace velmora
