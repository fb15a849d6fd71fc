/*
 * Builds the pictures that the window tests feed in, as bytes in memory. BMP, GIF, PCX, PhotoCD
 * and PNG are laid out by hand, WebP and HEIF come from their libraries, and the oriented pictures
 * go through the project's own JPEG and PNG codecs. Where a builder takes a pixel function, it
 * calls it with x and y counted from the top left and puts the result in the file's own order. The
 * little-endian helpers overwrite bytes that must already exist, while the big-endian and chunk
 * helpers append.
 */
#include "tests/app/fixtures.h"

#include <libheif/heif.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/png/png_codec.h"
#include "image/metadata.h"
#include "image/raster_image.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {

namespace {

// Writes the low byte first, so 0x1234 becomes 34 12, and drops anything above 16 bits. The vector
// must already reach at + 1.
void PutLe16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Run-length encodes one line: runs of up to 63, and a byte of 0xC0 or more always as a run.
void EncodePcxLine(const std::vector<uint8_t>& line, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < line.size()) {
        size_t run = 1;
        while (i + run < line.size() && line[i + run] == line[i] && run < 63) ++run;
        // The reader takes a byte with both top bits set as a run count, so a single 200 (0xC8)
        // has to go out as C1 C8, while a single 40 (0x28) goes out bare. The count has the six
        // bits below 0xC0, hence the limit of 63.
        if (run > 1 || line[i] >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        }
        out.push_back(line[i]);
        i += run;
    }
}

std::vector<uint8_t> PcxHeader(int version, int bitsPerPixel, int width, int height, int planes,
                               int bytesPerLine) {
    std::vector<uint8_t> header(128, 0);
    header[0] = 0x0A;
    header[1] = static_cast<uint8_t>(version);
    header[2] = 1;
    header[3] = static_cast<uint8_t>(bitsPerPixel);
    // The header holds the last column and row, not the size: a width of 9 is stored as 8. The
    // left and top edges stay zero from the fill above. Width and height must be at least 1, or
    // the value wraps to 0xFFFF.
    PutLe16(header, 8, static_cast<uint32_t>(width - 1));
    PutLe16(header, 10, static_cast<uint32_t>(height - 1));
    header[65] = static_cast<uint8_t>(planes);
    PutLe16(header, 66, static_cast<uint32_t>(bytesPerLine));
    return header;
}

// PCX lines take an even number of bytes: 9 becomes 10, and 20 stays 20.
int EvenUp(int n) {
    return n + (n % 2);
}

}  // namespace

std::vector<uint8_t> Bmp24(int width, int height, const PixelFn& pixel) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out(54 + rowBytes * static_cast<size_t>(height), 0);
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out, 2, static_cast<uint32_t>(out.size()));
    // The pixels start after the 14-byte file header and the 40-byte info header.
    PutLe32(out, 10, 54);
    PutLe32(out, 14, 40);
    PutLe32(out, 18, static_cast<uint32_t>(width));
    PutLe32(out, 22, static_cast<uint32_t>(height));
    PutLe16(out, 26, 1);
    PutLe16(out, 28, 24);
    PutLe32(out, 34, static_cast<uint32_t>(rowBytes * static_cast<size_t>(height)));
    for (int y = 0; y < height; ++y) {
        // A positive height means the rows are stored bottom up, so y = 0 goes into the last row
        // of the file.
        uint8_t* row = out.data() + 54 + rowBytes * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            // BMP stores blue first, so the channels are swapped here.
            row[3 * x] = c[2];
            row[3 * x + 1] = c[1];
            row[3 * x + 2] = c[0];
        }
    }
    return out;
}

