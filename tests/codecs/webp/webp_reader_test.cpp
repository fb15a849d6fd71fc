#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/webp/webp_reader.h"
#include "convert/probing_loader.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/codecs/webp/md5.h"
#include "tests/codecs/webp/webp_fixture.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// A picture with smooth areas and sharp edges, R,G,B(,A) rows.
std::vector<uint8_t> Pattern(int width, int height, bool alpha) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(static_cast<uint8_t>(x * 255 / width));
            pixels.push_back(static_cast<uint8_t>(y * 255 / height));
            pixels.push_back(static_cast<uint8_t>((x / 4 + y / 4) % 2 ? 220 : 30));
            // Fully transparent pixels keep a colour of their own, which `exact` preserves.
            if (alpha) pixels.push_back(static_cast<uint8_t>(x < width / 4 ? 0 : (x * 37 + y * 11) % 256));
        }
    }
    return pixels;
}

// libwebp's own decode of the whole file, R,G,B(,A).
std::vector<uint8_t> LibwebpDecode(const std::vector<uint8_t>& bytes, bool alpha, int* width = nullptr,
                                   int* height = nullptr) {
    int w = 0;
    int h = 0;
    uint8_t* decoded = alpha ? WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h)
                             : WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h);
    if (decoded == nullptr) return {};
    std::vector<uint8_t> out(decoded,
                             decoded + static_cast<size_t>(w) * static_cast<size_t>(h) * (alpha ? 4 : 3));
    WebPFree(decoded);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return out;
}

