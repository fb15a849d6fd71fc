#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/byte_source.h"
#include "base/progress.h"
#include "codecs/image_writer.h"
#include "codecs/jpeg/jpeg_settings.h"
#include "codecs/reader_base.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

class RowFeed;

// Format kinds of the shared numbering that this codec reads and writes.
constexpr int kJpegKindColour = 14;  // three components, 24-bit image
constexpr int kJpegKindGrey = 15;    // one component, 8-bit grey image

// FF D8 (start of image) at the start: the file is a JPEG, whether or not its variant is read.
bool ProbeJpeg(std::span<const uint8_t> head);

// libjpeg's state of one read; defined in jpeg_reader.cpp, where libjpeg is included.
struct JpegReadSession;

// Grey or colour JPEG through libjpeg; written as baseline JFIF in one call (jpeg_writer.cpp),
// progressive when asked.
// Every operation answers 1 or 0; a failed one leaves the codec empty, its libjpeg state
// destroyed and the reason in Failure().
class JpegCodec final : public ReaderBase, public ImageWriter {
  public:
    JpegCodec();
    ~JpegCodec() override;
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // Takes a one- or three-component JPEG: reads the header and starts decompression. 0 (and
    // nothing kept) for anything else, including CMYK/YCCK files; the image is not touched. With
    // ReadOptions::fitWithin, libjpeg decodes at the smallest scale n/8 still covering it; with
    // ReadOptions::leastSize, at the largest halving (to 1/8) still covering the size asked.
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    // The same from a file, opened once and kept until the read ends.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
        return BeginReadFromPath(path, image, progress);
    }
    // Decodes every row into the image given to BeginRead (24-bit R,G,B or 8-bit grey).
    // 0 when the data is broken beyond what libjpeg repairs or the picture cannot be held; the
    // image may then be shaped and partly filled.
    int Read() override;
    // colour 1: three-component RGB file; any other value: one-component grey. The image is never
    // changed. On failure the target path is exactly as it was and no temporary file remains.
    // `metadata` adds the JFIF density, APP1 EXIF and APP2 ICC segments (each only where it fits);
    // null writes the pixels alone, byte for byte what libjpeg makes with the same settings.
    // progressive: a progressive JPEG (libjpeg's standard scan script) instead of a sequential one.
    // feed: the image is still being read on another thread; each row is taken once the feed says
    // it is final, and the target is put in place only once the read has succeeded (the image
    // must then already have the file's layout).
    int Write(const char* path, const RasterImage* image, int quality, int colour, int optimizeCoding,
              int smoothing, ProgressFn progress, const ImageMetadata* metadata = nullptr,
              bool progressive = false, const RowFeed* feed = nullptr) {
        return WriteReporting(path, image, quality, colour, optimizeCoding, smoothing, progress, metadata,
                              progressive, feed);
    }

    // What BeginRead found, while the read is open: kJpegKindColour, kJpegKindGrey, or 0.
    int Kind() const;
    uint32_t Width() const { return read_ ? header_.width : 0; }
    uint32_t Height() const { return read_ ? header_.height : 0; }

    // The writer seam: `settings` for the targets Begin starts. Colour pictures of depth 8 are
    // taken as they are (widened a strip at a time), grey targets take grey levels.
    void SetWriteSettings(const JpgSettings& settings) { writeSettings_ = settings; }
    PixelLayout LayoutFor(PixelLayout decoded) const override;
    RowOrder Order() const override { return RowOrder::TopDown; }
    SamplesWritten Samples() const override;
    // libjpeg writes in one call, so Begin only checks and keeps the arguments; Commit writes.
    bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
               ProgressSink progress, const RowFeed* feed) override;
    bool Commit() override;
    void Abandon() override;
    const Status& Failure() const override { return failure_; }
    // The JPEG a JPEG XL file rebuilds is written back byte for byte when the settings are the
    // defaults; a source JPEG itself is always coded again, as before.
    bool TakesCodedJpeg(const CodedJpeg& coded) const override;
    void UseCodedJpeg(std::shared_ptr<const CodedJpeg> coded) override { coded_ = std::move(coded); }

  private:
    // Write, reporting to any progress sink.
    int WriteReporting(const char* path, const RasterImage* image, int quality, int colour,
                       int optimizeCoding, int smoothing, ProgressSink progress,
                       const ImageMetadata* metadata, bool progressive, const RowFeed* feed);
    struct PendingWrite {
        const char* path;
        const RasterImage* pixels;
        const ImageMetadata* metadata;
        ProgressSink progress;
        const RowFeed* feed;
    };

    // Destroys libjpeg's state of the read.
    void EndSession() override;

    std::unique_ptr<JpegReadSession> read_;
    JpgSettings writeSettings_;
    std::optional<PendingWrite> pending_;
    std::shared_ptr<const CodedJpeg> coded_;
};

}  // namespace velmora
