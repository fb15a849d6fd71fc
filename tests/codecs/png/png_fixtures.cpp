/*
 * Writes PNG files from in-memory descriptions, decodes files with libpng for comparison, and
 * splits or builds files chunk by chunk. WritePng and DecodeWithLibpng own the buffers and the
 * libpng structs and lend raw pointers to the Guarded helpers, where setjmp turns a libpng error
 * into false. Decoding takes two guarded phases, because the pixel buffer can be sized only after
 * the header and the transformations are known. The chunk functions share one layout: four length
 * bytes, four type bytes, the data, four CRC bytes.
 */
#include "tests/codecs/png/png_fixtures.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "tests/support/test_support.h"

namespace velmora::test {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Installed as the warning handler, so libpng's warnings are dropped. Errors keep libpng's default
// handler, which ends in a jump to the latest setjmp.
void Silent(png_structp, png_const_charp) {}

// Everything that owns memory lives in the callers; a libpng error jumps back here only.
bool WriteGuarded(png_structp png, png_infop info, FILE* file, const PngFixture* fixture,
                  png_bytep const* rows, const png_color* palette, const png_color_16* trnsGrey) {
    // setjmp returns 0 on the direct call and nonzero when libpng jumps back, so this line is also
    // the failure exit for the calls below.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // Level 0 is a valid choice (stored without compression), so the marker for the default has to
    // be negative.
    if (fixture->compressionLevel >= 0) png_set_compression_level(png, fixture->compressionLevel);
    png_set_IHDR(png, info, fixture->width, fixture->height, fixture->bitDepth, fixture->colorType,
                 fixture->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!fixture->palette.empty())
        png_set_PLTE(png, info, palette, static_cast<int>(fixture->palette.size()));
    // The alpha list may be shorter than the palette; entries beyond it count as opaque.
    if (!fixture->paletteAlpha.empty()) {
        png_set_tRNS(png, info, fixture->paletteAlpha.data(), static_cast<int>(fixture->paletteAlpha.size()),
                     nullptr);
    }
    if (trnsGrey != nullptr) png_set_tRNS(png, info, nullptr, 0, trnsGrey);
    if (fixture->gamma > 0) png_set_gAMA(png, info, fixture->gamma);
    if (fixture->srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Optional chunks have to be set on info before this call, which writes what precedes the
    // image data.
    png_write_info(png, info);
    // The rows hold one byte per sample; packing puts eight 1-bit samples, for example, into one
    // file byte.
    if (fixture->bitDepth < 8) png_set_packing(png);
    if (fixture->bitDepth == 16) png_set_swap(png);  // rows below are little-endian words
    // png_write_image runs the Adam7 passes itself, so interlaced files take the same full rows as
    // the others.
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, info);
    return true;
}

bool ReadHeaderGuarded(png_structp png, png_infop info, FILE* file, OracleImage* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, &interlace,
                 &compression, &filter);
    // This scales with rounding instead of dropping the low byte: 0x00FF becomes 1, not 0.
    if (out->bitDepth == 16) png_set_scale_16(png);
    png_colorp colors = nullptr;
    int entries = 0;
    // A suggested palette in a truecolour file is no part of the picture.
    if (out->colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &colors, &entries) != 0) {
        for (int i = 0; i < entries; ++i)
            out->palette.push_back({colors[i].red, colors[i].green, colors[i].blue});
    }
    // On reading, packing means one byte per sample with the value unchanged, which is what
    // palette indices need.
    png_set_packing(png);
    if (out->colorType == PNG_COLOR_TYPE_GRAY || out->colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_strip_alpha(png);
    }
    double gamma = 0.45455;
    int intent = 0;
    // An sRGB chunk takes precedence over gAMA. Without either, gamma keeps its default, and 2.2 *
    // 0.45455 is about 1, so the samples stay as they are.
    if (png_get_sRGB(png, info, &intent) == 0) png_get_gAMA(png, info, &gamma);
    png_set_gamma(png, 2.2, gamma);
    png_set_swap_alpha(png);
    // Applies the requested transformations to info; the channel count and row size read below
    // would otherwise describe the rows as stored in the file.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    out->depth = channels * 8;
    // The caller sizes its buffer as width * depth / 8, so a row of another size is refused before
    // libpng writes into it.
    return png_get_rowbytes(png, info) == static_cast<size_t>(out->width) * static_cast<size_t>(channels);
}

