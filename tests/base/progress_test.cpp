// A progress sink reaches the state of the callable it was made from, so conversions on one thread
// never report into each other's; a bare callback still gets the reserved 0; no sink reports
// nothing.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "base/progress.h"

namespace velmora {
namespace {

struct Recorder {
    std::vector<std::tuple<int, int, int>> calls;
    void operator()(int direction, int percent, int row) { calls.emplace_back(direction, percent, row); }
};

std::vector<std::tuple<int, int, int, int>> g_bare;
void Bare(int direction, int percent, int row, int reserved) {
    g_bare.emplace_back(direction, percent, row, reserved);
}

TEST(ProgressSink, EachSinkReachesItsOwnCallable) {
    Recorder first;
    Recorder second;
    const ProgressSink a(first);
    const ProgressSink b(second);
    ReportProgress(a, kProgressReading, 0, 4);
    ReportProgress(b, kProgressWriting, 3, 4);
    ReportProgress(a, kProgressReading, 1, 4);
    using Call = std::tuple<int, int, int>;
    EXPECT_EQ(first.calls, (std::vector<Call>{{kProgressReading, 25, 0}, {kProgressReading, 50, 1}}));
    EXPECT_EQ(second.calls, (std::vector<Call>{{kProgressWriting, 100, 3}}));
}

TEST(ProgressSink, BareCallbackAndNone) {
    g_bare.clear();
    const ProgressSink bare(Bare);
    EXPECT_TRUE(static_cast<bool>(bare));
    ReportProgress(bare, kProgressWriting, 1, 3);
    using Call = std::tuple<int, int, int, int>;
    EXPECT_EQ(g_bare, (std::vector<Call>{{kProgressWriting, 66, 1, 0}}));

    for (const ProgressSink none :
         {ProgressSink(), ProgressSink(nullptr), ProgressSink(ProgressFn{nullptr})}) {
        EXPECT_FALSE(static_cast<bool>(none));
        EXPECT_TRUE(none == nullptr);
        ReportProgress(none, kProgressReading, 0, 1);  // nothing to call, nothing happens
    }
    EXPECT_EQ(g_bare.size(), 1u);
}

}  // namespace
}  // namespace velmora