std::vector<uint8_t> DropAlpha(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

struct WebpMux {
    WebPMux* mux = WebPMuxNew();
    ~WebpMux() { WebPMuxDelete(mux); }
    std::vector<uint8_t> Assemble() {
        WebPData out;
        WebPDataInit(&out);
        EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
        std::vector<uint8_t> bytes(out.bytes, out.bytes + out.size);
        WebPDataClear(&out);
        return bytes;
    }
};

struct StillCase {
    const char* name;
    int width;
    int height;
    bool alpha;
    bool lossless;
};

class WebpStillTest : public ::testing::TestWithParam<StillCase> {};

// Lossless files must give back the encoded pixels exactly; lossy ones exactly what libwebp's
// one-shot decoder gives, so feeding the data in pieces changes nothing.
TEST_P(WebpStillTest, PixelsMatchTheSourceOrLibwebp) {
    const StillCase& c = GetParam();
    ScratchDir scratch;
    const std::vector<uint8_t> pixels = Pattern(c.width, c.height, c.alpha);
    const std::vector<uint8_t> bytes = EncodeWebp(pixels, c.width, c.height, c.alpha, c.lossless);
    RasterImage image;
    WebpReader reader;
    const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    EXPECT_EQ(image.Depth(), c.alpha ? 32 : 24);
    EXPECT_EQ(outcome.header.hasAlpha, c.alpha);
    const std::vector<uint8_t> expected = c.lossless ? pixels : LibwebpDecode(bytes, c.alpha);
    const std::vector<uint8_t> got = ImageRgba(image);
    EXPECT_EQ(c.alpha ? got : DropAlpha(got), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WebpStillTest,
                         ::testing::Values(StillCase{"lossless_rgb", 37, 23, false, true},
                                           StillCase{"lossless_rgba", 40, 17, true, true},
                                           StillCase{"lossy_rgb", 61, 45, false, false},
                                           StillCase{"lossy_alpha", 50, 33, true, false},
                                           // Several feeds of the incremental decoder.
                                           StillCase{"lossy_large", 900, 700, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebpReader, AnimationGivesItsFirstFrameOnTheCanvas) {
    ScratchDir scratch;
    const std::vector<uint8_t> first = Pattern(10, 6, true);
    std::vector<uint8_t> second(16 * 12 * 4, 200);
    WebpMux m;
    WebPMuxAnimParams params{};
    params.bgcolor = 0xFFFFFFFF;
    params.loop_count = 0;
    ASSERT_EQ(WebPMuxSetAnimationParams(m.mux, &params), WEBP_MUX_OK);
    const std::vector<uint8_t> frames[2] = {EncodeWebp(first, 10, 6, true, true),
                                            EncodeWebp(second, 16, 12, true, true)};
    for (int i = 0; i < 2; ++i) {
        WebPMuxFrameInfo frame{};
        frame.bitstream = {frames[i].data(), frames[i].size()};
        frame.x_offset = i == 0 ? 4 : 0;
        frame.y_offset = i == 0 ? 2 : 0;
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_NO_BLEND;
        ASSERT_EQ(WebPMuxPushFrame(m.mux, &frame, 1), WEBP_MUX_OK);
    }
    ASSERT_EQ(WebPMuxSetCanvasSize(m.mux, 16, 12), WEBP_MUX_OK);
    const std::vector<uint8_t> bytes = m.Assemble();

    RasterImage image;
    WebpReader reader;
    const ReadOutcome outcome = ReadFromMemory(reader, bytes, image);
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    ASSERT_EQ(image.Width(), 16);
    ASSERT_EQ(image.Height(), 12);
    ASSERT_EQ(image.Depth(), 32);
    EXPECT_FALSE(outcome.header.warnings.empty());
    // The frame at (4, 2); the canvas around it transparent.
    std::vector<uint8_t> expected(16 * 12 * 4, 0);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            const uint8_t* in = &first[static_cast<size_t>(y * 10 + x) * 4];
            uint8_t* out = &expected[static_cast<size_t>((y + 2) * 16 + x + 4) * 4];
            // libwebp's compositor stores fully transparent pixels as transparent black.
            if (in[3] == 0) continue;
            std::copy(in, in + 4, out);
        }
    }
    std::vector<uint8_t> got = ImageRgba(image);
    for (size_t i = 0; i < got.size(); i += 4) {
        if (got[i + 3] == 0) std::fill_n(got.begin() + static_cast<std::ptrdiff_t>(i), 3, 0);
    }
    EXPECT_EQ(got, expected);
}

TEST(WebpReader, ProfileAndExifComeAlong) {
    ScratchDir scratch;
    const std::vector<uint8_t> image = EncodeWebp(Pattern(8, 8, false), 8, 8, false, false);
    const std::vector<uint8_t> icc(300, 0x5A);
    // One entry, Orientation = 6.
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                       0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};
    std::vector<uint8_t> exifWithPrefix = {'E', 'x', 'i', 'f', 0, 0};
    exifWithPrefix.insert(exifWithPrefix.end(), exif.begin(), exif.end());
    for (const auto& stored : {exif, exifWithPrefix}) {
        WebpMux m;
        const WebPData still{image.data(), image.size()};
        ASSERT_EQ(WebPMuxSetImage(m.mux, &still, 1), WEBP_MUX_OK);
        const WebPData iccData{icc.data(), icc.size()};
        const WebPData exifData{stored.data(), stored.size()};
        ASSERT_EQ(WebPMuxSetChunk(m.mux, "ICCP", &iccData, 1), WEBP_MUX_OK);
        ASSERT_EQ(WebPMuxSetChunk(m.mux, "EXIF", &exifData, 1), WEBP_MUX_OK);
        const std::vector<uint8_t> bytes = m.Assemble();
        RasterImage picture;
        WebpReader reader;
        const ReadOutcome outcome = ReadFromMemory(reader, bytes, picture);
        ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
        EXPECT_EQ(outcome.header.metadata.icc, icc);
        EXPECT_EQ(outcome.header.metadata.exif, exif);
        // Pixels stay as stored; the orientation says how to show them.
        EXPECT_EQ(outcome.header.metadata.orientation, 6);
    }
}

TEST(WebpReader, EveryTruncationFailsWithAReason) {
    ScratchDir scratch;
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const std::vector<uint8_t> whole = EncodeWebp(Pattern(48, 40, true), 48, 40, true, lossless);
        for (size_t length = 0; length + 1 < whole.size(); length += 1 + length / 64) {
            SCOPED_TRACE(length);
            const std::vector<uint8_t> cut(whole.begin(),
                                           whole.begin() + static_cast<std::ptrdiff_t>(length));
            RasterImage image;
            WebpReader reader;
            const ReadOutcome strict = ReadFromMemory(reader, cut, image);
            EXPECT_TRUE(strict.begin == 0 || strict.read == 0);
            EXPECT_FALSE(strict.failure.Message().empty());
            if (length >= 12 && strict.begin == 1) {
                EXPECT_EQ(strict.failure.Code(), StatusCode::Truncated) << strict.failure.Message();
            }
            ReadOptions salvage;
            salvage.salvage = true;
            RasterImage kept;
            const ReadOutcome lenient = ReadFromMemory(reader, cut, kept, salvage);
            if (lenient.read == 1) {
                EXPECT_FALSE(lenient.header.warnings.empty());
            }
        }
    }
}

