#pragma once

#include <cstdint>

#include "base/byte_buffer.h"
#include "base/progress.h"
#include "base/status.h"
#include "image/raster_image.h"

namespace velmora {

// Rows a decoder makes one at a time, top to bottom, built in a buffer that stays in the cache and
// copied into the image a band at a time through its file (RasterImage::StoreRows). Rows are told
// ready (and their progress reported) only once they are in the image, so a writer following the
// read never takes a row still in the buffer.
class RowBand {
  public:
    // `ready`: told the rows final so far after each band; null when the rows are not final in
    // order (a later pass rewrites them) or nobody follows the read.
    RowBand(RasterImage& image, ProgressSink progress, RowsReadyListener* ready)
        : image_(image), progress_(progress), ready_(ready) {}
    RowBand(const RowBand&) = delete;
    RowBand& operator=(const RowBand&) = delete;

    // NoMemory when the buffer cannot be had.
    Status Start();
    // Where the next row is built; its bytes are whatever the last band left there.
    uint8_t* Next() { return band_.Data() + static_cast<size_t>(held_) * rowBytes_; }
    // The row at Next() is built; a full band goes into the image.
    Status Done() { return ++held_ == bandRows_ ? Flush() : Status::Ok(); }
    // The rows built so far go into the image.
    Status Flush();

  private:
    RasterImage& image_;
    ProgressSink progress_;
    RowsReadyListener* ready_;
    ByteBuffer band_;
    size_t rowBytes_ = 0;
    int bandRows_ = 0;
    int held_ = 0;
    int top_ = 0;
};

}  // namespace velmora
