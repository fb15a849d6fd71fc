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

// Every tests/codecs/<format>/regress/ file once made a reader spend far more than its size.
TEST(RegressFiles, HostileFilesFailWithoutLargeMemory) {
    test::ScratchDir dir;
    const std::filesystem::path codecs = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/codecs";
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(codecs)) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != "regress") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const long before = PeakRssKib();
        RasterImage image;
        EXPECT_EQ(LoadByProbing(entry.path().c_str(), &image), -3);
        image.Reset();
        // A header claiming gigabytes over a few hundred bytes must not cost gigabytes.
        EXPECT_LT(PeakRssKib() - before, 64 * 1024);
        ++seen;
    }
    EXPECT_GE(seen, 2);
    EXPECT_TRUE(dir.PixelStores().empty());
}

}  // namespace
}  // namespace velmora
