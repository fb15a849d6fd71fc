// Pictures whose profile or EXIF lies: chunks that disagree, directories past the block, a profile
// claiming gigabytes. Each converts into every target without them (or with them dropped where the
// format's own library drops them), says why where we dropped them, and costs little memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_request.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

TEST(FaultHostileMetadata, ConvertsWithoutTheMetadataAndWithLittleMemory) {
    test::ScratchDir dir;
    const std::filesystem::path codecs = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/codecs";
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(codecs)) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != "hostile_metadata") continue;
        const std::string name = entry.path().filename().string();
        // Blocks we check ourselves are dropped with a reason; libpng and libtiff drop theirs.
        const bool weDropIt = entry.path().extension() == ".jpg" || name == "exif_directory_past_end.png";
        for (TargetKind kind : {TargetKind::Jpg, TargetKind::Bmp, TargetKind::Tif, TargetKind::Png}) {
            SCOPED_TRACE(name + " -> " + std::to_string(static_cast<int>(kind)));
            const std::string target = dir.File("out");
            ConversionReport report;
            ConversionRequest request;
            request.source = entry.path().c_str();
            request.target = target.c_str();
            request.kind = kind;
            const test::ChildOutcome outcome = test::RunInChild([&] { return Convert(request, &report); });
            ASSERT_TRUE(outcome.exited) << outcome.Describe();
            EXPECT_EQ(outcome.code, 1) << outcome.Describe();
            EXPECT_LT(outcome.GrowthKb(), 64 * 1024) << outcome.Describe();
            // The child's report does not come back; the parent's own run gives it.
            ASSERT_EQ(Convert(request, &report), 1);
            EXPECT_TRUE(report.header.metadata.icc.empty());
            EXPECT_TRUE(report.header.metadata.exif.empty());
            EXPECT_EQ(report.header.metadata.orientation, 1);
            if (weDropIt) {
                EXPECT_FALSE(report.warnings.empty());
            }
        }
        ++seen;
    }
    EXPECT_GE(seen, 9);
    EXPECT_TRUE(dir.PixelStores().empty());
}

}  // namespace
}  // namespace velmora
