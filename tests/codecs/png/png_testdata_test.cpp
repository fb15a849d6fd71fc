#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "convert/probing_loader.h"
#include "tests/codecs/png/png_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

// One PNG of ../shared/testdata with what the loader must answer for it.
struct TestdataCase {
    std::string path;  // relative to the testdata folder
    int result = VELMORA_NO_READER;
    int width = 0;
    int height = 0;
    int depth = 0;
    std::string why;
};

// Files whose own notes call them damaged but whose damage is only in ancillary data, which
// libpng skips with a warning: the picture itself is intact and is read.
// Files ImageMagick refuses while libpng reads them (the libpng comparison covers their pixels).
const std::map<std::string, std::string> kImageMagickRefuses = {
    {"badpal_regression-palette-8.png", "indexes past the palette: ImageMagick stops on them"},
    {"badpal_small-palette-2.png", "indexes past the palette: ImageMagick stops on them"},
};

const std::map<std::string, std::string> kReadDespiteNotes = {
    {"crasher_empty_ancillary_chunks.png", "empty ancillary chunks are skipped; the 1 x 1 picture is intact"},
    {"unknown_compression_method.png",
     "the unknown compression method is the iCCP chunk's, which is dropped"},
};

void PrintTo(const TestdataCase& c, std::ostream* os) {
    *os << c.path;
}

// The expectation follows from the header facts MANIFEST.tsv records ("PNG 32x32 4-bit palette")
// and its notes: PngSuite's x* files and files noted as corrupt or non-standard (Apple's CgBI) fail in the
// PNG reader; the rest are read, at depth 8 for grey and palette (grey alpha dropped), 24 for RGB and 32 for
// RGBA.
std::vector<TestdataCase> ManifestCases() {
    std::vector<TestdataCase> cases;
    const std::filesystem::path dir = TestdataDir();
    if (dir.empty()) return cases;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    const std::regex header(R"(^PNG (\d+)x(\d+) (\d+)-bit (grey\+alpha|grey|RGBA|RGB|palette))");
    std::string line;
    while (std::getline(manifest, line)) {
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string column; std::getline(fields, column, '\t');) columns.push_back(column);
        if (columns.size() < 8 || columns[0].rfind("png/", 0) != 0) continue;
        TestdataCase c;
        c.path = columns[0];
        const std::string name = c.path.substr(4);
        const std::string& notes = columns[7];
        std::smatch m;
        if (!std::regex_search(columns[3], m, header)) {
            c.why = "no readable IHDR";
        } else if ((name[0] == 'x' || notes.rfind("corrupt", 0) == 0 ||
                    notes.rfind("non-standard", 0) == 0) &&
                   !kReadDespiteNotes.count(name)) {
            c.why = notes;
        } else {
            c.result = VELMORA_OK;
            c.width = std::stoi(m[1]);
            c.height = std::stoi(m[2]);
            const std::string kind = m[4];
            c.depth = kind == "RGB" ? 24 : kind == "RGBA" ? 32 : 8;
            c.why = kReadDespiteNotes.count(name) ? kReadDespiteNotes.at(name) : notes;
        }
        cases.push_back(c);
    }
    return cases;
}

class PngTestdata : public ::testing::TestWithParam<TestdataCase> {};

TEST_P(PngTestdata, LoaderGivesTheReadersOutcomeAndLibpngsPixels) {
    VELMORA_REQUIRE_TESTDATA();
    const TestdataCase& c = GetParam();
    SCOPED_TRACE(c.path + ": " + c.why);
    ScratchDir scratch;
    const std::string path = (TestdataDir() / c.path).string();
    RasterImage image;
    LoadOutcome outcome;
    ASSERT_EQ(LoadByProbing(path.c_str(), &image, ReadOptions(), nullptr, &outcome), c.result);
    if (c.result != VELMORA_OK) {
        EXPECT_FALSE(outcome.status.IsOk());
        EXPECT_FALSE(outcome.status.Detail().empty()) << "a refusal without a reason";
    }
    if (c.result == VELMORA_OK) {
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.Depth(), c.depth);
        const OracleImage oracle = DecodeWithLibpng(path);
        ASSERT_TRUE(oracle.ok) << "libpng itself fails on this file";
        EXPECT_EQ(image.PaletteCount(), static_cast<int>(oracle.palette.size()));
        for (int i = 0; i < image.PaletteCount(); ++i) {
            const ColorEntry& e = image.PaletteEntries()[i];
            EXPECT_EQ((Rgb{e.red, e.green, e.blue}), oracle.palette[i]) << "palette entry " << i;
        }
        ASSERT_EQ(oracle.pixels.size(), image.PixelBytes());
        EXPECT_TRUE(std::equal(oracle.pixels.begin(), oracle.pixels.end(), image.Pixels()))
            << "pixels differ";
    }
    image.Reset();
    EXPECT_TRUE(scratch.PixelStores().empty());
}