// Needs its own setjmp: the frame of ReadHeaderGuarded has returned, and jumping into a finished
// frame is undefined.
bool ReadRowsGuarded(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Widening before the shift keeps a first byte of 128 or more out of a signed int's sign bit.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

int Channels(int colorType) {
    switch (colorType) {
        case kGrey:
        case kPalette:
            return 1;
        case kGreyAlpha:
            return 2;
        case kRgb:
            return 3;
        case kRgba:
            return 4;
        default:
            return 0;
    }
}

bool WritePng(const std::string& path, const PngFixture& fixture) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
    png_infop info = png_create_info_struct(png);
    const size_t samplesPerRow = static_cast<size_t>(fixture.width) * Channels(fixture.colorType);
    const size_t bytesPerSample = fixture.bitDepth == 16 ? 2 : 1;
    // Starts as zeros, so a fixture with too few samples is padded with 0, and surplus samples are
    // ignored by the loops below.
    std::vector<uint8_t> data(samplesPerRow * bytesPerSample * fixture.height);
    for (size_t i = 0; i < samplesPerRow * fixture.height && i < fixture.samples.size(); ++i) {
        if (bytesPerSample == 2) {
            // With both bytes alike the byte order makes no difference: 0x12 becomes 0x1212.
            data[2 * i] = fixture.samples[i];
            data[2 * i + 1] = fixture.samples[i];
        } else {
            data[i] = fixture.samples[i];
        }
    }
    for (size_t i = 0; bytesPerSample == 2 && i < samplesPerRow * fixture.height && i < fixture.words.size();
         ++i) {
        // Low byte first, matching png_set_swap in WriteGuarded: 0x12FF is stored as 0xFF, 0x12.
        data[2 * i] = static_cast<uint8_t>(fixture.words[i]);
        data[2 * i + 1] = static_cast<uint8_t>(fixture.words[i] >> 8);
    }
    std::vector<png_bytep> rows(fixture.height);
    for (uint32_t y = 0; y < fixture.height; ++y) rows[y] = data.data() + y * samplesPerRow * bytesPerSample;
    std::vector<png_color> palette;
    for (const Rgb& c : fixture.palette) palette.push_back({c.red, c.green, c.blue});
    png_color_16 grey{};
    grey.gray = static_cast<png_uint_16>(fixture.transparentGrey < 0 ? 0 : fixture.transparentGrey);
    const bool ok = WriteGuarded(png, info, file.get(), &fixture, rows.data(), palette.data(),
                                 fixture.transparentGrey >= 0 ? &grey : nullptr);
    png_destroy_write_struct(&png, &info);
    return ok;
}

std::vector<uint8_t> EncodePng(const PngFixture& fixture, const std::string& scratchPath) {
    if (!WritePng(scratchPath, fixture)) return {};
    // WritePng has closed the file by the time it returns, so its buffered bytes have been flushed
    // before this read.
    std::vector<uint8_t> bytes = ReadBytes(scratchPath);
    ::unlink(scratchPath.c_str());
    return bytes;
}

OracleImage DecodeWithLibpng(const std::string& path) {
    OracleImage out;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
    png_infop info = png_create_info_struct(png);
    // out.ok stays false unless both phases succeed, though a file that fails in its rows still
    // leaves its header fields filled.
    if (ReadHeaderGuarded(png, info, file.get(), &out)) {
        const size_t rowBytes = static_cast<size_t>(out.width) * static_cast<size_t>(out.depth / 8);
        out.pixels.resize(rowBytes * out.height);
        std::vector<png_bytep> rows(out.height);
        for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + y * rowBytes;
        out.ok = ReadRowsGuarded(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& file) {
    std::vector<std::string> types;
    if (file.size() < 8 || std::vector<uint8_t>(file.begin(), file.begin() + 8) != PngSignature())
        return types;
    size_t at = 8;
    // Twelve bytes is a chunk without data. The position does not pass the end of the file, so the
    // subtraction cannot wrap.
    while (file.size() - at >= 12) {
        const uint32_t length = Be32(&file[at]);
        types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        // A chunk that claims more data than remains is listed by its type and ends the walk.
        if (length > file.size() - at - 12) break;
        at += 12 + length;
    }
    return types;
}

std::vector<uint8_t> ChunkData(const std::vector<uint8_t>& file, const std::string& type) {
    size_t at = 8;
    // The signature is not checked here, so a file shorter than eight bytes is possible; the first
    // comparison keeps the subtraction from wrapping.
    while (file.size() >= at && file.size() - at >= 12) {
        const uint32_t length = Be32(&file[at]);
        if (length > file.size() - at - 12) break;
        if (std::string(reinterpret_cast<const char*>(&file[at + 4]), 4) == type) {
            return std::vector<uint8_t>(file.begin() + static_cast<long>(at) + 8,
                                        file.begin() + static_cast<long>(at) + 8 + length);
        }
        at += 12 + length;
    }
    return {};
}

std::vector<uint8_t> MakeChunk(const std::string& type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    const auto length = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(length >> shift));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the skip of four bytes.
    const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(crc >> shift));
    return chunk;
}

std::vector<uint8_t> PngSignature() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

bool HavePngcheck() {
    return ::access("/usr/bin/pngcheck", X_OK) == 0;
}

std::string PngcheckProblems(const std::string& path) {
    const std::string command = "/usr/bin/pngcheck -q '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "pngcheck could not be started";
    std::string output;
    char buffer[256];
    // The pipe is drained before pclose, so the child cannot block on a full pipe while this
    // process waits for it.
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    // The exit status decides: output from a run that succeeded is discarded.
    if (status != 0) return output.empty() ? "pngcheck failed" : output;
    return {};
}

}  // namespace velmora::test
