/*
 * Encodes a GifSpec into GIF bytes in memory through giflib. MakeGif opens an encoder whose write
 * callback appends to a local vector, sends the screen description, then for each frame an
 * optional graphic control block, the image description and the pixel rows, and closes the file
 * before handing the vector back. giflib expects the calls in that order, and a refused step that
 * goes through Check becomes a std::runtime_error naming it.
 */
#include "tests/codecs/gif/gif_fixture.h"

#include <gif_lib.h>

#include <memory>
#include <stdexcept>

namespace velmora::test {

namespace {

// giflib's write callback: UserData is the vector given to EGifOpen. Returning the full count
// reports success, since giflib takes a shorter count as a write error.
int Append(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

struct MapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapHandle = std::unique_ptr<ColorMapObject, MapFree>;

// Gives null for an empty list, which giflib takes as no table. Otherwise the size is rounded up
// to a power of two, as GIF tables require, and the spare entries stay black: 5 colours make 8
// entries, the last 3 black.
MapHandle MakeMap(const std::vector<GifColour>& colours) {
    if (colours.empty()) return nullptr;
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size(); ++i) {
        entries[i] = GifColorType{colours[i].red, colours[i].green, colours[i].blue};
    }
    return MapHandle(GifMakeMapObject(size, entries.data()));
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

std::vector<uint8_t> MakeGif(const GifSpec& spec) {
    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, Append, &error);
    Check(gif != nullptr, "EGifOpen");
    // Must come before the screen description, which writes the signature; true selects GIF89a.
    EGifSetGifVersion(gif, true);
    const MapHandle global = MakeMap(spec.globalColours);
    Check(EGifPutScreenDesc(gif, spec.screenWidth, spec.screenHeight, 8, spec.background, global.get()) ==
              GIF_OK,
          "screen");
    for (const GifFrameSpec& frame : spec.frames) {
        if (frame.transparentIndex >= 0) {
            GraphicsControlBlock control{};
            control.TransparentColor = frame.transparentIndex;
            GifByteType block[4];
            const size_t length = EGifGCBToExtension(&control, block);
            Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_OK,
                  "gce");
        }
        const MapHandle local = MakeMap(frame.localColours);
        Check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace,
                               local.get()) == GIF_OK,
              "image desc");
        // giflib writes rows in the order it is given them, so interlacing is done here. Five
        // interlaced rows go out as 0, 4, 2, 1, 3.
        std::vector<int> order;
        if (frame.interlace) {
            const int start[] = {0, 4, 2, 1};
            const int step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < frame.height; y += step[pass]) order.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.height; ++y) order.push_back(y);
        }
        for (const int y : order) {
            // indexes must hold width * height entries. The row is copied because EGifPutLine
            // takes a writable buffer.
            std::vector<GifPixelType> line(frame.indexes.begin() + y * frame.width,
                                           frame.indexes.begin() + (y + 1) * frame.width);
            Check(EGifPutLine(gif, line.data(), frame.width) == GIF_OK, "line");
        }
    }
    Check(EGifCloseFile(gif, &error) == GIF_OK, "close");
    return bytes;
}

}  // namespace velmora::test