// ImageMagick's decode as raw 16-bit samples (8-bit files give v * 257), R, G, B per pixel.
// "-set colorspace sRGB" keeps it from turning files that declare gamma 1.0 into sRGB; the samples
// then come out as stored. Empty when convert is missing or fails.
std::optional<std::vector<uint16_t>> ImageMagickSamples(const std::string& path, size_t pixels) {
    const std::string command = "convert '" + path + "' -set colorspace sRGB -depth 16 rgb:- 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (::pclose(pipe) != 0 || bytes.size() != pixels * 6) return std::nullopt;
    std::vector<uint16_t> samples(pixels * 3);
    // Least significant byte first, as ImageMagick writes raw samples on this machine.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

bool HaveImageMagick() {
    return std::system("convert -version >/dev/null 2>&1") == 0;
}

// The gamma the reader corrects from: none for sRGB files, gAMA's when present, else 0.
double DeclaredGamma(const std::vector<uint8_t>& file) {
    const std::vector<std::string> types = ChunkTypes(file);
    if (std::find(types.begin(), types.end(), "sRGB") != types.end()) return 0.0;
    const std::vector<uint8_t> gama = ChunkData(file, "gAMA");
    if (gama.size() != 4) return 0.0;
    const uint32_t value =
        (uint32_t{gama[0]} << 24) | (uint32_t{gama[1]} << 16) | (uint32_t{gama[2]} << 8) | gama[3];
    return value / 100000.0;
}

// The picture's colours from our reader: grey as equal R, G, B; A,R,G,B without A.
std::vector<uint8_t> ReadRgb(const RasterImage& image) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            if (image.Depth() == 32) {
                rgb.insert(rgb.end(), row + 4 * x + 1, row + 4 * x + 4);
            } else if (image.Depth() == 24) {
                rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
            } else if (image.PaletteCount() > 0) {
                const ColorEntry& e = image.PaletteEntries()[row[x]];
                rgb.insert(rgb.end(), {e.red, e.green, e.blue});
            } else {
                rgb.insert(rgb.end(), {row[x], row[x], row[x]});
            }
        }
    }
    return rgb;
}

// Against ImageMagick, an independent decoder: its samples scaled to 8 bits, and where the file
// declares a gamma the reader corrects (grey and truecolour samples, never a palette), the same
// correction for a 2.2 screen done here in floating point. Scaling may round the other way (±1).
// libpng corrects 16-bit samples through a table of their top 11 bits that gives each group of 32
// inputs the lowest output any of them reaches, so under a steep curve (deep shadows of a linear
// file) a value may lie anywhere from the group below to the top of its own.
TEST_P(PngTestdata, PixelsMatchImageMagick) {
    VELMORA_REQUIRE_TESTDATA();
    const TestdataCase& c = GetParam();
    if (c.result != VELMORA_OK) GTEST_SKIP() << "not read: " << c.why;
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    if (kImageMagickRefuses.count(c.path.substr(4)))
        GTEST_SKIP() << kImageMagickRefuses.at(c.path.substr(4)) << "; compared with libpng's decode instead";
    SCOPED_TRACE(c.path + ": " + c.why);
    const std::string path = (TestdataDir() / c.path).string();
    RasterImage image;
    ASSERT_EQ(LoadByProbing(path.c_str(), &image, nullptr), VELMORA_OK);
    const size_t pixels = static_cast<size_t>(image.Width()) * static_cast<size_t>(image.Height());
    const auto oracle = ImageMagickSamples(path, pixels);
    ASSERT_TRUE(oracle.has_value()) << "ImageMagick does not decode this file";
    const std::vector<uint8_t> ours = ReadRgb(image);
    ASSERT_EQ(ours.size(), oracle->size());
    const std::vector<uint8_t> file = ReadBytes(path);
    const double fileGamma = image.PaletteCount() > 0 ? 0.0 : DeclaredGamma(file);
    const bool sixteenBit = ChunkData(file, "IHDR").size() == 13 && ChunkData(file, "IHDR")[8] == 16;
    // libpng leaves samples alone when file and screen gamma nearly cancel.
    const bool corrected = fileGamma > 0 && std::fabs(fileGamma * 2.2 - 1.0) >= 0.05;
    const auto expected = [&](double sample) {
        const double v = sample / 65535.0;
        return 255.0 * (corrected ? std::pow(v, 1.0 / (fileGamma * 2.2)) : v);
    };
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const uint16_t s = (*oracle)[i];
        double low = expected(s);
        double high = low;
        if (corrected && sixteenBit) {
            low = expected((s & ~31u) >= 32 ? (s & ~31u) - 32 : 0);
            high = expected(s | 31u);
        }
        const double off = ours[i] < low ? low - ours[i] : ours[i] > high ? ours[i] - high : 0.0;
        worst = std::max(worst, static_cast<int>(std::ceil(off - 1e-9)));
        if (off > 1.0) {
            ADD_FAILURE() << "sample " << i << ": ours " << int{ours[i]} << ", ImageMagick " << s << " gives "
                          << low << ".." << high;
            break;
        }
    }
    RecordProperty("worst", worst);
}

std::vector<TestdataCase> CasesOrPlaceholder() {
    std::vector<TestdataCase> cases = ManifestCases();
    // Keeps the suite present (and skipped with its reason) when the folder is absent.
    if (cases.empty()) cases.push_back({"png/absent.png", VELMORA_NO_READER, 0, 0, 0, "testdata absent"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Manifest, PngTestdata, ::testing::ValuesIn(CasesOrPlaceholder()),
                         [](const auto& info) {
                             std::string name = info.param.path.substr(4);
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace velmora::test
