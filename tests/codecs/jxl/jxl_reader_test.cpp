/*
 * Reads JPEG XL files with JxlReader and compares pixels, metadata, warnings and failure codes
 * with what went in. Most files are made in memory: a FixtureSpec goes to MakeJxl, which encodes
 * the samples that FrameSamples computes, and FrameSamples later supplies the expected pixels too.
 * The encoding is lossless, so the comparisons are byte for byte. Two tests also use cjxl where
 * the shell finds it, and one packs a header bit by bit to claim a size far beyond its data.
 */
#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/jxl/jxl_reader.h"
#include "image/exif_orientation.h"
#include "tests/codecs/reader_test_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// What a fixture made by libjxl's encoder holds.
struct FixtureSpec {
    // Width and height differ so that swapped axes cannot go unnoticed.
    int width = 24;
    int height = 16;
    bool alpha = false;
    bool grey = false;  // one colour channel
    // More than one makes the file an animation, with a frame header for each frame.
    int frames = 1;
    bool displayP3 = false;
    // Goes into the codestream's header and is independent of the tag inside `exif`, so a test can
    // make the two disagree.
    int orientation = 1;
    std::vector<uint8_t> exif;  // TIFF layout; empty: no Exif box
    // Has an effect only when `exif` is not empty, as no box is written otherwise.
    bool compressBoxes = false;
};

// R,G,B(,A) samples of frame `frame`: distinct per pixel and per frame.
std::vector<uint8_t> FrameSamples(const FixtureSpec& spec, int frame) {
    const int colours = spec.grey ? 1 : 3;
    const int channels = colours + (spec.alpha ? 1 : 0);
    std::vector<uint8_t> samples(static_cast<size_t>(spec.width * spec.height * channels));
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            // Rows are packed without padding. In a 24 pixel wide R,G,B frame, pixel x = 1, y = 2
            // starts at (2 * 24 + 1) * 3 = 147.
            uint8_t* p = &samples[static_cast<size_t>((y * spec.width + x) * channels)];
            if (spec.grey) {
                // The cast keeps the low eight bits: x = 23, y = 15 in frame 0 gives 275, stored
                // as 19.
                p[0] = static_cast<uint8_t>(x * 10 + y * 3 + frame * 100);
                if (spec.alpha) p[1] = static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
                continue;
            }
            // Red alone carries the frame number. Frames 0 and 1 differ by 100 in every pixel even
            // after wrapping, so reading the wrong frame shows up.
            p[0] = static_cast<uint8_t>(x * 10 + frame * 100);
            p[1] = static_cast<uint8_t>(y * 15);
            p[2] = static_cast<uint8_t>(200 - x - y);
            // Pixel (0, 0) gets alpha 0 over blue 200, so clearing the colour of fully transparent
            // pixels would break the exact comparison.
            if (spec.alpha) p[3] = static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
        }
    }
    return samples;
}