// Bytes lost inside the image data leave a file shorter than its RIFF size says; the image chunk
// then takes in what followed it (here the EXIF block) and decodes to garbage without a complaint
// from libwebp's incremental decoder. Refused, unless salvaging, which says what it found.
TEST(WebpReader, BytesLostInsideTheImageDataFailUnlessSalvaging) {
    const std::vector<uint8_t> still = EncodeWebp(Pattern(64, 48, false), 64, 48, false, false);
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                       0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};
    std::vector<uint8_t> padded = exif;
    padded.resize(200, 0);  // longer than the bytes lost, so the image chunk still lies whole in the file
    WebpMux m;
    const WebPData image{still.data(), still.size()};
    ASSERT_EQ(WebPMuxSetImage(m.mux, &image, 1), WEBP_MUX_OK);
    const WebPData exifData{padded.data(), padded.size()};
    ASSERT_EQ(WebPMuxSetChunk(m.mux, "EXIF", &exifData, 1), WEBP_MUX_OK);
    const std::vector<uint8_t> whole = m.Assemble();
    // VP8X (18 bytes) follows the RIFF header, then the VP8 chunk: 40 bytes gone from its middle.
    ASSERT_EQ(std::string(whole.begin() + 30, whole.begin() + 34), "VP8 ");
    const size_t middle = 38 + still.size() / 2;
    std::vector<uint8_t> damaged = whole;
    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(middle),
                  damaged.begin() + static_cast<std::ptrdiff_t>(middle + 40));

    RasterImage intact;
    WebpReader reader;
    ASSERT_EQ(ReadFromMemory(reader, whole, intact).read, 1);
    RasterImage strictImage;
    const ReadOutcome strict = ReadFromMemory(reader, damaged, strictImage);
    EXPECT_EQ(strict.begin, 0);
    EXPECT_EQ(strict.failure.Code(), StatusCode::Truncated);
    EXPECT_NE(strict.failure.Message().find("WebP file holds " + std::to_string(damaged.size()) + " of the " +
                                            std::to_string(whole.size()) + " bytes its RIFF header gives"),
              std::string::npos)
        << strict.failure.Message();

    ReadOptions salvage;
    salvage.salvage = true;
    RasterImage kept;
    const ReadOutcome lenient = ReadFromMemory(reader, damaged, kept, salvage);
    ASSERT_EQ(lenient.read, 1) << lenient.failure.Message();
    const auto& warnings = lenient.header.warnings;
    const auto mentions = [&](const std::string& text) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const std::string& w) { return w.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(mentions("bytes its RIFF header gives; the picture may be damaged"));
    EXPECT_TRUE(mentions("the EXIF block the WebP header announces is missing or cut"));
    EXPECT_TRUE(lenient.header.metadata.exif.empty());
}

// Small files written here with their headers rewritten to claim a picture of side x side.
enum class ClaimKind { Lossy, Lossless, Animated };

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
}

// A still picture's image chunk follows the RIFF header at 12, its data at 20. With `chunkBytes`,
// that chunk (and the RIFF size) claims that many bytes, as if the file were cut from a larger one.
std::vector<uint8_t> StillClaiming(bool lossless, uint32_t side, uint32_t chunkBytes) {
    std::vector<uint8_t> bytes = EncodeWebp(Pattern(64, 48, false), 64, 48, false, lossless);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), lossless ? "VP8L" : "VP8 ");
    if (lossless) {
        // After the signature byte 0x2F: 14 bits width - 1, 14 bits height - 1, alpha, version.
        const uint32_t fields = GetLe32(bytes, 21);
        PutLe32(bytes, 21, (fields & 0xF0000000u) | (side - 1) | (side - 1) << 14);
    } else {
        // After the frame tag and the start code 9D 01 2A: 14-bit width and height, each with
        // two bits of scaling.
        bytes[26] = static_cast<uint8_t>(side);
        bytes[27] = static_cast<uint8_t>(side >> 8);
        bytes[28] = static_cast<uint8_t>(side);
        bytes[29] = static_cast<uint8_t>(side >> 8);
    }
    if (chunkBytes != 0) {
        PutLe32(bytes, 16, chunkBytes);
        PutLe32(bytes, 4, 4 + 8 + chunkBytes + (chunkBytes & 1));
    }
    return bytes;
}

