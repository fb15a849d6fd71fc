// Pictures of kinds no reader takes (GIF, ICO, CUR, DCX, WebP, TGA, PGM, PBM) pass every header
// check of the six readers and are refused: -3, and nothing is written or left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "convert/probing_loader.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

TEST(OtherFormats, NoReaderTakesThem) {
    VELMORA_REQUIRE_TESTDATA();
    test::ScratchDir dir;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::TestdataDir() / "other")) {
        SCOPED_TRACE(entry.path().filename().string());
        RasterImage image;
        EXPECT_EQ(LoadByProbing(entry.path().c_str(), &image), -3);
        const std::string target = dir.File("out.bmp");
        EXPECT_EQ(test::RunCommand(ConvertToBmp, test::BmpArgs(entry.path().c_str(), target.c_str())), -3);
        ++seen;
    }
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace velmora