// A lossless JPEG XL made by libjxl's encoder, as another program would write it.
std::vector<uint8_t> MakeJxl(const FixtureSpec& spec) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    const bool boxes = !spec.exif.empty();
    // Boxes live in the container format, so this has to be switched on before JxlEncoderAddBox is
    // called.
    if (boxes) JxlEncoderUseBoxes(encoder);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(spec.width);
    info.ysize = static_cast<uint32_t>(spec.height);
    info.bits_per_sample = 8;
    info.num_color_channels = spec.grey ? 1 : 3;
    // Lossless coding needs the samples kept in their own colour space. Otherwise libjxl converts
    // them to XYB and the exact bytes are lost.
    info.uses_original_profile = JXL_TRUE;
    info.orientation = static_cast<JxlOrientation>(spec.orientation);
    if (spec.alpha) {
        // Alpha counts as an extra channel, so both fields are set; the frames added below then
        // carry one more sample a pixel than the colour channels.
        info.alpha_bits = 8;
        info.num_extra_channels = 1;
    }
    if (spec.frames > 1) {
        info.have_animation = JXL_TRUE;
        // Ten ticks a second, so the duration of 1 given to each frame below lasts a tenth of a
        // second.
        info.animation.tps_numerator = 10;
        info.animation.tps_denominator = 1;
    }
    // The basic info has to be set before the colour encoding and the frames, which are checked
    // against it.
    EXPECT_EQ(JxlEncoderSetBasicInfo(encoder, &info), JXL_ENC_SUCCESS);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, spec.grey ? JXL_TRUE : JXL_FALSE);
    // Only the primaries change; the sRGB curve and white point stay.
    if (spec.displayP3) colour.primaries = JXL_PRIMARIES_P3;
    EXPECT_EQ(JxlEncoderSetColorEncoding(encoder, &colour), JXL_ENC_SUCCESS);
    if (boxes) {
        // An Exif box begins with a four-byte offset to the TIFF header. Zero says that the header
        // follows at once.
        std::vector<uint8_t> box(4, 0);
        box.insert(box.end(), spec.exif.begin(), spec.exif.end());
        EXPECT_EQ(JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(),
                                   spec.compressBoxes ? JXL_TRUE : JXL_FALSE),
                  JXL_ENC_SUCCESS);
        JxlEncoderCloseBoxes(encoder);
    }
    // The settings belong to the encoder and are freed with it, so nothing releases them
    // separately.
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    JxlEncoderSetFrameLossless(frame, JXL_TRUE);
    // The fastest effort. With lossless coding it affects size and time, not the decoded pixels.
    JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, 1);
    const uint32_t channels = (spec.grey ? 1u : 3u) + (spec.alpha ? 1u : 0u);
    const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (int f = 0; f < spec.frames; ++f) {
        if (spec.frames > 1) {
            JxlFrameHeader header;
            JxlEncoderInitFrameHeader(&header);
            header.duration = 1;
            // Applies to the frames added after it through the same settings, so it comes before
            // JxlEncoderAddImageFrame.
            JxlEncoderSetFrameHeader(frame, &header);
        }
        const std::vector<uint8_t> samples = FrameSamples(spec, f);
        EXPECT_EQ(JxlEncoderAddImageFrame(frame, &format, samples.data(), samples.size()), JXL_ENC_SUCCESS);
    }
    // Tells the encoder that the last frame has been added. It must come before the output loop,
    // or that frame is not finished properly.
    JxlEncoderCloseInput(encoder);
    std::vector<uint8_t> out(1 << 16);
    uint8_t* next = out.data();
    size_t room = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder, &next, &room)) == JXL_ENC_NEED_MORE_OUTPUT) {
        // Resizing may move the buffer, so the position is kept as a count and `next` is rebuilt
        // from it. A full 65536 byte buffer grows to 131072 and leaves 65536 free.
        const size_t used = static_cast<size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        room = out.size() - used;
    }
    EXPECT_EQ(status, JXL_ENC_SUCCESS);
    // Cuts off the unused tail; the truncation test relies on the size being the file's real
    // length.
    out.resize(static_cast<size_t>(next - out.data()));
    JxlEncoderDestroy(encoder);
    return out;
}

