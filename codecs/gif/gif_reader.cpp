#include "codecs/gif/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/byte_buffer.h"
#include "codecs/canvas_rule.h"

namespace velmora {

namespace {

constexpr size_t kSignatureBytes = 6;
constexpr int kPaletteEntries = 256;
constexpr int kNoTransparency = -1;
// Where each interlace pass starts and how far apart its rows lie.
constexpr std::array<int, 4> kPassStart = {0, 4, 2, 1};
constexpr std::array<int, 4> kPassStep = {8, 8, 4, 2};
// An LZW code is at least 2 bits (the smallest code size, 1, plus one) and the code table holds
// 4096 entries, so no code stands for more than 4096 pixels: one byte of image data carries at
// most 4 * 4096 pixels.
constexpr uint64_t kMaxPixelsPerByte = 4 * 4096;

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

int ReadFromCursor(GifFileType* gif, GifByteType* dest, int count) {
    if (count <= 0) return 0;
    auto* cursor = static_cast<SourceCursor*>(gif->UserData);
    return static_cast<int>(cursor->Read({dest, static_cast<size_t>(count)}));
}

struct FrameRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

}  // namespace

struct GifReader::Session {
    explicit Session(const ByteSource& source) : cursor(source) {}

    SourceCursor cursor;
    GifHandle gif;
    FrameRect frame;
    bool interlaced = false;
    int transparentIndex = kNoTransparency;
    int canvasWidth = 0;
    int canvasHeight = 0;
    // The part of the frame on the screen, from its top left corner.
    int visibleWidth = 0;
    int visibleHeight = 0;
    // The frame's own colour table, else the global one; null when the file has neither.
    const ColorMapObject* colours = nullptr;

    // After the first frame's data: whether another image descriptor follows, past any
    // extensions. Damage after the first frame is no concern of this read: it stops looking.
    bool HasAnotherFrame() {
        GifFileType* g = gif.get();
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(g, &record) != GIF_OK) return false;
            if (record == IMAGE_DESC_RECORD_TYPE) return true;
            if (record != EXTENSION_RECORD_TYPE) return false;
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(g, &code, &block) != GIF_OK) return false;
            while (block != nullptr) {
                if (DGifGetExtensionNext(g, &block) != GIF_OK) return false;
            }
        }
    }

    // Why giflib stopped: a read that came up short is the end of the file, unless the source
    // itself failed.
    Status Why(int gifError, const char* doing) const {
        if (!cursor.Error().IsOk()) return cursor.Error();
        std::string detail =
            std::string(doing) + ": " + (GifErrorString(gifError) ? GifErrorString(gifError) : "");
        switch (gifError) {
            case D_GIF_ERR_READ_FAILED:
            case D_GIF_ERR_EOF_TOO_SOON:
                return Status::Make(StatusCode::Truncated, doing + std::string(": the file ends early"));
            case D_GIF_ERR_NOT_ENOUGH_MEM:
                return Status::Make(StatusCode::NoMemory, detail);
            case D_GIF_ERR_NOT_GIF_FILE:
                return Status::Make(StatusCode::NotMine, detail);
            default:
                // A short read inside a block also ends in a "wrong record" or "image defect".
                if (cursor.Tell() >= cursor.Size()) {
                    return Status::Make(StatusCode::Truncated, doing + std::string(": the file ends early"));
                }
                return Status::Make(StatusCode::Corrupt, detail);
        }
    }
};

bool ProbeGif(std::span<const uint8_t> head) {
    if (head.size() < kSignatureBytes) return false;
    return std::memcmp(head.data(), "GIF87a", kSignatureBytes) == 0 ||
           std::memcmp(head.data(), "GIF89a", kSignatureBytes) == 0;
}

std::unique_ptr<ImageReader> MakeGifReader() {
    return std::make_unique<GifReader>();
}

GifReader::GifReader() = default;
GifReader::~GifReader() = default;

void GifReader::EndSession() {
    session_.reset();
}

int GifReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbeGif, "GIF file")) return 0;
    session_ = std::make_unique<Session>(source);
    Session& s = *session_;

    int error = 0;
    s.gif.reset(DGifOpen(&s.cursor, ReadFromCursor, &error));
    if (!s.gif) return Fail(s.Why(error, "GIF screen descriptor"));
    GifFileType* gif = s.gif.get();

    // Extensions before the first image descriptor; only the last graphic control block before it
    // applies to that frame.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) return Fail(s.Why(gif->Error, "GIF record"));
        if (record == TERMINATE_RECORD_TYPE) {
            return Fail(Status::Make(StatusCode::Corrupt, "GIF file holds no picture"));
        }
        if (record == IMAGE_DESC_RECORD_TYPE) break;
        if (record != EXTENSION_RECORD_TYPE)
            return Fail(Status::Make(StatusCode::Corrupt, "unknown GIF record"));
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return Fail(s.Why(gif->Error, "GIF extension"));
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control{};
            // block[0] is the sub-block's length; a graphic control block has exactly 4 bytes.
            if (block[0] >= 4 && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                s.transparentIndex = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return Fail(s.Why(gif->Error, "GIF extension"));
        }
    }
    if (DGifGetImageDesc(gif) != GIF_OK) return Fail(s.Why(gif->Error, "GIF image descriptor"));

    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        return Fail(Status::Make(StatusCode::Corrupt, "GIF frame is empty"));
    s.frame = FrameRect{desc.Left, desc.Top, desc.Width, desc.Height};
    s.interlaced = desc.Interlace;
    s.colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (s.transparentIndex >= kPaletteEntries) s.transparentIndex = kNoTransparency;
    s.canvasWidth = gif->SWidth;
    s.canvasHeight = gif->SHeight;
    if (desc.Width > gif->SWidth || desc.Height > gif->SHeight) {
        // Some writers leave the screen 0 x 0 or smaller than the frame; browsers then take the
        // frame's size for the screen and show the frame at its corner, and so does this reader.
        s.canvasWidth = std::max(gif->SWidth, desc.Width);
        s.canvasHeight = std::max(gif->SHeight, desc.Height);
        s.frame.left = 0;
        s.frame.top = 0;
    }
    // Otherwise a frame reaching past the screen is cut at its edge, as viewers draw it.
    s.visibleWidth = std::min(s.frame.width, std::max(0, s.canvasWidth - s.frame.left));
    s.visibleHeight = std::min(s.frame.height, std::max(0, s.canvasHeight - s.frame.top));

    const uint64_t framePixels = static_cast<uint64_t>(desc.Width) * static_cast<uint64_t>(desc.Height);
    const uint64_t dataBytes = s.cursor.Size() - std::min(s.cursor.Size(), s.cursor.Tell());
    if (framePixels / kMaxPixelsPerByte > dataBytes) {
        return Fail(
            Status::Make(StatusCode::TooLarge, "GIF frame claims more pixels than its data can hold"));
    }
    // The first frame is all that paints the screen; the rest is background. A screen that frame
    // cannot paint a fair share of is a claim, not a picture (a few bytes naming 20000 x 20000).
    const uint64_t canvasPixels =
        static_cast<uint64_t>(s.canvasWidth) * static_cast<uint64_t>(s.canvasHeight);
    const uint64_t paintedPixels =
        std::min(static_cast<uint64_t>(s.visibleWidth) * static_cast<uint64_t>(s.visibleHeight),
                 dataBytes * kMaxPixelsPerByte);
    if (!PlausibleCanvas(canvasPixels, paintedPixels)) {
        return Fail(Status::Make(
            StatusCode::TooLarge,
            "GIF screen of " + std::to_string(s.canvasWidth) + " x " + std::to_string(s.canvasHeight) +
                " pixels is implausible for its first frame of " + std::to_string(s.visibleWidth) + " x " +
                std::to_string(s.visibleHeight) + " on it: the frame paints at most " +
                std::to_string(paintedPixels) + " of them, the rest would be background"));
    }

    const bool covers = s.frame.left == 0 && s.frame.top == 0 && s.frame.width == s.canvasWidth &&
                        s.frame.height == s.canvasHeight;
    const bool opaque = covers && s.transparentIndex == kNoTransparency;
    Status described =
        SetPixelHeader(s.canvasWidth, s.canvasHeight, opaque ? ColourKind::Indexed : ColourKind::Rgba, "GIF");
    if (!described.IsOk()) return Fail(std::move(described));
    header_.variant =
        std::string(s.interlaced ? "interlaced " : "") + (opaque ? "GIF" : "GIF with transparency");
    return 1;
}

