#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/progress.h"
#include "codecs/image_writer.h"
#include "codecs/reader_base.h"
#include "codecs/tiff/tiff_settings.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

class RowFeed;

// "II" or "MM" with version 42 (classic) or 43 (BigTIFF) in that byte order.
bool ProbeTiff(std::span<const uint8_t> head);

// libtiff's state of one read or write; defined where libtiff is included.
struct TiffReadSession;
struct TiffWriteSession;

// TIFF read through libtiff's RGBA interface, so every flavour that interface decodes becomes a
// 24-bit R,G,B image; written little-endian, in strips (uncompressed unless asked otherwise), as
// 24-bit RGB or as 8-bit grey (a palette file whose colour map is a grey ramp).
class TiffCodec final : public ReaderBase, public ImageWriter {
  public:
    TiffCodec();
    ~TiffCodec() override;
    TiffCodec(const TiffCodec&) = delete;
    TiffCodec& operator=(const TiffCodec&) = delete;

    // Ends any read and forgets everything. An unfinished write is abandoned: its temporary file
    // is removed and the target stays as it was. Returns 1.
    int Reset() override;
    // Opens the source through libtiff and reads its size; does not touch the image. 0 for a file
    // libtiff will not open, a zero width or height, or a picture whose RGBA raster would not fit
    // 32 bits.
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    // The same from a file, opened once and kept until the read ends.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
        return BeginReadFromPath(path, image, progress);
    }
    // Makes the image 24-bit of the file's size and decodes into it; always ends empty. On 0
    // the image may be shaped and partly filled.
    int Read() override;
    // depth 8 or 24. Creates a temporary file beside the target; 0 (and nothing created) for a bad
    // depth, an empty image or a target folder that cannot take a new file. `metadata` (kept until
    // Write, which it must outlive) adds the ICC profile, the resolution tags and what TIFF holds
    // of the EXIF block (see WriteTiffExif); null writes the pixels alone.
    // feed (kept until Write, like metadata): the image is still being read on another thread;
    // each row is taken once the feed says it is final, and the target is put in place only once
    // the read has succeeded (the image must then already have the file's depth).
    int BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                   const ImageMetadata* metadata = nullptr,
                   TiffCompression compression = TiffCompression::None, const RowFeed* feed = nullptr) {
        return BeginWriteReporting(path, image, depth, progress, metadata, compression, feed);
    }
    // Writes the image (never changing it), then puts the file in place of the target. On 0 the
    // target is exactly as it was before BeginWrite.
    int Write();
    // What the last write left out of the target and why ("EXIF: 2 entries left out of the TIF
    // ..."); cleared by Reset and BeginWrite.
    const std::vector<std::string>& WriteWarnings() const { return writeWarnings_; }

    // The writer seam: `settings` for the targets Begin starts; 24-bit colour or 8-bit grey.
    void SetWriteSettings(const TifSettings& settings) { writeSettings_ = settings; }
    PixelLayout LayoutFor(PixelLayout decoded) const override;
    RowOrder Order() const override { return RowOrder::TopDown; }
    // An 8-bit file is a palette of greys: its colour model is still RGB.
    SamplesWritten Samples() const override { return SamplesWritten::Rgb; }
    bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
               ProgressSink progress, const RowFeed* feed) override;
    bool Commit() override { return Write() == 1; }
    void Abandon() override { Reset(); }
    const Status& Failure() const override { return failure_; }
    std::span<const std::string> Warnings() const override { return writeWarnings_; }

  private:
    // BeginWrite, reporting to any progress sink.
    int BeginWriteReporting(const char* path, const RasterImage* image, int depth, ProgressSink progress,
                            const ImageMetadata* metadata, TiffCompression compression, const RowFeed* feed);
    int FailWrite(Status why);
    // Closes libtiff's handle of the read.
    void EndSession() override;
    Status WriteBody();

    std::unique_ptr<TiffReadSession> read_;
    std::unique_ptr<TiffWriteSession> write_;
    std::vector<std::string> writeWarnings_;
    TifSettings writeSettings_;
};

// Replaces libtiff's process-wide error and warning handlers, once per process, so that nothing is
// ever printed: the few messages libtiff raises without a file handle go to the read running on
// the same thread (its failure reason or warnings), or nowhere; every file's own messages go to
// its own handlers. Safe to call from several threads at once; the codec calls it before any
// libtiff use.
void SilenceTiffHandlers();

}  // namespace velmora
