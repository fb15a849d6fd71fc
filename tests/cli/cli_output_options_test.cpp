// The writer settings only the command line offers, read back by libpng, libtiff and the JPEG
// markers themselves: each changes the file as asked and none changes the picture.
#include <png.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

// The compression tag and the RGBA pixels libtiff decodes.
std::pair<uint16_t, std::vector<uint32_t>> TiffContent(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // A file that does not open yields tag 0 and no pixels. No case expects tag 0, so the caller's
    // checks fail instead of reading through a null handle.
    if (tiff == nullptr) return {};
    uint16_t compression = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    // The call returns 1 on success; any other result empties the vector, so a failed decode shows
    // up as a wrong pixel count and not as a picture of zeros.
    if (TIFFReadRGBAImage(tiff, width, height, pixels.data(), 0) != 1) pixels.clear();
    TIFFClose(tiff);
    return {compression, pixels};
}

// A JPEG is progressive when its frame header is SOF2 (FF C2) rather than SOF0 or SOF1.
bool HasMarker(const std::vector<uint8_t>& bytes, uint8_t marker) {
    // Writing the bound as i + 1 < size keeps the look-ahead inside the buffer and also holds for
    // an empty one, where size - 1 would wrap around. Compressed scan data cannot imitate a frame
    // header, because JPEG follows a data byte of FF with 00.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) return true;
    }
    return false;
}

TEST(CliOutputOptions, PngInterlaceAndLevel) {
    ScratchDir scratch;
    const std::string source = MakeBmp(scratch, "in.bmp", 97, 61, 4);
    struct Case {
        std::vector<std::string> options;
        uint8_t interlace;  // the IHDR's interlace method byte
    };
    // The first row passes no option and so pins the default, Adam7. The others cover both
    // spellings of an option's value (separate and after =), upper case, and a level given without
    // touching the interlacing.
    const Case cases[] = {{{}, 1},
                          {{"--png-interlace", "adam7"}, 1},
                          {{"--png-interlace=none"}, 0},
                          {{"--png-level", "0"}, 1},
                          {{"--png-level", "9", "--png-interlace", "NONE"}, 0}};
    std::vector<uint8_t> firstPixels;
    std::vector<size_t> sizes;
    for (const Case& c : cases) {
        const std::string target = scratch.File("out.png");
        std::vector<std::string> arguments = {source, "-o", target};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunProgram(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::vector<uint8_t> bytes = ReadBytes(target);
        // Stops the test before a truncated file is indexed at offset 28.
        ASSERT_GT(bytes.size(), 29u);
        // Signature 8, chunk length 4, "IHDR" 4, width 4, height 4, depth, colour, compression,
        // filter, then the interlace method at offset 28.
        EXPECT_EQ(bytes[28], c.interlace) << c.options.size();
        sizes.push_back(bytes.size());
        const std::vector<uint8_t> pixels = PngPixels(target);
        // Three bytes per pixel, 97 * 61 * 3 = 17751. This also guarantees a non-empty vector, so
        // the reference below is set once, by the first case.
        ASSERT_EQ(pixels.size(), 97u * 61u * 3u);
        if (firstPixels.empty()) firstPixels = pixels;
        EXPECT_EQ(pixels, firstPixels) << "the settings change the file, never the picture";
    }
    // The indices follow the order of the cases: 3 is level 0 and 0 is the default. Both are
    // Adam7, so only the level separates their sizes; a row inserted before them would change what
    // is compared.
    EXPECT_GT(sizes[3], sizes[0]) << "level 0 stores, so it is larger than the default";
}

TEST(CliOutputOptions, TiffCompression) {
    ScratchDir scratch;
    const std::string source = MakeBmp(scratch, "in.bmp", 64, 40, 2);
    // The capital in "Deflate" checks that the method is matched without regard to case. Its
    // expected tag is the Adobe one, not libtiff's older COMPRESSION_DEFLATE.
    const std::pair<const char*, uint16_t> cases[] = {
        {"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW}, {"Deflate", COMPRESSION_ADOBE_DEFLATE}};
    std::vector<uint32_t> firstPixels;
    for (const auto& [method, tag] : cases) {
        const std::string target = scratch.File(std::string(method) + ".tif");
        const Outcome outcome = RunProgram({source, "--to", "tif", "--tiff-compress", method, "-o", target});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto [compression, pixels] = TiffContent(target);
        EXPECT_EQ(compression, tag) << method;
        // One uint32_t per pixel, 2560 in all; a failed open or decode gives 0 and ends the test
        // here.
        ASSERT_EQ(pixels.size(), 64u * 40u) << method;
        if (firstPixels.empty()) firstPixels = pixels;
        EXPECT_EQ(pixels, firstPixels) << method;
    }
    // Without -o the target lands beside the source with the new extension appended, in.bmp.tif,
    // which is the path read back below. Only the status and the tag are checked for this run.
    const Outcome grey = RunProgram({source, "--to", "tif", "--eight-bit", "--tiff-compress", "lzw"});
    EXPECT_EQ(grey.status, 0) << grey.err;
    EXPECT_EQ(TiffContent(source + ".tif").first, COMPRESSION_LZW);
}

TEST(CliOutputOptions, ProgressiveJpeg) {
    ScratchDir scratch;
    const std::string source = MakeBmp(scratch, "in.bmp", 40, 30, 1);
    ASSERT_EQ(RunProgram({source, "-o", scratch.File("plain.jpg")}).status, 0);
    ASSERT_EQ(RunProgram({source, "-o", scratch.File("progressive.jpg"), "--progressive"}).status, 0);
    const std::vector<uint8_t> plain = ReadBytes(scratch.File("plain.jpg"));
    const std::vector<uint8_t> progressive = ReadBytes(scratch.File("progressive.jpg"));
    EXPECT_FALSE(HasMarker(plain, 0xC2));
    EXPECT_TRUE(HasMarker(progressive, 0xC2));
    // The absence of SOF0 and SOF1 is checked too, so finding FF C2 somewhere is not enough on its
    // own.
    EXPECT_FALSE(HasMarker(progressive, 0xC0) || HasMarker(progressive, 0xC1));
}

}  // namespace
}  // namespace velmora::test
