/*
 * Writes images through TiffCodec into a scratch folder and reads the files back with libtiff,
 * comparing tags and raw scanlines with expected bytes. A test fills a RasterImage, calls
 * BeginWrite and, once that has returned 1, Write. Further tests cover conversion from other pixel
 * formats, refused arguments, abandoned and failing writes, progress reports and silenced libtiff
 * messages. The rule behind the abandoned and failing cases is that the target path keeps its old
 * contents unless a write completes.
 */
#include <sys/resource.h>
#include <tiffio.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs/tiff/tiff_codec.h"
#include "tests/codecs/tiff/tiff_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> ImageBytes(const RasterImage& image) {
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + image.PixelBytes());
}

// Fills by reference because gtest's ASSERT_ macros need a function that returns void. The size
// check holds only when rows carry no padding: 5 x 3 pixels at 24 bits must take exactly 45 bytes.
void FillImage(RasterImage& image, int width, int height, const std::vector<uint8_t>& rgb) {
    ASSERT_EQ(image.Create(width, height, 24, 0), 1);
    ASSERT_EQ(rgb.size(), image.PixelBytes());
    std::memcpy(image.Pixels(), rgb.data(), rgb.size());
}

// What libtiff reads back from a written file: the tags a reader relies on and the raw samples.
struct WrittenTiff {
    bool opened = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t bitsPerSample = 0;
    uint16_t photometric = 0;
    uint16_t compression = 0;
    uint16_t orientation = 0;
    uint16_t planar = 0;
    bool hasFillOrder = false;
    bool hasColorMap = false;
    std::vector<uint16_t> red, green, blue;
    uint16_t directories = 0;
    std::vector<uint8_t> samples;  // every scanline, top first
};

// Reads the first directory of the file. If libtiff cannot open it, nothing is asserted here: the
// caller sees opened == false and empty samples.
WrittenTiff Inspect(const std::string& path) {
    WrittenTiff out;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return out;
    out.opened = true;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &out.bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &out.photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &out.compression);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &out.orientation);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &out.planar);
    uint16_t fillOrder = 0;
    // For this tag TIFFGetField returns 1 only when the file itself carries it, not when libtiff
    // falls back on its default.
    out.hasFillOrder = TIFFGetField(tiff, TIFFTAG_FILLORDER, &fillOrder) == 1;
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    // The arrays belong to libtiff and go away with TIFFClose, so they are copied. A colour map
    // has 2^bitsPerSample entries, hence 256 for an 8-bit file.
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
        out.hasColorMap = true;
        out.red.assign(red, red + 256);
        out.green.assign(green, green + 256);
        out.blue.assign(blue, blue + 256);
    }
    const tmsize_t scanline = TIFFScanlineSize(tiff);
    std::vector<uint8_t> row(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < out.height; ++y) {
        // A row that fails to decode ends the loop and leaves samples short, so the caller's
        // comparison fails.
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) break;
        out.samples.insert(out.samples.end(), row.begin(), row.end());
    }
    out.directories = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return out;
}

// Runs a complete write with a codec of its own, which is destroyed before the caller reads the
// file. A refusal by BeginWrite and a failure in Write both give 0.
int WriteImage(const std::string& path, const RasterImage& image, int depth) {
    TiffCodec codec;
    if (codec.BeginWrite(path.c_str(), &image, depth, nullptr) != 1) return 0;
    return codec.Write();
}