// Two lossy frames of 32 x 24 on a canvas claiming side x side, cut halfway when `cut`.
std::vector<uint8_t> AnimationClaiming(uint32_t side, bool cut) {
    WebpMux m;
    WebPMuxAnimParams params{};
    EXPECT_EQ(WebPMuxSetAnimationParams(m.mux, &params), WEBP_MUX_OK);
    const std::vector<uint8_t> frame = EncodeWebp(Pattern(32, 24, false), 32, 24, false, false);
    for (int i = 0; i < 2; ++i) {
        WebPMuxFrameInfo info{};
        info.bitstream = {frame.data(), frame.size()};
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        EXPECT_EQ(WebPMuxPushFrame(m.mux, &info, 1), WEBP_MUX_OK);
    }
    EXPECT_EQ(WebPMuxSetCanvasSize(m.mux, 32, 24), WEBP_MUX_OK);
    std::vector<uint8_t> bytes = m.Assemble();
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8X");
    // After the flags: 24 bits canvas width - 1, 24 bits canvas height - 1.
    for (int i = 0; i < 3; ++i) {
        bytes[24 + i] = static_cast<uint8_t>((side - 1) >> (8 * i));
        bytes[27 + i] = static_cast<uint8_t>((side - 1) >> (8 * i));
    }
    if (cut) bytes.resize(bytes.size() / 2);
    return bytes;
}

using test::PrintTo;

struct ClaimCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    StatusCode code;
    const char* reason;         // part of the reason, strict
    const char* salvageReason;  // part of the reason when salvaging; null: salvage may read it
};

const ClaimCase kClaimCases[] = {
    // A lossy picture needs a bit a macroblock: 16383 x 16383 has 1048576 of them.
    {"LossyWhole", [] { return StillClaiming(false, 16383, 0); }, StatusCode::TooLarge,
     "lossy WebP claims 16383 x 16383 pixels, which need at least 131072 bytes",
     "lossy WebP claims 16383 x 16383 pixels"},
    {"LossyCut", [] { return StillClaiming(false, 16383, 1000000); }, StatusCode::Truncated,
     "WebP file ends inside its image data", "nothing to salvage"},
    // Lossless data has no such bound (one colour costs no bits a pixel), so salvaging a cut one
    // may make its store; reading it whole may not.
    {"LosslessCut", [] { return StillClaiming(true, 16383, 1000000); }, StatusCode::Truncated,
     "WebP file ends inside its image data", nullptr},
    {"AnimationCut", [] { return AnimationClaiming(16384, true); }, StatusCode::Truncated,
     "animated WebP file ends after", "animated WebP file ends after"},
    // Whole, but its first frame paints 768 of the canvas's 268 million pixels.
    {"AnimationCanvas", [] { return AnimationClaiming(16384, false); }, StatusCode::TooLarge,
     "animated WebP canvas of 16384 x 16384 pixels is implausible for a first frame of 32 x 24 on it: the "
     "frame paints at most 768 of them",
     "animated WebP canvas of 16384 x 16384 pixels is implausible"},
};

class WebpClaim : public ::testing::TestWithParam<ClaimCase> {};

// Refused by BeginRead, before the pixel store is made: in a child whose address space and file
// sizes are far below the claimed store, the reason must be the refusal's.
TEST_P(WebpClaim, RefusedBeforeThePixelStore) {
    const ClaimCase& c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> bytes = c.make();
    const std::string path = dir.File("claim.webp");
    WriteBytes(path, bytes);
    for (const bool salvage : {false, true}) {
        const char* reason = salvage ? c.salvageReason : c.reason;
        if (reason == nullptr) continue;
        SCOPED_TRACE(salvage ? "salvage" : "strict");
        ChildLimits limits;
        limits.addressSpaceBytes = kUnderSanitizer ? 0 : uint64_t{512} << 20;
        limits.fileSizeBytes = 64 << 20;
        limits.watchdogSeconds = 30;
        const ChildOutcome outcome = RunInChild(
            [&] {
                RasterImage image;
                WebpReader reader;
                ReadOptions options;
                options.salvage = salvage;
                const ReadOutcome read = ReadFromMemory(reader, bytes, image, options);
                if (read.begin != 0) return 1;
                if (read.failure.Code() != c.code) return 2;
                if (read.failure.Message().find(reason) == std::string::npos) return 3;
                return LoadByProbing(path.c_str(), &image, options, nullptr, nullptr) == -3 ? 0 : 4;
            },
            limits);
        ASSERT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(outcome.code, 0) << "1: BeginRead took it, 2/3: another failure, 4: the loader's code";
        EXPECT_LT(outcome.GrowthKb(), 64 * 1024) << outcome.Describe();
    }
    EXPECT_TRUE(dir.PixelStores().empty());
}