// The store's pixels as R,G,B(,A), to compare with what was encoded.
std::vector<uint8_t> Stored(const RasterImage& image) {
    std::vector<uint8_t> rgba = ImageRgba(image);
    if (image.Depth() == 32) return rgba;
    std::vector<uint8_t> rgb;
    // Drops the fourth byte of each pixel, so the result has the same layout as FrameSamples
    // without alpha.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

// An EXIF block in little-endian TIFF layout with one entry, Orientation = `orientation`.
std::vector<uint8_t> ExifWithOrientation(uint8_t orientation) {
    // The block is 26 bytes long and the orientation is byte 18, counted from 0.
    return {'I', 'I', 42, 0, 8, 0,           0, 0, 1, 0, 0x12, 0x01, 3,
            0,   1,   0,  0, 0, orientation, 0, 0, 0, 0, 0,    0,    0};
}

TEST(JxlReader, ProbeTakesCodestreamAndContainerOnly) {
    const std::vector<uint8_t> codestream = {0xFF, 0x0A, 0xFA};
    const std::vector<uint8_t> container = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    // The first 8 of the signature's 12 bytes: a matching start is not enough.
    const std::vector<uint8_t> shortContainer(container.begin(), container.begin() + 8);
    EXPECT_TRUE(ProbeJxl(codestream));
    EXPECT_TRUE(ProbeJxl(container));
    EXPECT_FALSE(ProbeJxl(jpeg));
    EXPECT_FALSE(ProbeJxl(shortContainer));
    // A lone 0xFF also begins a JPEG, and the probe must not look past the end for the second
    // byte.
    EXPECT_FALSE(ProbeJxl(std::vector<uint8_t>{0xFF}));
}

struct PixelCase {
    const char* name;
    bool alpha;
    int frames;
};
using test::PrintTo;

class JxlReaderPixels : public ::testing::TestWithParam<PixelCase> {};

// Colour, alpha in A,R,G,B order, and an animation's first frame, exactly as encoded.
TEST_P(JxlReaderPixels, DecodesLosslessFixtureExactly) {
    ScratchDir scratch;
    FixtureSpec spec;
    spec.alpha = GetParam().alpha;
    spec.frames = GetParam().frames;
    JxlReader reader;
    RasterImage image;
    const ReadOutcome got = ReadFromMemory(reader, MakeJxl(spec), image);
    ASSERT_EQ(got.read, 1) << got.failure.Message();
    EXPECT_EQ(image.Width(), spec.width);
    EXPECT_EQ(image.Height(), spec.height);
    EXPECT_EQ(image.Depth(), spec.alpha ? 32 : 24);
    EXPECT_EQ(Stored(image), FrameSamples(spec, 0));
    // An animation gives exactly one warning, since only its first frame is kept; a single picture
    // gives none.
    EXPECT_EQ(got.header.warnings.size(), spec.frames > 1 ? 1u : 0u);
    EXPECT_TRUE(got.header.metadata.icc.empty()) << "plain sRGB needs no profile";
}

INSTANTIATE_TEST_SUITE_P(Cases, JxlReaderPixels,
                         ::testing::Values(PixelCase{"colour", false, 1}, PixelCase{"alpha", true, 1},
                                           PixelCase{"animation", false, 3},
                                           PixelCase{"animation_alpha", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Grey is read as grey, one level a pixel as from every grey source; grey with alpha as A,R,G,B.
// The files come from libjxl's encoder and, where installed, from cjxl.
TEST(JxlReader, GreyIsReadAsGrey) {
    ScratchDir scratch;
    FixtureSpec spec;
    spec.grey = true;
    const std::vector<uint8_t> levels = FrameSamples(spec, 0);
    std::vector<std::vector<uint8_t>> files = {MakeJxl(spec)};
    // The shell returns 0 when it finds cjxl. Without it the loop below still runs on the file
    // from MakeJxl.
    if (std::system("command -v cjxl >/dev/null 2>&1") == 0) {
        // A binary PGM: this text header, then one byte a pixel, here 24 * 16 = 384 bytes.
        std::string pgm = "P5\n" + std::to_string(spec.width) + " " + std::to_string(spec.height) + "\n255\n";
        std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
        bytes.insert(bytes.end(), levels.begin(), levels.end());
        WriteBytes(scratch.File("grey.pgm"), bytes);
        // Distance 0 is lossless, which the exact comparison of levels needs.
        const std::string command = "cjxl " + scratch.File("grey.pgm") + " " + scratch.File("grey.jxl") +
                                    " -d 0 -e 1 --quiet >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        files.push_back(ReadBytes(scratch.File("grey.jxl")));
    }
    for (const std::vector<uint8_t>& file : files) {
        JxlReader reader;
        RasterImage image;
        const ReadOutcome got = ReadFromMemory(reader, file, image);
        ASSERT_EQ(got.read, 1) << got.failure.Message();
        EXPECT_EQ(got.header.colour, ColourKind::Grey);
        EXPECT_EQ(got.header.channels, 1);
        ASSERT_EQ(image.Depth(), 8);
        // With no palette, the stored bytes are the grey levels themselves and can be compared
        // directly.
        EXPECT_EQ(image.PaletteCount(), 0);
        std::vector<uint8_t> stored;
        // Takes only Width() bytes from each row, so anything a row holds beyond its pixels stays
        // out of the comparison.
        for (int y = 0; y < image.Height(); ++y)
            stored.insert(stored.end(), image.Row(y), image.Row(y) + image.Width());
        EXPECT_EQ(stored, levels);
        EXPECT_TRUE(got.header.metadata.icc.empty()) << "grey on sRGB's curve needs no profile";
    }

    spec.alpha = true;
    const std::vector<uint8_t> greyAlpha = FrameSamples(spec, 0);
    JxlReader reader;
    RasterImage image;
    const ReadOutcome got = ReadFromMemory(reader, MakeJxl(spec), image);
    ASSERT_EQ(got.read, 1) << got.failure.Message();
    ASSERT_EQ(image.Depth(), 32);
    std::vector<uint8_t> widened;
    // Each grey and alpha pair becomes four bytes with the level repeated: pixel x = 1, y = 0 goes
    // from 10, 37 to 10, 10, 10, 37.
    for (size_t i = 0; i < greyAlpha.size(); i += 2)
        widened.insert(widened.end(), {greyAlpha[i], greyAlpha[i], greyAlpha[i], greyAlpha[i + 1]});
    EXPECT_EQ(ImageRgba(image), widened);
}

class JxlReaderMetadata : public ::testing::TestWithParam<bool> {};

// The profile of a wide-gamut picture, the Exif box plain or Brotli-compressed, and the
// codestream's orientation, which the block's tag is made to agree with.
TEST_P(JxlReaderMetadata, CollectsProfileExifAndOrientation) {
    ScratchDir scratch;
    FixtureSpec spec;
    spec.displayP3 = true;
    spec.orientation = 6;
    // The tag says 3 while the codestream says 6, so the checks below show which one wins.
    spec.exif = ExifWithOrientation(3);
    spec.compressBoxes = GetParam();
    JxlReader reader;
    RasterImage image;
    const ReadOutcome got = ReadFromMemory(reader, MakeJxl(spec), image);
    ASSERT_EQ(got.read, 1) << got.failure.Message();
    const ImageMetadata& metadata = got.header.metadata;
    // An ICC profile starts with a 128 byte header, so a usable one must be longer. Bytes 16 to 19
    // of that header name the colour space.
    ASSERT_GT(metadata.icc.size(), 128u);
    EXPECT_EQ(std::string(metadata.icc.begin() + 16, metadata.icc.begin() + 20), "RGB ");
    EXPECT_EQ(metadata.orientation, 6);
    // The size stays the same because the tag's value is changed in place, from 3 to 6.
    ASSERT_EQ(metadata.exif.size(), spec.exif.size());
    EXPECT_EQ(ReadExifOrientation(metadata.exif), 6);
    // Stored as coded, not turned.
    EXPECT_EQ(image.Width(), spec.width);
    // Turning by orientation 6 would have swapped the sides to 16 x 24 and reordered the samples.
    EXPECT_EQ(Stored(image), FrameSamples(spec, 0));
}

INSTANTIATE_TEST_SUITE_P(Boxes, JxlReaderMetadata, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "brob" : "plain"; });

// Every cut fails as cut (never as success or a crash); salvage keeps a picture only with a
// warning that says so.
TEST(JxlReader, CutFileFailsAsTruncated) {
    ScratchDir scratch;
    FixtureSpec spec;
    // Larger than libjxl's 256 pixel group, so the picture is coded in several groups and a cut
    // can fall among them.
    spec.width = 300;
    spec.height = 300;
    spec.exif = ExifWithOrientation(1);
    const std::vector<uint8_t> whole = MakeJxl(spec);
    // From the bare 12 byte container signature to a file that lacks only its last byte.
    for (const size_t keep : {size_t{12}, size_t{30}, size_t{60}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE("kept " + std::to_string(keep) + " of " + std::to_string(whole.size()));
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep));
        JxlReader reader;
        RasterImage image;
        const ReadOutcome got = ReadFromMemory(reader, cut, image);
        EXPECT_EQ(got.failure.Code(), StatusCode::Truncated) << got.failure.Message();
        // The message must name the number of bytes that were present, not the length the file
        // should have had.
        EXPECT_NE(got.failure.Message().find("JPEG XL file ends after " + std::to_string(keep)),
                  std::string::npos)
            << got.failure.Message();

        ReadOptions salvage;
        salvage.salvage = true;
        RasterImage kept;
        const ReadOutcome salvaged = ReadFromMemory(reader, cut, kept, salvage);
        // Either result is allowed, as it depends on how much the cut left. A kept picture must
        // carry the warning as its last one.
        if (salvaged.read == 1) {
            ASSERT_FALSE(salvaged.header.warnings.empty());
            EXPECT_NE(salvaged.header.warnings.back().find("ends after"), std::string::npos);
        } else {
            EXPECT_EQ(salvaged.failure.Code(), StatusCode::Truncated) << salvaged.failure.Message();
        }
    }
}

// Bits into bytes, least significant first, as a JPEG XL codestream packs them.
class BitPacker {
  public:
    // Appends the low `bits` bits of `value`. After 17 bits, Put(3, 2) sets bits 1 and 2 of the
    // third byte, adding 6 to it.
    void Put(uint64_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            // A zero byte is added at each byte boundary, so zero bits need no write and an
            // unfinished last byte is padded with zeros.
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (used_ % 8));
            ++used_;
        }
    }
    std::vector<uint8_t> bytes_;

  private:
    // Bits written so far over all bytes. Its value modulo 8 is the next free bit of the last
    // byte.
    int used_ = 0;
};

