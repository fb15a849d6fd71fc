#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
const std::map<std::string, std::string> kReadDespiteNotes = {
    {"crasher_empty_ancillary_chunks.png", "empty ancillary chunks are skipped; the 1 x 1 picture is intact"},
    {"unknown_compression_method.png",
     "the unknown compression method is the iCCP chunk's, which is dropped"},
};

void PrintTo(const TestdataCase& c, std::ostream* os) {
    *os << c.path;
}

// The expectation follows from the header facts MANIFEST.tsv records ("PNG 32x32 4-bit palette")
// and its notes: 16-bit samples are refused by the PNG reader and then by every reader after it;
// PngSuite's x* files and files noted as corrupt or non-standard (Apple's CgBI) fail in the PNG reader; the
// rest are read, at depth 8 for grey and palette (grey alpha dropped), 24 for RGB and 32 for RGBA.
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
        } else if (std::stoi(m[3]) > 8) {
            c.why = "16-bit samples";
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
    ASSERT_EQ(LoadByProbing(path.c_str(), &image, nullptr), c.result);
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
