// GIF, WebP, HEIC and AVIF files made here, cut short and damaged in many places, through the
// whole conversion: every result is 1 or -3, a -3 always carries its reason, nothing crashes or
// hangs, and nothing is left in the folder but the target. A file cut anywhere in its header or
// its coded data is refused, unless salvage keeps the rows that decoded (then with a warning).
#include <gtest/gtest.h>
#include <webp/mux.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "convert/conversion_request.h"
#include "tests/codecs/gif/gif_fixture.h"
#include "tests/codecs/heif/heif_fixture.h"
#include "tests/codecs/webp/webp_fixture.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// R,G,B,A rows with smooth and sharp parts, some pixels transparent.
std::vector<uint8_t> Pattern(int width, int height) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba.insert(rgba.end(),
                        {static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height),
                         static_cast<uint8_t>((x / 4 + y / 4) % 2 ? 220 : 30),
                         static_cast<uint8_t>(x < width / 4 ? 0 : 255)});
        }
    }
    return rgba;
}

std::vector<uint8_t> InterlacedGif() {
    GifSpec spec;
    spec.screenWidth = 48;
    spec.screenHeight = 40;
    spec.globalColours = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 250}, {9, 9, 9}, {90, 90, 90}};
    GifFrameSpec frame;
    frame.left = 4;
    frame.top = 2;
    frame.width = 40;
    frame.height = 36;
    frame.interlace = true;
    frame.transparentIndex = 2;
    for (int i = 0; i < frame.width * frame.height; ++i)
        frame.indexes.push_back(static_cast<uint8_t>((i * 7 + i / frame.width) % 6));
    spec.frames.push_back(frame);
    return MakeGif(spec);
}

std::vector<uint8_t> LossyWebp() {
    return EncodeWebp(Pattern(64, 48), 64, 48, true, false);
}

std::vector<uint8_t> LosslessWebp() {
    return EncodeWebp(Pattern(64, 48), 64, 48, true, true);
}

// Two frames on a canvas larger than the first.
std::vector<uint8_t> AnimatedWebp() {
    WebPMux* mux = WebPMuxNew();
    WebPMuxAnimParams params{};
    params.bgcolor = 0xFFFFFFFF;
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    const std::vector<uint8_t> frames[2] = {EncodeWebp(Pattern(24, 20), 24, 20, true, false),
                                            EncodeWebp(Pattern(32, 24), 32, 24, true, true)};
    for (int i = 0; i < 2; ++i) {
        WebPMuxFrameInfo frame{};
        frame.bitstream = {frames[i].data(), frames[i].size()};
        frame.x_offset = i == 0 ? 6 : 0;
        frame.y_offset = i == 0 ? 2 : 0;
        frame.duration = 100;
        frame.id = WEBP_CHUNK_ANMF;
        EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    }
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, 32, 24), WEBP_MUX_OK);
    WebPData out;
    WebPDataInit(&out);
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    std::vector<uint8_t> bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return bytes;
}

std::vector<uint8_t> Heic() {
    HeifSpec spec;
    spec.alpha = true;
    return MakeHeif(spec);
}

std::vector<uint8_t> Avif() {
    HeifSpec spec;
    spec.avif = true;
    return MakeHeif(spec);
}

struct DamageCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

const DamageCase kCases[] = {{"gif_interlaced", InterlacedGif},
                             {"webp_lossy_alpha", LossyWebp},
                             {"webp_lossless", LosslessWebp},
                             {"webp_animated", AnimatedWebp},
                             {"heic_alpha", Heic},
                             {"avif", Avif}};

struct Converted {
    int code = 0;
    std::string reason;
    std::vector<std::string> warnings;
};

Converted ConvertBytes(const std::vector<uint8_t>& bytes, const std::string& target, bool salvage) {
    ByteSource source;
    source.Borrow(bytes, "damaged");
    ConversionRequest request;
    request.target = target.c_str();
    request.kind = TargetKind::Bmp;
    request.read.salvage = salvage;
    ConversionReport report;
    const int code = ConvertSource(source, request, &report);
    return {code, report.status.Message(), report.warnings};
}

class SeamFormatsDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Cut at many lengths: refused with a reason, or with salvage kept with a warning. The whole file
// must still convert, so every refusal is the cut's doing.
TEST_P(SeamFormatsDamageTest, CutFilesAreRefusedWithAReason) {
    ScratchDir scratch;
    const std::vector<uint8_t> whole = GetParam().make();
    ASSERT_GT(whole.size(), 100u);
    const std::string target = scratch.File("out.bmp");
    ASSERT_EQ(ConvertBytes(whole, target, false).code, 1);
    int refused = 0;
    int tried = 0;
    // The last few bytes may be a trailer or padding the picture does not need.
    for (size_t length = 0; length + 8 < whole.size(); length += 1 + length / 24, ++tried) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const Converted strict = ConvertBytes(cut, target, false);
        EXPECT_EQ(strict.code, -3);
        EXPECT_FALSE(strict.reason.empty());
        refused += strict.code == -3;
        const Converted lenient = ConvertBytes(cut, target, true);
        EXPECT_TRUE(lenient.code == 1 || lenient.code == -3) << lenient.code;
        if (lenient.code == 1) {
            EXPECT_FALSE(lenient.warnings.empty()) << "a cut file kept without a warning";
        } else {
            EXPECT_FALSE(lenient.reason.empty());
        }
    }
    EXPECT_EQ(refused, tried);
    std::filesystem::remove(target);
    EXPECT_TRUE(scratch.Entries().empty()) << "no pixel store or temporary left";
}

// Bytes overwritten across the whole file (inverted, zeroed, random): converted or refused with a
// reason, nothing else.
TEST_P(SeamFormatsDamageTest, DamagedFilesConvertOrSayWhy) {
    ScratchDir scratch;
    const std::vector<uint8_t> whole = GetParam().make();
    const std::string target = scratch.File("out.bmp");
    std::mt19937 random(20261216);
    const size_t step = std::max<size_t>(1, whole.size() / 160);
    int converted = 0;
    int refused = 0;
    for (size_t at = 0; at < whole.size(); at += step) {
        for (const char* how : {"inverted", "zeroed", "random"}) {
            SCOPED_TRACE(std::string(how) + " at " + std::to_string(at));
            std::vector<uint8_t> damaged = whole;
            const size_t end = std::min(whole.size(), at + (how[0] == 'i' ? 1 : 8));
            for (size_t i = at; i < end; ++i) {
                damaged[i] = how[0] == 'i'   ? static_cast<uint8_t>(~damaged[i])
                             : how[0] == 'z' ? 0
                                             : static_cast<uint8_t>(random());
            }
            const Converted outcome = ConvertBytes(damaged, target, false);
            ASSERT_TRUE(outcome.code == 1 || outcome.code == -3) << outcome.code << " " << outcome.reason;
            if (outcome.code == -3) {
                EXPECT_FALSE(outcome.reason.empty());
            }
            (outcome.code == 1 ? converted : refused) += 1;
        }
    }
    // Both happen: damage in the coded pixels often still decodes, in the structure it does not.
    EXPECT_GT(refused, 0);
    EXPECT_GT(converted, 0);
    std::filesystem::remove(target);
    EXPECT_TRUE(scratch.Entries().empty()) << "no pixel store or temporary left";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeamFormatsDamageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
