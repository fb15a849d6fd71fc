/*
 * Encodes and decodes JPEG files with direct libjpeg calls, giving the tests a reference to
 * compare against, and builds the pattern pictures that go in. Both directions take the same path:
 * open the file, set up a heap state with error hooks, run guarded steps that turn a fatal libjpeg
 * error into 0, then destroy the libjpeg object whether or not they succeeded. The hooks must be
 * in place before the create call, which can itself fail. The marker walk works on the raw bytes
 * without libjpeg.
 */
#include "tests/codecs/jpeg/jpeg_oracle.h"

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace velmora::test {

namespace {

struct OracleErrors {
    jpeg_error_mgr manager;  // first: libjpeg hands it back to the error exit
    std::jmp_buf recovery;
};

// libjpeg requires that its error exit does not return. The cast works because `manager` is the
// first member, so its address is that of the whole struct.
[[noreturn]] void OracleErrorExit(j_common_ptr object) {
    std::longjmp(reinterpret_cast<OracleErrors*>(object->err)->recovery, 1);
}

// Warnings from the oracle would only clutter the test output.
void OracleQuiet(j_common_ptr) {}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Lives on the heap, not in a local of the function that calls setjmp, so its contents stay
// defined after a jump.
struct OracleDecoder {
    OracleErrors errors;
    jpeg_decompress_struct info;
    FILE* file;
};

// The guarded steps hold only trivially destructible locals: a jump skips no destructor.
int DecodeHeaderGuarded(OracleDecoder* decoder) {
    if (setjmp(decoder->errors.recovery)) return 0;
    jpeg_CreateDecompress(&decoder->info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    jpeg_stdio_src(&decoder->info, decoder->file);
    jpeg_read_header(&decoder->info, TRUE);
    // The output size and component count are settled only by this call, and the caller needs them
    // to size its buffer.
    jpeg_start_decompress(&decoder->info);
    return 1;
}

// Sets its own jump target, since the one from the header step ended when that function returned.
// Rows go straight into the caller's buffer, which must hold output_height times rowBytes.
int DecodeRowsGuarded(OracleDecoder* decoder, uint8_t* pixels, size_t rowBytes) {
    if (setjmp(decoder->errors.recovery)) return 0;
    while (decoder->info.output_scanline < decoder->info.output_height) {
        JSAMPROW row = pixels + decoder->info.output_scanline * rowBytes;
        if (jpeg_read_scanlines(&decoder->info, &row, 1) != 1) return 0;
    }
    return 1;
}

struct OracleEncoder {
    OracleErrors errors;
    jpeg_compress_struct info;
    FILE* file;
};

int EncodeGuarded(OracleEncoder* encoder, const OraclePicture* picture, const OracleEncoding* encoding,
                  const OracleExtras* extras) {
    if (setjmp(encoder->errors.recovery)) return 0;
    j_compress_ptr info = &encoder->info;
    jpeg_CreateCompress(info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    jpeg_stdio_dest(info, encoder->file);
    info->image_width = static_cast<JDIMENSION>(picture->width);
    info->image_height = static_cast<JDIMENSION>(picture->height);
    info->input_components = picture->components;
    switch (encoding->colour) {
        case OracleColour::Grey:
            info->in_color_space = JCS_GRAYSCALE;
            break;
        case OracleColour::Rgb:
            info->in_color_space = JCS_RGB;
            break;
        case OracleColour::Cmyk:
        case OracleColour::Ycck:
            info->in_color_space = JCS_CMYK;
            break;
    }
    // Picks its defaults from the input colour space and component count, so both are set before
    // it, and the settings below come after it or they would be overwritten.
    jpeg_set_defaults(info);
    if (encoding->colour == OracleColour::Ycck) jpeg_set_colorspace(info, JCS_YCCK);
    info->optimize_coding = encoding->optimize ? TRUE : FALSE;
    info->smoothing_factor = encoding->smoothing;
    jpeg_set_quality(info, encoding->quality, TRUE);
    if (encoding->progressive) jpeg_simple_progression(info);
    if (extras->arithmetic) info->arith_code = TRUE;
    jpeg_start_compress(info, TRUE);
    // The profile can be written only between starting the compressor and the first scanline.
    if (!extras->icc.empty())
        jpeg_write_icc_profile(info, extras->icc.data(), static_cast<unsigned>(extras->icc.size()));
    const size_t rowBytes = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->components);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<uint8_t*>(picture->pixels.data()) + info->next_scanline * rowBytes;
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return 1;
}

}  // namespace

bool OracleDecode(const std::string& path, OraclePicture* out) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    auto decoder = std::make_unique<OracleDecoder>();
    decoder->info.err = jpeg_std_error(&decoder->errors.manager);
    decoder->errors.manager.error_exit = OracleErrorExit;
    decoder->errors.manager.output_message = OracleQuiet;
    decoder->file = file.get();
    bool ok = DecodeHeaderGuarded(decoder.get()) == 1;
    if (ok) {
        out->width = static_cast<int>(decoder->info.output_width);
        out->height = static_cast<int>(decoder->info.output_height);
        out->components = decoder->info.output_components;
        const size_t rowBytes = static_cast<size_t>(out->width) * static_cast<size_t>(out->components);
        // Allocated here, between the two guarded steps, so that no jump can pass over the
        // allocation.
        out->pixels.assign(rowBytes * static_cast<size_t>(out->height), 0);
        ok = DecodeRowsGuarded(decoder.get(), out->pixels.data(), rowBytes) == 1;
    }
    // Also reached after a failure. make_unique zeroed the struct, so destroying it is harmless
    // even if creation did not get far.
    jpeg_destroy_decompress(&decoder->info);
    return ok;
}

bool OracleEncode(const std::string& path, const OraclePicture& picture, const OracleEncoding& encoding,
                  const OracleExtras& extras) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    auto encoder = std::make_unique<OracleEncoder>();
    encoder->info.err = jpeg_std_error(&encoder->errors.manager);
    encoder->errors.manager.error_exit = OracleErrorExit;
    encoder->errors.manager.output_message = OracleQuiet;
    encoder->file = file.get();
    const bool ok = EncodeGuarded(encoder.get(), &picture, &encoding, &extras) == 1;
    jpeg_destroy_compress(&encoder->info);
    // Closing by hand lets a failed final write count as failure. When encoding failed, the
    // release is not reached and the unique_ptr closes the file.
    return ok && std::fclose(file.release()) == 0;
}