TEST(TiffWrite, TwentyFourBitFileIsUncompressedLittleEndianRgbTopDown) {
    ScratchDir scratch;
    RasterImage image;
    FillImage(image, 5, 3, RgbPattern(5, 3));
    const std::string path = scratch.File("out.tif");
    ASSERT_EQ(WriteImage(path, image, 24), 1);

    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{'I', 'I', 42, 0}));
    const WrittenTiff tiff = Inspect(path);
    ASSERT_TRUE(tiff.opened);
    EXPECT_EQ(tiff.width, 5u);
    EXPECT_EQ(tiff.height, 3u);
    EXPECT_EQ(tiff.samplesPerPixel, 3);
    EXPECT_EQ(tiff.bitsPerSample, 8);
    EXPECT_EQ(tiff.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(tiff.compression, COMPRESSION_NONE);
    EXPECT_EQ(tiff.orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
    EXPECT_FALSE(tiff.hasFillOrder) << "sample bytes go out unchanged, so no FillOrder tag";
    EXPECT_FALSE(tiff.hasColorMap);
    EXPECT_EQ(tiff.directories, 1);
    EXPECT_EQ(tiff.samples, RgbPattern(5, 3));
    EXPECT_EQ(OracleRgb(path), RgbPattern(5, 3));
}

TEST(TiffWrite, EightBitFileIsGreyLevelsUnderAGreyRampColorMap) {
    ScratchDir scratch;
    RasterImage image;
    // Red, green, blue, white, black, and a mid colour.
    FillImage(image, 3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 10, 100, 200});
    const std::string path = scratch.File("grey.tif");
    ASSERT_EQ(WriteImage(path, image, 8), 1);

    const WrittenTiff tiff = Inspect(path);
    ASSERT_TRUE(tiff.opened);
    EXPECT_EQ(tiff.samplesPerPixel, 1);
    EXPECT_EQ(tiff.bitsPerSample, 8);
    EXPECT_EQ(tiff.photometric, PHOTOMETRIC_PALETTE);
    EXPECT_EQ(tiff.compression, COMPRESSION_NONE);
    EXPECT_EQ(tiff.orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
    ASSERT_TRUE(tiff.hasColorMap);
    // Each checked entry i holds i * 256, so sample 128 maps to 32768, whose high byte is 128
    // again: a sample is its own grey level although the file is tagged as a palette image.
    for (const auto* channel : {&tiff.red, &tiff.green, &tiff.blue}) {
        EXPECT_EQ((*channel)[0], 0);
        EXPECT_EQ((*channel)[1], 256);
        EXPECT_EQ((*channel)[128], 32768);
        EXPECT_EQ((*channel)[255], 65280) << "the ramp stops at 255 * 256, not 65535";
    }
    // (306 R + 601 G + 117 B) >> 10
    EXPECT_EQ(tiff.samples, (std::vector<uint8_t>{76, 149, 29, 255, 0, 84}));
}

// The writer converts whatever it is given and leaves the given image exactly as it was.
struct SourceCase {
    const char* name;
    int depth;
    // 0 on an 8-bit image means its bytes are grey levels rather than palette indices.
    int paletteCount;
    std::vector<uint8_t> pixels;  // 2 x 1
    std::vector<ColorEntry> palette;
    int targetDepth;
    std::vector<uint8_t> expectedSamples;
};

// Grey values are truncated, not rounded: red 200 gives 306 * 200 >> 10 = 59 (from 59.8) and blue
// 200 gives 117 * 200 >> 10 = 22 (from 22.9). The 32-bit pixels store alpha first, and the 9 there
// never reaches the file.
const SourceCase kSourceCases[] = {
    {"PaletteToGrey", 8, 2, {0, 1}, {{200, 0, 0, 0, 0}, {0, 0, 200, 0, 0}}, 8, {59, 22}},
    {"PaletteToRgb", 8, 2, {1, 0}, {{200, 0, 0, 0, 0}, {0, 0, 200, 0, 0}}, 24, {0, 0, 200, 200, 0, 0}},
    {"GreyToGrey", 8, 0, {7, 250}, {}, 8, {7, 250}},
    {"GreyToRgb", 8, 0, {7, 250}, {}, 24, {7, 7, 7, 250, 250, 250}},
    {"ArgbToRgb", 32, 0, {9, 1, 2, 3, 9, 4, 5, 6}, {}, 24, {1, 2, 3, 4, 5, 6}},
    {"ArgbToGrey", 32, 0, {9, 255, 255, 255, 9, 0, 0, 0}, {}, 8, {255, 0}},
};

class TiffWriteSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TiffWriteSourceTest, ConvertsWithoutChangingTheGivenImage) {
    const SourceCase& c = GetParam();
    ScratchDir scratch;
    RasterImage image;
    ASSERT_EQ(image.Create(2, 1, c.depth, c.paletteCount), 1);
    // A case must list exactly two pixels: 2 bytes at depth 8, 8 bytes at depth 32.
    std::memcpy(image.Pixels(), c.pixels.data(), c.pixels.size());
    for (size_t i = 0; i < c.palette.size(); ++i) image.PaletteEntries()[i] = c.palette[i];
    const std::string path = scratch.File("out.tif");
    ASSERT_EQ(WriteImage(path, image, c.targetDepth), 1);
    EXPECT_EQ(Inspect(path).samples, c.expectedSamples);
    EXPECT_EQ(ImageBytes(image), c.pixels);
    EXPECT_EQ(image.Depth(), c.depth);
    EXPECT_EQ(image.PaletteCount(), c.paletteCount);
    for (size_t i = 0; i < c.palette.size(); ++i) EXPECT_EQ(image.PaletteEntries()[i].red, c.palette[i].red);
    EXPECT_EQ(scratch.PixelStores().size(), 1u) << "the conversion's own store is gone";
}

INSTANTIATE_TEST_SUITE_P(Sources, TiffWriteSourceTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffWrite, LargeImageWritesEveryRowInOrder) {
    // More rows than one default strip holds, so the file has many strips.
    ScratchDir scratch;
    RasterImage image;
    // A row takes 301 * 3 = 903 bytes, not a multiple of 4, so padding added to align rows would
    // show up in the comparison.
    FillImage(image, 301, 257, RgbPattern(301, 257));
    const std::string path = scratch.File("big.tif");
    ASSERT_EQ(WriteImage(path, image, 24), 1);
    EXPECT_EQ(Inspect(path).samples, RgbPattern(301, 257));
}

