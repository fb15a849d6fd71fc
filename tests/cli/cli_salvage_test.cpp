// velmora-convert --salvage over cut PNG, PCX and TIFF files, and --max-scans over a JPEG that
// repeats its last scan: what a user running the program sees.
#include <png.h>

#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "tests/codecs/pcx/pcx_fixture.h"

namespace velmora::test {
namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 90;

std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 2 + y), static_cast<uint8_t>(y * 3 ^ x),
                                   static_cast<uint8_t>((x * y) % 251)});
    }
    return rgb;
}

// R,G,B rows through libpng's simplified interface; empty when it fails.
std::vector<uint8_t> DecodePng(const std::string& path, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
    *height = static_cast<int>(image.height);
    return rgb;
}

std::string WritePng(const ScratchDir& scratch, bool interlaced) {
    // The simplified interface writes rows in order; an interlaced source comes from the program.
    const std::string plain = scratch.File("plain.png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    const std::vector<uint8_t> rgb = Pattern();
    EXPECT_NE(png_image_write_to_file(&image, plain.c_str(), 0, rgb.data(), 0, nullptr), 0);
    if (!interlaced) return plain;
    const std::string adam7 = scratch.File("adam7.png");
    EXPECT_EQ(RunProgram({plain, "-o", adam7, "--png-interlace", "adam7"}).status, 0);
    return adam7;
}

std::string WritePcx(const ScratchDir& scratch) {
    std::vector<uint8_t> file =
        PcxHeader({.xmax = kWidth - 1, .ymax = kHeight - 1, .planes = 3, .bytesPerLine = kWidth});
    const std::vector<uint8_t> rgb = Pattern();
    for (int y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> line;
        for (int plane = 0; plane < 3; ++plane) {
            for (int x = 0; x < kWidth; ++x)
                line.push_back(rgb[static_cast<size_t>((y * kWidth + x) * 3 + plane)]);
        }
        const std::vector<uint8_t> encoded = EncodePcxLine(line);
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    const std::string path = scratch.File("in.pcx");
    WriteBytes(path, file);
    return path;
}

struct CutCase {
    const char* name;
    std::string (*make)(const ScratchDir& scratch);
    bool rowsKeptExactly;  // false: interlaced, the kept passes filled in
};

// A source cut at a quarter, half and three quarters of its length fails without --salvage
// (status 4); with it, it converts (status 0), stderr says how far the rows got, and the rows it
// kept are the source's.
TEST(CliSalvage, CutSourcesConvertWithSalvageAndFailWithout) {
    const CutCase cases[] = {
        {"png", [](const ScratchDir& s) { return WritePng(s, false); }, true},
        {"adam7 png", [](const ScratchDir& s) { return WritePng(s, true); }, false},
        {"pcx", WritePcx, true},
    };
    for (const CutCase& c : cases) {
        for (const int quarter : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(quarter) + "/4");
            ScratchDir scratch;
            const std::vector<uint8_t> whole = ReadBytes(c.make(scratch));
            ASSERT_FALSE(whole.empty());
            const std::string cut = scratch.File("cut");
            WriteBytes(cut,
                       std::vector<uint8_t>(whole.begin(),
                                            whole.begin() + static_cast<long>(whole.size() * quarter / 4)));
            const std::string target = scratch.File("out.png");

            const Outcome strict = RunProgram({cut, "-o", target, "--png-interlace", "none"});
            EXPECT_EQ(strict.status, 4) << strict.err;
            EXPECT_NE(strict.err.find("ends after"), std::string::npos) << strict.err;

            const Outcome salvaged = RunProgram({cut, "-o", target, "--png-interlace", "none", "--salvage"});
            ASSERT_EQ(salvaged.status, 0) << salvaged.err;
            EXPECT_NE(
                salvaged.err.find(c.rowsKeptExactly ? "; kept the rows before it" : "interlacing passes"),
                std::string::npos)
                << salvaged.err;
            int height = 0;
            const std::vector<uint8_t> rgb = DecodePng(target, &height);
            ASSERT_EQ(height, kHeight);
            if (!c.rowsKeptExactly) continue;
            // "... ends after N of 90 rows": those N rows are the source's.
            const size_t at = salvaged.err.find("ends after ");
            ASSERT_NE(at, std::string::npos);
            const int rows = std::stoi(salvaged.err.substr(at + 11));
            EXPECT_GT(rows, 0);
            const std::vector<uint8_t> expected = Pattern();
            EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + rows * kWidth * 3, expected.begin()));
        }
    }
}

// A TIFF written with its directory after the pixels (as libtiff writes it) and cut: the
// directory is lost, and the reason says why nothing can be salvaged.
TEST(CliSalvage, TiffWithoutItsDirectorySaysWhyNothingIsKept) {
    ScratchDir scratch;
    const std::vector<uint8_t> whole = ReadBytes(MakeTiff(scratch, "in.tif"));
    const std::string cut = scratch.File("cut.tif");
    WriteBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    const Outcome outcome = RunProgram({cut, "--to", "png", "--salvage"});
    EXPECT_EQ(outcome.status, 4);
    EXPECT_NE(outcome.err.find("its directory"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("nothing can be salvaged"), std::string::npos) << outcome.err;
}

// A progressive JPEG (written by the program) whose last scan comes 600 more times: refused by
// default, naming the scan limit, even when salvaging; with the limit raised, salvaging keeps it.
TEST(CliMaxScans, ScanFloodIsRefusedUnlessTheLimitIsRaised) {
    ScratchDir scratch;
    const std::string source = WritePng(scratch, false);
    const std::string progressive = scratch.File("p.jpg");
    ASSERT_EQ(RunProgram({source, "-o", progressive, "--progressive"}).status, 0);
    const std::vector<uint8_t> file = ReadBytes(progressive);
    // The last start-of-scan marker outside any segment: progressive data stuffs every 0xFF it
    // holds, so the last FF DA in the file is it.
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) lastScan = i;
    }
    ASSERT_GT(lastScan, 0u);
    std::vector<uint8_t> flood(file.begin(), file.end() - 2);
    for (int i = 0; i < 600; ++i)
        flood.insert(flood.end(), file.begin() + static_cast<long>(lastScan), file.end() - 2);
    flood.insert(flood.end(), {0xFF, 0xD9});
    const std::string path = scratch.File("flood.jpg");
    WriteBytes(path, flood);

    const Outcome refused = RunProgram({path, "--to", "png", "--salvage"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_NE(refused.err.find("scan limit"), std::string::npos) << refused.err;
    const Outcome raised = RunProgram({path, "--to", "png", "--salvage", "--max-scans", "1000"});
    EXPECT_EQ(raised.status, 0) << raised.err;
    const Outcome usage = RunProgram({path, "--to", "png", "--max-scans", "many"});
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
}  // namespace velmora::test
