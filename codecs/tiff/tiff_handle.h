#pragma once

// Private to codecs/tiff: what the reader and the writer share. Included only by this folder's
// .cpp files, so libtiff's types stay out of every other header.

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/progress.h"
#include "base/safe_output_file.h"
#include "codecs/tiff/tiff_output.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora::tiff {

struct Closer {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
using Handle = std::unique_ptr<TIFF, Closer>;

// libtiff's words for the first error of one open file: the failure reason.
struct ErrorText {
    char message[256] = {};
};

// Given to TIFFOpenOptionsSetErrorHandlerExtR with an ErrorText: keeps the first message and
// tells libtiff the process-wide handler need not run.
inline int KeepFirstError(TIFF* /*tiff*/, void* userData, const char* /*module*/, const char* format,
                          va_list arguments) {
    auto* text = static_cast<ErrorText*>(userData);
    if (text != nullptr && text->message[0] == '\0') {
        std::vsnprintf(text->message, sizeof text->message, format, arguments);
    }
    return 1;
}

inline int IgnoreWarning(TIFF* /*tiff*/, void* /*userData*/, const char* /*module*/, const char* /*format*/,
                         va_list /*arguments*/) {
    return 1;
}

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};
using Options = std::unique_ptr<TIFFOpenOptions, OptionsFree>;

// Open options routing this file's errors into `text`; null when they cannot be allocated.
inline Options OptionsFor(ErrorText* text) {
    Options options(TIFFOpenOptionsAlloc());
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepFirstError, text);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
    }
    return options;
}

// What libtiff said while one file was read: the first error since the last Clear (the failure
// reason) and its warnings, for HeaderInfo::warnings. A hostile file can warn once per strip, so
// repeats are dropped and only the first kMaxWarnings distinct ones are kept, with a count of the
// rest.
struct Messages {
    static constexpr size_t kMaxWarnings = 16;

    std::string error;
    // The first warning since the last Clear that means a strip or tile is damaged (libjpeg's for
    // JPEG-compressed data, the fax decoders' for data that ends or breaks off a row early: libtiff
    // passes them on as warnings and carries on); kept out of `warnings`.
    std::string codecDamage;
    std::vector<std::string> warnings;
    uint64_t warningsLeftOut = 0;
    // The name the file was opened under. libtiff starts some texts with it ("<name>: Can not read
    // TIFF directory"); the caller names the file itself, so it is left out of them.
    std::string fileName;

    void ClearError() {
        error.clear();
        codecDamage.clear();
    }
    void AddError(const char* module, const char* format, va_list arguments);
    void AddWarning(const char* module, const char* format, va_list arguments);
    // The warnings as the reader hands them on, the count of those left out last.
    std::vector<std::string> TakeWarnings();
};

// Open options routing this file's errors and warnings into `messages`; null when they cannot be
// allocated.
Options OptionsFor(Messages* messages);

// While one lives, libtiff's process-wide handlers (which get the few messages libtiff raises
// without a file handle) write into `messages` on this thread; elsewhere they drop them. Every
// libtiff call of a read runs inside one, so readers on several threads never mix messages.
class MessageScope {
  public:
    explicit MessageScope(Messages* messages);
    ~MessageScope();
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;

  private:
    Messages* previous_;
};

}  // namespace velmora::tiff

namespace velmora {

class RowFeed;

// Everything one read holds. The handle is closed before the cursor it reads through goes.
struct TiffReadSession {
    explicit TiffReadSession(const ByteSource& source) : cursor(source), source(&source) {}
    TiffReadSession(const TiffReadSession&) = delete;
    TiffReadSession& operator=(const TiffReadSession&) = delete;

    SourceCursor cursor;
    const ByteSource* source;
    tiff::Messages messages;
    tiff::Handle tiff;
    RasterImage* image = nullptr;
    ProgressSink progress = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Everything one write holds. The handle is closed before the file it writes through, and both
// before the temporary file is abandoned.
struct TiffWriteSession {
    SafeOutputFile output;
    tiff::ErrorText error;
    tiff::OutputFile file;
    tiff::Handle tiff;
    const RasterImage* image = nullptr;
    const ImageMetadata* metadata = nullptr;
    ProgressSink progress = nullptr;
    int depth = 0;
    // A TIFF compression tag value (COMPRESSION_NONE, _LZW, _ADOBE_DEFLATE).
    uint16_t compression = 1;
    // Set while the image is still being read on another thread.
    const RowFeed* feed = nullptr;
};

}  // namespace velmora