int GifReader::Read() {
    if (!Reading()) return FailUnopened();
    Session& s = *session_;
    const bool indexed = header_.colour == ColourKind::Indexed;
    if (!image_->Create(s.canvasWidth, s.canvasHeight, indexed ? 8 : 32, indexed ? kPaletteEntries : 0)) {
        return Fail(NoRoomFor(image_->StoreFailure(), "the GIF's pixels"));
    }

    // The colour table, then black: indexes past a short table (the LZW code size may allow more
    // than the table holds) show black, as most viewers draw them.
    std::array<ColorEntry, kPaletteEntries> palette{};
    const int colourCount = s.colours != nullptr ? std::min(s.colours->ColorCount, kPaletteEntries) : 0;
    for (int i = 0; i < colourCount; ++i) {
        const GifColorType& c = s.colours->Colors[i];
        palette[static_cast<size_t>(i)] = ColorEntry{c.Red, c.Green, c.Blue, 0, 0};
    }
    if (s.colours == nullptr) {
        // No table at all: the format leaves the colours to the viewer; a grey ramp keeps the
        // indexes apart.
        for (int i = 0; i < kPaletteEntries; ++i) {
            const auto level = static_cast<uint8_t>(i);
            palette[static_cast<size_t>(i)] = ColorEntry{level, level, level, 0, 0};
        }
    }

    if (indexed) {
        std::copy(palette.begin(), palette.end(), image_->PaletteEntries());
    } else {
        // Outside the frame: transparent, in the background colour the screen names.
        const GifFileType* gif = s.gif.get();
        ColorEntry background{0, 0, 0, 0, 0};
        if (gif->SColorMap != nullptr && gif->SBackGroundColor >= 0 &&
            gif->SBackGroundColor < gif->SColorMap->ColorCount) {
            const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
            background = ColorEntry{c.Red, c.Green, c.Blue, 0, 0};
        }
        if (background.red != 0 || background.green != 0 || background.blue != 0) {
            for (int y = 0; y < s.canvasHeight; ++y) {
                uint8_t* p = image_->Row(y);
                for (int x = 0; x < s.canvasWidth; ++x, p += 4) {
                    p[0] = 0;
                    p[1] = background.red;
                    p[2] = background.green;
                    p[3] = background.blue;
                }
            }
        }
    }

    ByteBuffer line;
    if (!line.Allocate(static_cast<uint32_t>(s.frame.width))) {
        return Fail(Status::Make(StatusCode::NoMemory, "no memory for a GIF line"));
    }
    const int passes = s.interlaced ? static_cast<int>(kPassStart.size()) : 1;
    int rowsDone = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = s.interlaced ? kPassStart[static_cast<size_t>(pass)] : 0;
        const int step = s.interlaced ? kPassStep[static_cast<size_t>(pass)] : 1;
        for (int y = start; y < s.frame.height; y += step) {
            if (DGifGetLine(s.gif.get(), line.Data(), s.frame.width) != GIF_OK) {
                Status why = s.Why(s.gif->Error, "GIF image data");
                if (!options_.salvage) return Fail(std::move(why));
                header_.warnings.push_back(why.Message() + "; kept the " + std::to_string(rowsDone) +
                                           " lines decoded before it");
                return Finish();
            }
            uint8_t* const row = y < s.visibleHeight ? image_->Row(s.frame.top + y) : nullptr;
            const uint8_t* in = line.Data();
            if (row == nullptr) {
                // A line below the screen's edge: decoded, not shown.
            } else if (indexed) {
                std::memcpy(row, in, static_cast<size_t>(s.frame.width));
            } else {
                uint8_t* out = row + 4 * static_cast<size_t>(s.frame.left);
                for (int x = 0; x < s.visibleWidth; ++x, out += 4) {
                    const ColorEntry& c = palette[in[x]];
                    out[0] = in[x] == s.transparentIndex ? 0 : 255;
                    out[1] = c.red;
                    out[2] = c.green;
                    out[3] = c.blue;
                }
            }
            ReportProgress(progress_, kProgressReading, rowsDone, s.frame.height);
            ++rowsDone;
        }
    }
    if (s.HasAnotherFrame()) header_.warnings.push_back("animated GIF: only the first frame is converted");
    return Finish();
}

}  // namespace velmora