// The byte at index 4 is the 9 of the version, which a canvas test overwrites to get a version no
// reader knows.
std::vector<uint8_t> Gif1x1() {
    return {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
            0x00, 200,  40,   60,   0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
            0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

std::vector<uint8_t> Pcx8(int width, int height, const PixelFn& pixel) {
    const int bytesPerLine = EvenUp(width);
    std::vector<uint8_t> out = PcxHeader(5, 8, width, height, 1, bytesPerLine);
    std::map<Rgb, uint8_t> indexes;
    std::vector<uint8_t> palette(768, 0);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine), 0);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            // Indexes are given out in order of first appearance: size() is taken before the
            // insertion, so the first colour gets 0 and the next new one 1. A picture may use at
            // most 256 colours; another would wrap to index 0 and replace the colour there.
            auto [it, added] = indexes.emplace(c, static_cast<uint8_t>(indexes.size()));
            if (added) std::copy(c.begin(), c.end(), palette.begin() + 3 * it->second);
            line[static_cast<size_t>(x)] = it->second;
        }
        EncodePcxLine(line, out);
    }
    // Readers find the palette from the end of the file: this marker and 256 * 3 bytes, 769 in
    // all, so nothing may follow it.
    out.push_back(0x0C);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

std::vector<uint8_t> Pcx24(int width, int height, const PixelFn& pixel) {
    const int bytesPerLine = EvenUp(width);
    std::vector<uint8_t> out = PcxHeader(5, 8, width, height, 3, bytesPerLine);
    for (int y = 0; y < height; ++y) {
        // A line holds all of its red, then green, then blue, each padded to bytesPerLine. At
        // width 9 that is 10 bytes a plane, so the green of x = 2 is at 12. The line is encoded as
        // one piece, so a run may cross from one plane into the next.
        std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * 3, 0);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            for (size_t plane = 0; plane < 3; ++plane) {
                line[plane * static_cast<size_t>(bytesPerLine) + static_cast<size_t>(x)] = c[plane];
            }
        }
        EncodePcxLine(line, out);
    }
    return out;
}

std::vector<uint8_t> PcxMono(int width, int height, const std::function<bool(int x, int y)>& white) {
    // Eight pixels share a byte: 20 pixels need 3 bytes, which are rounded up to 4.
    const int bytesPerLine = EvenUp((width + 7) / 8);
    std::vector<uint8_t> out = PcxHeader(3, 1, width, height, 1, bytesPerLine);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine), 0);
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Unused bits at
            // the end of a line stay 0.
            if (white(x, y)) line[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        EncodePcxLine(line, out);
    }
    return out;
}

std::vector<uint8_t> PhotoCdPack(const std::function<uint8_t(int x, int y)>& luma, uint8_t c1, uint8_t c2,
                                 size_t totalBytes) {
    constexpr int kWidth = 192;
    constexpr int kHeight = 128;
    // Each of the 64 row pairs takes 2 * 192 + 96 + 96 = 576 bytes, so the picture ends at 45056.
    // The buffer is at least that long even for a smaller totalBytes, which keeps the loops inside
    // it; the resize at the end makes the cut. With 20000 bytes, 20 whole pairs are left.
    std::vector<uint8_t> out(std::max<size_t>(totalBytes, 8192 + 64 * 576), 0xFF);
    const std::string signature = "PCD_IPI";
    std::copy(signature.begin(), signature.end(), out.begin() + 2048);
    size_t at = 8192;
    for (int pair = 0; pair < kHeight / 2; ++pair) {
        for (int half = 0; half < 2; ++half) {
            for (int x = 0; x < kWidth; ++x) out[at++] = luma(x, 2 * pair + half);
        }
        // Colour is stored at half the width and once for two rows, so each pair is followed by 96
        // samples of c1 and 96 of c2.
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), kWidth / 2, c1);
        at += kWidth / 2;
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), kWidth / 2, c2);
        at += kWidth / 2;
    }
    out.resize(totalBytes);
    return out;
}

namespace {

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutPngChunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so the start of the type is
    // remembered here.
    const size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    PutBe32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> SolidPng(int width, int height, Rgb colour) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, not interlaced
    PutPngChunk(out, "IHDR", header);