OraclePicture PatternPicture(int width, int height, int components) {
    OraclePicture picture{width, height, components, {}};
    picture.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) *
                           static_cast<size_t>(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Squares of 8 x 8 alternate between adding 40 and 0. The third component then peaks
            // at 199 + 40 = 239 and still fits a byte.
            const int edge = ((x / 8) + (y / 8)) % 2 == 0 ? 40 : 0;
            // `components` must not exceed the four values here. The first two run from 0 to 255
            // across the picture, and a side of one pixel divides by 1 instead of 0.
            const int values[4] = {x * 255 / (width > 1 ? width - 1 : 1),
                                   y * 255 / (height > 1 ? height - 1 : 1), (x * 7 + y * 3) % 200 + edge,
                                   (x + y) % 256};
            for (int c = 0; c < components; ++c) picture.pixels.push_back(static_cast<uint8_t>(values[c]));
        }
    }
    return picture;
}

std::string EncodeFixture(const ScratchDir& dir, const std::string& name, int width, int height,
                          const OracleEncoding& encoding, const OracleExtras& extras) {
    int components = 3;
    if (encoding.colour == OracleColour::Grey) components = 1;
    if (encoding.colour == OracleColour::Cmyk || encoding.colour == OracleColour::Ycck) components = 4;
    const std::string path = dir.File(name);
    EXPECT_TRUE(OracleEncode(path, PatternPicture(width, height, components), encoding, extras)) << name;
    return path;
}

// Jumping by the length field keeps FF bytes inside a payload from being taken for markers. After
// SOS only its header is jumped; the coded data is then scanned byte by byte, and restart markers
// in it are listed too.
std::vector<JpegSegment> JpegSegments(const std::vector<uint8_t>& file) {
    std::vector<JpegSegment> segments;
    size_t pos = 0;
    while (pos + 1 < file.size()) {
        if (file[pos] != 0xFF || file[pos + 1] == 0x00 || file[pos + 1] == 0xFF) {
            ++pos;  // entropy-coded data, stuffed zero bytes and fill bytes
            continue;
        }
        const uint8_t marker = file[pos + 1];
        const bool standalone =
            marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
        JpegSegment segment{marker, pos, 0};
        if (!standalone) {
            // A file cut inside a length field ends the list without that last marker.
            if (pos + 3 >= file.size()) break;
            segment.length = static_cast<size_t>(file[pos + 2]) << 8 | file[pos + 3];
        }
        segments.push_back(segment);
        pos += 2 + segment.length;
    }
    return segments;
}

int OpenDescriptorsTo(const std::string& path) {
    std::error_code error;
    // The /proc links show resolved paths, so the wanted path is resolved as well. Where /proc is
    // missing, the listing is empty and the count is 0.
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == wanted) ++count;
    }
    return count;
}

}  // namespace velmora::test