TEST(TiffWrite, BeginWriteRefusesAndCreatesNothing) {
    ScratchDir scratch;
    RasterImage image;
    FillImage(image, 2, 2, RgbPattern(2, 2));
    RasterImage empty;
    // The same codec takes all the refused calls, so a refusal must also leave no half-started
    // write for Write to pick up.
    TiffCodec codec;
    const std::string target = scratch.File("out.tif");
    // 32 is refused as a target depth even though a 32-bit image is accepted as a source.
    for (const int depth : {0, 1, 16, 32, 25}) {
        EXPECT_EQ(codec.BeginWrite(target.c_str(), &image, depth, nullptr), 0) << depth;
    }
    EXPECT_EQ(codec.BeginWrite(target.c_str(), nullptr, 24, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(target.c_str(), &empty, 24, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(scratch.File("no/such/folder/out.tif").c_str(), &image, 24, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite("", &image, 24, nullptr), 0);
    EXPECT_EQ(codec.BeginWrite(nullptr, &image, 24, nullptr), 0);
    EXPECT_EQ(codec.Write(), 0) << "Write after a refusal fails at once";
    // Nothing in the folder: the image's store lives on without a name.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{});
    EXPECT_EQ(scratch.PixelStores().size(), 1u);
}

TEST(TiffWrite, AnUnfinishedWriteLeavesTheTargetAsItWas) {
    ScratchDir scratch;
    RasterImage image;
    FillImage(image, 2, 2, RgbPattern(2, 2));
    // A separate folder lets the entry count speak for the target alone: 1 means the old file and
    // nothing beside it.
    const std::filesystem::path folder = scratch.Path() / "out";
    std::filesystem::create_directory(folder);
    const std::string target = (folder / "kept.tif").string();
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(target, old);
    {
        TiffCodec codec;
        ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 24, nullptr), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
            << "the new file has no name until it is complete";
        codec.Reset();
    }
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    // A write that is never finished by Write is abandoned by the destructor as well.
    {
        TiffCodec codec;
        ASSERT_EQ(codec.BeginWrite(target.c_str(), &image, 8, nullptr), 1);
    }
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A file size limit makes the disk refuse the bytes part-way through, as a full disk would.
TEST(TiffWrite, FailingWriteLeavesThePreviousTargetByteIdentical) {
    ScratchDir scratch;
    RasterImage image;
    FillImage(image, 200, 100, RgbPattern(200, 100));
    const std::filesystem::path folder = scratch.Path() / "out";
    std::filesystem::create_directory(folder);
    const std::string target = (folder / "kept.tif").string();
    const std::vector<uint8_t> old(1000, 0x5A);
    WriteBytes(target, old);

    // By default SIGXFSZ ends the process; with the signal ignored, a write past the limit fails
    // with EFBIG, an ordinary write error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // The samples need 200 * 100 * 3 = 60000 bytes, far more than these 16384. Only the soft limit
    // is lowered, so it can be raised again without privileges.
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    TiffCodec codec;
    // The results are kept and checked only after the limit is restored: an ASSERT_ returning in
    // between would leave it in force for later tests. The value -1 tells a Write that never ran
    // from one that failed with 0.
    const int began = codec.BeginWrite(target.c_str(), &image, 24, nullptr);
    const int written = began == 1 ? codec.Write() : -1;
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(began, 1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadBytes(target), old);
    // The codec is still alive here, so its destructor has no part in this result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(ImageBytes(image), RgbPattern(200, 100));
}

// The progress callback takes no context argument, so its calls are collected in a global that a
// test must clear first.
std::vector<std::vector<int>> gProgress;
void RecordProgress(int direction, int percent, int row, int reserved) {
    gProgress.push_back({direction, percent, row, reserved});
}

TEST(TiffWrite, ReportsEveryRowThenTheLastOnceMore) {
    ScratchDir scratch;
    RasterImage image;
    FillImage(image, 3, 2, RgbPattern(3, 2));
    gProgress.clear();
    TiffCodec codec;
    ASSERT_EQ(codec.BeginWrite(scratch.File("out.tif").c_str(), &image, 8, RecordProgress), 1);
    ASSERT_EQ(codec.Write(), 1);
    // Rows count from 0 and the percentage includes the row just reported: of 2 rows, row 0 gives
    // 1 * 100 / 2 = 50 and row 1 gives 100. The third entry repeats the last row's report.
    EXPECT_EQ(gProgress, (std::vector<std::vector<int>>{{0, 50, 0, 0}, {0, 100, 1, 0}, {0, 100, 1, 0}}));
}

TEST(TiffWrite, SilencingHandlersIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    // libtiff's handlers are process-wide, so the eight calls compete for the same state, and the
    // silence they install is not limited to the calling thread.
    for (int i = 0; i < 8; ++i) threads.emplace_back(SilenceTiffHandlers);
    for (auto& thread : threads) thread.join();
    // libtiff now says nothing about a file it cannot open.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TIFFOpen("/nonexistent/velmora.tif", "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velmora::test