    // Each row: filter type 0, then the pixels.
    std::vector<uint8_t> row(1 + static_cast<size_t>(width) * 3);
    row[0] = 0;
    for (size_t x = 0; x < static_cast<size_t>(width); ++x)
        std::copy(colour.begin(), colour.end(), &row[1 + x * 3]);
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> chunk(1 << 16);
    for (int y = 0; y < height; ++y) {
        // One row buffer serves the whole picture because its rows are all alike. deflate moves
        // next_in and counts avail_in down, so both are set again for each row.
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(row.size());
        // Z_FINISH goes with the last row and closes the stream, so the height must be at least 1.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled chunk may mean that more output is waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            compressed.insert(compressed.end(), chunk.data(),
                              chunk.data() + (chunk.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    PutPngChunk(out, "IDAT", compressed);
    PutPngChunk(out, "IEND", {});
    return out;
}

std::vector<uint8_t> WebpLossless(int width, int height, const PixelFn& pixel) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            rgb.insert(rgb.end(), c.begin(), c.end());
        }
    }
    // The library allocates the output, so it is copied and then released with WebPFree. When
    // encoding fails the size is 0 and the pointer null, which gives an empty vector.
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &encoded);
    std::vector<uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

namespace {

// libheif may hand over the file in several pieces, so each call appends. The user pointer is the
// vector given to heif_context_write.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

// Returns an empty vector when a checked step fails, for instance when libheif has no encoder for
// the kind; the canvas test then reports that the fixture was not built.
std::vector<uint8_t> HeifOf(int width, int height, Rgb colour, bool avif) {
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                         heif_context_free);
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(),
                                            avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
            .code != heif_error_Ok) {
        return {};
    }
    // Each holder takes over its object right after creation, so the early returns below release
    // it. Holders are destroyed in reverse order, the context last.
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderHolder(encoder, heif_encoder_release);
    heif_image* image = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code !=
        heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> imageHolder(image, heif_image_release);
    if (heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code != heif_error_Ok)
        return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        // A row may be longer than width * 3 bytes, so rows are found through the stride libheif
        // reports.
        for (int x = 0; x < width; ++x) std::copy(colour.begin(), colour.end(), plane + y * stride + x * 3);
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context.get(), image, encoder, nullptr, &handle).code != heif_error_Ok)
        return {};
    // The encoded picture belongs to the context, which is what gets written, so the handle can go
    // at once.
    heif_image_handle_release(handle);
    std::vector<uint8_t> out;
    heif_writer writer{1, AppendTo};
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

Rgb OrientedStoredPixel(int x, int y) {
    static constexpr std::array<Rgb, 8> kColours = {Rgb{230, 20, 20},   Rgb{20, 220, 30},  Rgb{30, 40, 230},
                                                    Rgb{240, 230, 20},  Rgb{230, 30, 220}, Rgb{20, 220, 230},
                                                    Rgb{250, 250, 250}, Rgb{10, 10, 10}};
    // Blocks are numbered four across and two down: the third block of the second row is 1 * 4 + 2
    // = 6. With eight different colours, each way of turning or mirroring the picture can be told
    // apart. Coordinates must lie inside the stored picture, or the index leaves the table.
    return kColours[static_cast<size_t>(y / kOrientedBlock * 4 + x / kOrientedBlock)];
}

std::vector<uint8_t> OrientedPicture(bool jpeg, int orientation) {
    RasterImage image;
    if (image.Create(kOrientedStoredWidth, kOrientedStoredHeight, 24, 0) != 1) return {};
    // The pixels go in as stored, unturned; the orientation travels in the metadata alone.
    for (int y = 0; y < kOrientedStoredHeight; ++y) {
        for (int x = 0; x < kOrientedStoredWidth; ++x) {
            const Rgb c = OrientedStoredPixel(x, y);
            std::copy(c.begin(), c.end(), image.Row(y) + x * 3);
        }
    }
    ImageMetadata metadata;
    metadata.exif = ExifBlock(orientation);
    metadata.orientation = orientation;
    // The codecs write to a path, so the picture passes through a scratch file. The bytes are read
    // into the return value before scratch is destroyed.
    const ScratchDir scratch;
    const std::string path = scratch.File(jpeg ? "oriented.jpg" : "oriented.png");
    if (jpeg) {
        if (JpegCodec().Write(path.c_str(), &image, 95, 1, 1, 0, nullptr, &metadata) != 1) return {};
    } else {
        PngCodec codec;
        if (codec.BeginWrite(path.c_str(), &image, 24, 0, nullptr, &metadata) != 1 || codec.Write() != 1)
            return {};
    }
    return ReadBytes(path);
}

}  // namespace velmora::test
