#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/safe_output_file.h"
#include "codecs/bmp/bmp_format.h"
#include "codecs/image_writer.h"
#include "codecs/reader_base.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

class RowFeed;

// "BM" (or OS/2's "BA") at the start: the file is a bitmap, whether or not its variant is read.
bool ProbeBmp(std::span<const uint8_t> head);

// Reads every BMP variant (codecs/bmp/bmp_format.h): 1, 2, 4 and 8-bit palettes and RLE4/RLE8 as
// 8-bit indexed images with their palette, 16/24/32-bit as 24-bit, or 32-bit (A,R,G,B) when the
// masks carry alpha; OS/2 core and 2.x, Windows 40-byte to V5 headers. Writes 24-bit: a 40-byte
// info header and rows bottom-up.
class BmpCodec final : public ReaderBase, public ImageWriter {
  public:
    BmpCodec() = default;
    ~BmpCodec() override { Reset(); }
    BmpCodec(const BmpCodec&) = delete;
    BmpCodec& operator=(const BmpCodec&) = delete;

    // Ends any read, abandons an unfinished target (its temporary file is removed) and forgets
    // everything. Returns 1.
    int Reset() override;
    // 1 when the headers describe a bitmap this codec reads; 0 (the reason in Failure(), the codec
    // otherwise empty) for anything else. The image is not touched.
    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    // The same from a file, opened once and kept until the read ends.
    int BeginRead(const char* path, RasterImage* image, ProgressFn progress) {
        return BeginReadFromPath(path, image, progress);
    }
    // Shapes the image and fills every row. On 0 the image may be shaped and hold the rows read
    // before the failure. Always ends empty.
    int Read() override;
    // Refuses an empty image, an image whose depth is not 24 and any depth but 24; otherwise opens
    // a temporary file beside the target. On 0 nothing was created and the target is untouched.
    // `metadata` gives the pixels per metre, the one thing a BMP holds beyond pixels; null leaves
    // them 0.
    //
    // `feed`: the image is still being read on another thread. Rows are then written as the
    // reader finishes them, each band of rows straight to its place in the file (the file holds
    // them bottom-up), and the target is put in place only once the read has succeeded.
    int BeginWrite(const char* path, const RasterImage* image, int depth, ProgressFn progress,
                   const ImageMetadata* metadata = nullptr, const RowFeed* feed = nullptr) {
        return BeginWriteReporting(path, image, depth, progress, metadata, feed);
    }
    // The same for a depth-8 image (indices with their palette, or grey levels without one),
    // written as 24-bit rows: byte for byte the file BeginWrite gives for the image converted to
    // depth 24, without a converted copy of the picture. Refuses any other depth.
    // With `feed`, it waits for the whole read, as the palette may come last.
    int BeginWriteExpanding(const char* path, const RasterImage* image, ProgressSink progress,
                            const ImageMetadata* metadata = nullptr, const RowFeed* feed = nullptr);
    // Writes headers and rows and only then replaces the target. On 0 the target is as it was and
    // no temporary file is left. Always ends empty.
    int Write();

    // The writer seam: 24-bit pictures, and depth 8 as it is (expanded a band at a time).
    PixelLayout LayoutFor(PixelLayout decoded) const override;
    RowOrder Order() const override { return RowOrder::TopDown; }
    SamplesWritten Samples() const override { return SamplesWritten::Rgb; }
    bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
               ProgressSink progress, const RowFeed* feed) override;
    bool Commit() override { return Write() == 1; }
    void Abandon() override { Reset(); }
    const Status& Failure() const override { return failure_; }

  private:
    // BeginWrite, reporting to any progress sink.
    int BeginWriteReporting(const char* path, const RasterImage* image, int depth, ProgressSink progress,
                            const ImageMetadata* metadata, const RowFeed* feed);
    struct ReadSession {
        // User-provided, so std::optional already counts it default-constructible inside the
        // enclosing class, before the member initialisers are usable (clang checks it there).
        ReadSession() {}
        const ByteSource* source = nullptr;
        RasterImage* image = nullptr;
        ProgressSink progress = nullptr;
        bmp::BmpFormat format;
    };
    struct WriteSession {
        // User-provided, so std::optional already counts it default-constructible inside the
        // enclosing class, before the member initialisers are usable (clang checks it there).
        WriteSession() {}
        SafeOutputFile output;
        const RasterImage* image = nullptr;
        ProgressSink progress = nullptr;
        int32_t xPelsPerMeter = 0;
        int32_t yPelsPerMeter = 0;
        const RowFeed* feed = nullptr;
    };

    // Reports the last row, as every end of a read does, then fails.
    int FailRead(Status why);
    // Abandons the target and keeps the reason; false, for the caller to return.
    bool FailWrite(Status why);
    bool OpenTarget(const char* path, const RasterImage* image, ProgressSink progress,
                    const ImageMetadata* metadata, const RowFeed* feed);
    // The rows, a band at a time; `followReader`: each band waits for the reader to finish it.
    bool WriteBands(size_t rowBytes, bool followReader);
    void EndSession() override { read_.reset(); }

    std::optional<ReadSession> read_;
    std::optional<WriteSession> write_;
};

}  // namespace velmora
