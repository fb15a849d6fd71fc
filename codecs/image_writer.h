#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/progress.h"
#include "base/status.h"
#include "codecs/coded_jpeg.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora {

// The rows of a picture a reader is still decoding on another thread, as a writer following it
// sees them.
class RowFeed {
  public:
    // Waits until `rows` rows from the top are final (true) or the read has failed (false: the
    // writer stops and leaves no target).
    virtual bool WaitForRows(uint32_t rows) const = 0;
    // Waits for the end of the read: true when it succeeded and the target may be put in place.
    virtual bool WaitForVerdict() const = 0;

  protected:
    ~RowFeed() = default;
};

// The pixels a writer takes: depth 8 with `paletteCount` colours (0: grey levels), 24 (R,G,B) or
// 32 (A,R,G,B).
struct PixelLayout {
    int depth = 24;
    int paletteCount = 0;
    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// How a writer takes the picture's rows.
enum class RowOrder {
    // From the top, each once: the writer can follow a reader still decoding (through a RowFeed).
    TopDown,
    // In passes over the whole picture (Adam7): every row must be there before the first is taken.
    WholePicture,
};

// The colour model of the samples a target holds, which a colour profile must describe.
enum class SamplesWritten { Grey, Rgb };

// One target format's writer, as every writer looks from outside. Its settings are given when it
// is made (the writer table's maker); then Begin (the target's temporary file, the picture and
// what travels beside it), Commit (every row, then the file put in place), or Abandon. A failure
// leaves the target as it was and no temporary file; Failure() says why.
class ImageWriter {
  public:
    virtual ~ImageWriter() = default;

    // The layout this writer, with its settings, takes for a picture decoded as `decoded`. The
    // caller brings the pixels to it once; the writer then converts nothing.
    virtual PixelLayout LayoutFor(PixelLayout decoded) const = 0;
    virtual RowOrder Order() const = 0;
    virtual SamplesWritten Samples() const = 0;
    // How many times the writer's progress runs from the first row to the last (Adam7's seven
    // passes), so a front end can weigh each run.
    virtual int ProgressPasses() const { return 1; }

    // Checks the picture (already in LayoutFor's layout; it must outlive the write) and opens an
    // unnamed temporary file beside `path`. `metadata` (null: the pixels alone) must outlive the
    // write too. `feed`, only for a TopDown writer: the picture is still being read on another
    // thread; each row is taken once the feed says it is final, and the file is put in place only
    // once the read has succeeded. false: nothing was created, the reason in Failure().
    virtual bool Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                       ProgressSink progress, const RowFeed* feed) = 0;
    // Writes the header, the metadata and every row, then puts the file in place of the target.
    // false: the target is exactly as it was and no temporary file is left.
    virtual bool Commit() = 0;
    // Drops a begun target; harmless when there is none.
    virtual void Abandon() = 0;

    // Whether this writer, with its settings, would write the picture from `coded` instead of
    // coding its pixels (a JPEG's coefficients kept in JPEG XL, or the JPEG a JPEG XL file rebuilds
    // written back as it was). Asked only when nothing is to change the picture read.
    virtual bool TakesCodedJpeg(const CodedJpeg& /*coded*/) const { return false; }
    // The next Begin and Commit write from `coded` (the metadata then is the JPEG's own). The
    // pixels are still given: a writer whose library refuses the coded form codes them instead and
    // says so in Warnings().
    virtual void UseCodedJpeg(std::shared_ptr<const CodedJpeg> /*coded*/) {}

    virtual const Status& Failure() const = 0;
    // What the last write left out of the target and why (EXIF entries the format cannot hold).
    virtual std::span<const std::string> Warnings() const { return {}; }
};

}  // namespace velmora