// A bare codestream header claiming 100000 x 100000 pixels in a dozen bytes is refused before any
// pixel store is made.
TEST(JxlReader, ClaimedSizeBoundedByTheFile) {
    ScratchDir scratch;
    BitPacker bits;
    bits.Put(0xFF, 8);
    bits.Put(0x0A, 8);
    bits.Put(0, 1);  // not a multiple-of-8 small size
    bits.Put(3, 2);  // height: 30 bits + 1
    // Sizes are stored less one, so 99999 stands for 100000.
    bits.Put(100000 - 1, 30);
    bits.Put(0, 3);  // no fixed ratio: the width follows
    bits.Put(3, 2);
    bits.Put(100000 - 1, 30);
    bits.Put(1, 1);  // default image metadata
    // Zero filler that brings the header to 101 bits, which take 13 bytes.
    bits.Put(0, 16);
    JxlReader reader;
    RasterImage image;
    const ReadOutcome got = ReadFromMemory(reader, bits.bytes_, image);
    // The refusal has to come when reading begins, before any row is asked for.
    EXPECT_EQ(got.begin, 0);
    EXPECT_EQ(got.failure.Code(), StatusCode::TooLarge) << got.failure.Message();
    EXPECT_TRUE(scratch.PixelStores().empty());
    // The product is 10,000,000,000, too large for 32 bits, hence the 64-bit factor.
    EXPECT_LT(JxlCodablePixels(bits.bytes_.size()), uint64_t{100000} * 100000);
    // One group's worth is always possible, however small the file.
    EXPECT_GE(JxlCodablePixels(1), uint64_t{8192} * 8192);
}

