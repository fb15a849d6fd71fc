// Small files that once cost a reader far more than their size; each must fail cleanly and cheaply.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "convert/probing_loader.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

long PeakRssKib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PcxRegress, HostileFilesFailWithoutLargeMemory) {
    test::ScratchDir dir;
    const std::filesystem::path folder =
        std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/codecs/pcx/regress";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        const long before = PeakRssKib();
        RasterImage image;
        EXPECT_EQ(LoadByProbing(entry.path().c_str(), &image), -3);
        image.Reset();
        // A header claiming a 4 GiB picture over a few hundred bytes must not touch its pages.
        EXPECT_LT(PeakRssKib() - before, 64 * 1024);
        ++seen;
    }
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(dir.PixelStores().empty());
}

}  // namespace
}  // namespace velmora
