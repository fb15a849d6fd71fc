// Pictures of kinds no reader takes (ICO, CUR, DCX, TGA, PGM, PBM) pass every header check and
// are refused: -3, and nothing is written or left behind. The GIF and WebP files beside them are
// read now and convert.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "convert/probing_loader.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

bool ReadNow(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".gif" || extension == ".webp";
}

TEST(OtherFormats, NoReaderTakesThemButGifAndWebp) {
    VELMORA_REQUIRE_TESTDATA();
    test::ScratchDir dir;
    int refused = 0;
    int read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::TestdataDir() / "other")) {
        SCOPED_TRACE(entry.path().filename().string());
        const int expected = ReadNow(entry.path()) ? 1 : -3;
        RasterImage image;
        EXPECT_EQ(LoadByProbing(entry.path().c_str(), &image), expected);
        image.Reset();
        const std::string target = dir.File("out.bmp");
        EXPECT_EQ(test::RunCommand(ConvertToBmp, test::BmpArgs(entry.path().c_str(), target.c_str())),
                  expected);
        if (expected == 1) {
            EXPECT_TRUE(std::filesystem::remove(target));
            ++read;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(read, 3);
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace velmora