INSTANTIATE_TEST_SUITE_P(Claims, WebpClaim, ::testing::ValuesIn(kClaimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An animation whose canvas is believable but more than the memory left can hold: the decoder's
// failure to allocate its canvases is said as such, not as a damaged frame layout.
TEST(WebpReader, AnimationWithoutMemoryForItsCanvasSaysSo) {
    if (kUnderSanitizer) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
    constexpr uint32_t kSide = 8192;
    constexpr uint32_t kFrameSide = 2048;  // a sixteenth of the canvas: plausible
    const std::vector<uint8_t> flat(size_t{kFrameSide} * kFrameSide * 4, 90);
    const std::vector<uint8_t> frame = EncodeWebp(flat, kFrameSide, kFrameSide, true, true);
    WebpMux m;
    WebPMuxAnimParams params{};
    ASSERT_EQ(WebPMuxSetAnimationParams(m.mux, &params), WEBP_MUX_OK);
    for (int i = 0; i < 2; ++i) {
        WebPMuxFrameInfo info{};
        info.bitstream = {frame.data(), frame.size()};
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        ASSERT_EQ(WebPMuxPushFrame(m.mux, &info, 1), WEBP_MUX_OK);
    }
    ASSERT_EQ(WebPMuxSetCanvasSize(m.mux, kSide, kSide), WEBP_MUX_OK);
    const std::vector<uint8_t> bytes = m.Assemble();
    ScratchDir dir;
    ChildLimits limits;
    // Room for the 256 MiB pixel store, not for the decoder's two canvases of as much again.
    limits.addressSpaceBytes = uint64_t{640} << 20;
    limits.watchdogSeconds = 60;
    const ChildOutcome outcome = RunInChild(
        [&] {
            RasterImage image;
            WebpReader reader;
            const ReadOutcome read = ReadFromMemory(reader, bytes, image);
            if (read.begin != 1) return 1;
            if (read.read != 0) return 2;
            if (read.failure.Code() != StatusCode::NoMemory) return 3;
            return read.failure.Message().find(
                       "animated WebP: no memory for the decoder's 8192 x 8192 canvas") == std::string::npos
                       ? 4
                       : 0;
        },
        limits);
    ASSERT_TRUE(outcome.exited) << outcome.Describe();
    EXPECT_EQ(outcome.code, 0) << "1: refused, 2: read, 3/4: another failure";
}

// The bound is the least a real picture costs: a lossy picture of one colour, each macroblock
// coded as cheaply as the encoder can, still reads.
TEST(WebpClaimBound, FlatLossyPictureReads) {
    constexpr int kSide = 2048;
    const std::vector<uint8_t> flat(size_t{kSide} * kSide * 3, 128);
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeRGB(flat.data(), kSide, kSide, kSide * 3, 0, &encoded);
    ASSERT_GT(size, 0u);
    const std::vector<uint8_t> bytes(encoded, encoded + size);
    WebPFree(encoded);
    // 16384 macroblocks need 2048 bytes by the bound.
    EXPECT_GT(bytes.size(), 2048u);
    RasterImage image;
    WebpReader reader;
    const ReadOutcome read = ReadFromMemory(reader, bytes, image);
    EXPECT_EQ(read.read, 1) << read.failure.Message();
}

TEST(WebpReader, ProbeTakesRiffWebpOnly) {
    const auto probe = [](std::string text) {
        return ProbeWebp({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    };
    EXPECT_TRUE(probe(std::string("RIFF\0\0\0\0WEBP", 12)));
    EXPECT_FALSE(probe(std::string("RIFF\0\0\0\0WAVE", 12)));
    EXPECT_FALSE(probe(std::string("RIFF\0\0\0\0WEB", 11)));
}

// ---- libwebp's conformance files. libwebp_tests.md5 holds the md5 of dwebp's output for most of
// them: `-ppm` (P6 header, R,G,B) and `-pam` (P7 header, R,G,B,A with alpha 255 where the file has
// none), made the same way here from our decode. Every file is also checked against libwebp's own
// one-shot decode, and each of the 16 lossless_vec_<picture>_<n> files, one picture coded with
// different transforms (libwebp's lossless test compares them with one reference), against the
// first of its series. ----

std::map<std::string, std::string> PublishedDigests(const std::filesystem::path& folder) {
    std::map<std::string, std::string> digests;
    std::ifstream in(folder / "libwebp_tests.md5");
    std::string digest;
    std::string name;
    while (in >> digest >> name) digests[name] = digest;
    return digests;
}

std::vector<std::string> WebpFiles() {
    std::vector<std::string> names;
    const std::filesystem::path folder = TestdataDir() / "webp";
    if (TestdataDir().empty() || !std::filesystem::is_directory(folder)) return {"absent"};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".webp") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// dwebp's file for our decode: `-ppm` without alpha, `-pam` with it.
std::vector<uint8_t> DwebpFile(bool pam, int width, int height, const std::vector<uint8_t>& samples) {
    const std::string size = std::to_string(width) + (pam ? "\nHEIGHT " : " ") + std::to_string(height);
    const std::string header =
        pam ? "P7\nWIDTH " + size + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
            : "P6\n" + size + "\n255\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// R,G,B,A of a file as the reader decodes it, empty when it refuses it.
std::vector<uint8_t> ReaderRgba(const std::string& path) {
    RasterImage image;
    WebpReader reader;
    return ReadFromFile(reader, path, image).read == 1 ? ImageRgba(image) : std::vector<uint8_t>{};
}

class WebpConformanceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WebpConformanceTest, MatchesLibwebp) {
    VELMORA_REQUIRE_TESTDATA();
    const std::filesystem::path folder = TestdataDir() / "webp";
    if (GetParam() == "absent") GTEST_SKIP() << folder << " is absent";
    const std::string path = (folder / GetParam()).string();
    ScratchDir scratch;
    RasterImage image;
    WebpReader reader;
    const ReadOutcome outcome = ReadFromFile(reader, path, image);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> oracle = LibwebpDecode(bytes, true, &width, &height);
    if (oracle.empty()) {
        // libwebp refuses it, so must we, with a reason.
        EXPECT_TRUE(outcome.begin == 0 || outcome.read == 0);
        EXPECT_FALSE(outcome.failure.Message().empty());
        return;
    }
    ASSERT_EQ(outcome.read, 1) << outcome.failure.Message();
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), height);
    const std::vector<uint8_t> rgba = ImageRgba(image);
    // A lossless file's "alpha is used" bit is only a hint: bad_palette_index.webp says no alpha,
    // and libwebp decodes its indexes past the palette as transparent black. The reader takes the
    // header's word (24 bits, those pixels black, as without alpha they are shown); its R,G,B must
    // still be dwebp's.
    bool hiddenAlpha = false;
    for (size_t i = 3; i < oracle.size() && image.Depth() != 32; i += 4) hiddenAlpha |= oracle[i] != 255;
    if (hiddenAlpha) {
        EXPECT_EQ(outcome.header.variant, "lossless WebP");
        std::printf("alpha in pixels of a file that says it has none: R,G,B compared\n");
    }
    EXPECT_EQ(hiddenAlpha ? DropAlpha(rgba) : rgba, hiddenAlpha ? DropAlpha(oracle) : oracle);

    const std::map<std::string, std::string> digests = PublishedDigests(folder);
    const auto ppm = digests.find(GetParam() + ".ppm");
    const auto pam = digests.find(GetParam() + ".pam");
    // The list names each file in every format or not at all.
    EXPECT_EQ(ppm == digests.end(), pam == digests.end());
    if (ppm != digests.end()) {
        EXPECT_EQ(Md5Hex(DwebpFile(false, width, height, DropAlpha(rgba))), ppm->second);
    }
    if (pam != digests.end() && !hiddenAlpha) {
        EXPECT_EQ(Md5Hex(DwebpFile(true, width, height, rgba)), pam->second);
    }

    if (GetParam().starts_with("lossless_vec_")) {
        const std::string series = GetParam().substr(0, GetParam().rfind('_'));
        const std::string first = (folder / (series + "_0.webp")).string();
        if (!std::filesystem::exists(first)) GTEST_SKIP() << first << " is absent";
        EXPECT_EQ(rgba, ReaderRgba(first)) << "differs from " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Testdata, WebpConformanceTest, ::testing::ValuesIn(WebpFiles()),
                         [](const auto& info) { return TestNameOf(info.param); });

}  // namespace
}  // namespace velmora::test
