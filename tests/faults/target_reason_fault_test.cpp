// A full or read-only target file system: the write fails with -4 and the reason is the system's
// own words for the failing step.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "convert/conversion_request.h"
#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

struct ReasonCase {
    const char* name;
    bool readOnly;
    // Searched for as a substring, so the message may say more around it. These are the C
    // library's words for ENOSPC and EROFS, and another library or locale could word them
    // differently.
    const char* reason;
};

using test::PrintTo;

class FaultTargetReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FaultTargetReason, EveryWriterNamesTheSystemsReason) {
    std::string why;
    if (!PrivateMountsAvailable(&why)) GTEST_SKIP() << "needs a small tmpfs: " << why;
    ScratchDir dir;
    const std::string source = dir.File("source.bmp");
    // Noise keeps every file well over what is left free below.
    WriteScatteredBmp(source, 192, 144, 5);
    // 512 KiB would easily hold the 192 x 144 x 3 = 82,944 pixel bytes of a 24-bit target, so the
    // failure has to come from the state set below. Being declared after dir, it is destroyed
    // before it.
    SmallFilesystem small(dir.Path() / "out", 512 << 10);
    ASSERT_TRUE(small.Mounted());
    if (GetParam().readOnly) {
        ASSERT_TRUE(small.MakeReadOnly());
    } else {
        ASSERT_TRUE(small.FillLeaving(4 << 10));
    }
    const std::string target = small.File("target");
    for (const TargetKind kind : {TargetKind::Jpg, TargetKind::Bmp, TargetKind::Tif, TargetKind::Png}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ConversionRequest request;
        request.source = source.c_str();
        request.target = target.c_str();
        request.kind = kind;
        // Fresh for each kind, so a reason left by the previous writer cannot satisfy the check.
        ConversionReport report;
        EXPECT_EQ(Convert(request, &report), -4);
        EXPECT_NE(report.status.Message().find(GetParam().reason), std::string::npos)
            << report.status.Message();
        // Only filler is excepted, so a partly written target fails here just as a stray temporary
        // file does.
        EXPECT_EQ(EntriesExcept(small.Path(), {"filler"}), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(States, FaultTargetReason,
                         ::testing::Values(ReasonCase{"Full", false, "No space left on device"},
                                           ReasonCase{"ReadOnly", true, "Read-only file system"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
