#include "convert/probing_loader.h"

#include "base/byte_source.h"
#include "base/file_ops.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/pcd/pcd_reader.h"
#include "codecs/pcx/pcx_reader.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff_codec.h"
#include "convert/convert_result.h"

namespace velmora {

namespace {

// The 768 x 512 picture of a PhotoCD pack.
constexpr int kPcdLoaderResolution = 2;

template <typename Reader, typename... Extra>
bool TryReader(Reader& reader, int& outcome, const char* path, RasterImage* image, Extra... extra) {
    if (reader.BeginRead(path, image, extra...) != 1) {
        reader.Reset();
        return false;
    }
    if (reader.Read() == 1) {
        outcome = static_cast<int>(Result::Ok);
    } else {
        reader.Reset();
        outcome = static_cast<int>(Result::NoReader);
    }
    return true;
}

int Named(int outcome, const char* reader, const char** readerName) {
    if (readerName != nullptr) *readerName = reader;
    return outcome;
}

}  // namespace

int LoadByProbing(const char* path, RasterImage* image, ProgressFn progress, const char** readerName) {
    JpegCodec jpeg;
    BmpCodec bmp;
    TiffCodec tiff;
    PngCodec png;
    PcxReader pcx;
    PcdReader pcd;
    if (!FileExists(path)) return static_cast<int>(Result::SourceMissing);
    // The readers below open the path with stdio, which waits forever on a FIFO without a writer.
    // The source is first opened without blocking and must be a regular file.
    {
        ByteSource source;
        if (!source.Open(path).IsOk()) return static_cast<int>(Result::NoReader);
    }
    int outcome = static_cast<int>(Result::NoReader);
    if (TryReader(jpeg, outcome, path, image, progress)) return Named(outcome, "JPEG", readerName);
    if (TryReader(bmp, outcome, path, image, progress)) return Named(outcome, "BMP", readerName);
    if (TryReader(tiff, outcome, path, image, progress)) return Named(outcome, "TIFF", readerName);
    if (TryReader(png, outcome, path, image, progress)) return Named(outcome, "PNG", readerName);
    if (TryReader(pcx, outcome, path, image, progress)) return Named(outcome, "PCX", readerName);
    if (TryReader(pcd, outcome, path, image, kPcdLoaderResolution, progress))
        return Named(outcome, "PhotoCD", readerName);
    return static_cast<int>(Result::NoReader);
}

}  // namespace velmora
