#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/reader_base.h"

namespace velmora {

struct HeifLibrary;

// The primary image of a HEIF file (HEIC, AVIF) through libheif, turned upright by the file's
// rotation and mirror boxes as libheif applies them. 24-bit, or 32-bit when the image has an
// alpha plane; more than 8 bits per sample are reduced to 8. The ICC profile comes along, and the
// EXIF block with its orientation set to 1, since the pixels are already upright.
// libheif is opened by the first BeginRead whose bytes are a HEIF (codecs/heif/heif_library.h);
// where it cannot be, BeginRead fails Unsupported with the loader's reason.
class HeifReader final : public ReaderBase {
  public:
    HeifReader();
    // Reads through `library`, which outlives the reader, instead of the process's libheif.
    explicit HeifReader(const HeifLibrary& library);
    explicit HeifReader(const HeifLibrary&& library) = delete;
    ~HeifReader() override;
    HeifReader(const HeifReader&) = delete;
    HeifReader& operator=(const HeifReader&) = delete;

    int BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) override;
    int Read() override;

    struct Session;

  private:
    void EndSession() override;

    const HeifLibrary* library_ = nullptr;  // null: the process's libheif
    std::unique_ptr<Session> session_;
};

// An ISO base media "ftyp" box naming a HEIF image brand (heic, heix, mif1, avif, ...) as its
// major brand or among its compatible brands.
bool ProbeHeif(std::span<const uint8_t> head);
std::unique_ptr<ImageReader> MakeHeifReader();

}  // namespace velmora