// A file from cjxl, the reference encoder's own tool: alpha from a PAM the test writes.
TEST(JxlReader, ReadsCjxlLosslessWithAlpha) {
    if (std::system("command -v cjxl >/dev/null 2>&1") != 0) GTEST_SKIP() << "cjxl (libjxl-tools) is absent";
    ScratchDir scratch;
    FixtureSpec spec;
    spec.alpha = true;
    const std::vector<uint8_t> samples = FrameSamples(spec, 0);
    {
        // The inner block closes the stream, so the whole file is on disk before cjxl opens it.
        std::ofstream pam(scratch.File("in.pam"), std::ios::binary);
        pam << "P7\nWIDTH " << spec.width << "\nHEIGHT " << spec.height
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        pam.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size()));
    }
    const std::string command =
        "cjxl -d 0 -e 1 '" + scratch.File("in.pam") + "' '" + scratch.File("out.jxl") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    JxlReader reader;
    RasterImage image;
    // Goes through a path, where the other tests hand the reader bytes in memory.
    const ReadOutcome got = ReadFromFile(reader, scratch.File("out.jxl"), image);
    ASSERT_EQ(got.read, 1) << got.failure.Message();
    EXPECT_EQ(Stored(image), samples);
}

}  // namespace
}  // namespace velmora::test
