// A thousand conversions in one process, successes and every kind of failure mixed over the four
// commands: descriptors, resident memory and temporary files stay where the warm-up left them.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/fault_support.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

TEST(FaultRepeatedConversions, DescriptorsMemoryAndFilesStayFlat) {
    ScratchDir dir;
    const std::string bmp = dir.File("in.bmp");
    WriteGradientBmp(bmp, 24, 16);
    std::vector<std::string> sources = {bmp};
    for (const NamedCommand& command : AllCommands()) {
        const std::string made = dir.File(std::string("in.") + command.name);
        ASSERT_EQ(RunCommand(command.command, command.cells(bmp.c_str(), made.c_str())), 1);
        sources.push_back(made);
    }
    const std::string palette = dir.File("in-palette.png");
    WritePalettePng(palette, 20, 12, 7);
    sources.push_back(palette);
    const std::string pcx = dir.File("in.pcx");
    WriteIndexedPcx(pcx, 13, 9);
    sources.push_back(pcx);
    // Failures of each kind: a damaged body (-3), no reader (-3), a missing source (-1).
    const std::string cut = dir.File("cut.jpg");
    std::vector<uint8_t> jpeg = ReadBytes(dir.File("in.Jpg"));
    jpeg.resize(jpeg.size() / 2);
    jpeg.resize(jpeg.size() + 64, 0);
    WriteBytes(cut, jpeg);
    const std::string unknown = dir.File("unknown.bin");
    WriteBytes(unknown, std::vector<uint8_t>(300, 0x42));
    sources.push_back(cut);
    sources.push_back(unknown);
    sources.push_back(dir.File("missing.bmp"));
    const std::string target = dir.File("out");
    const std::string unwritable = dir.File("no-such-folder/out");

    const std::vector<NamedCommand>& commands = AllCommands();
    int outcomes[9] = {};
    const auto run = [&](int i) {
        const NamedCommand& command = commands[static_cast<size_t>(i) % commands.size()];
        const std::string& source = sources[static_cast<size_t>(i / 4) % sources.size()];
        // Every seventh call writes where it cannot (-4); every eleventh is malformed (-7).
        const std::string& to = i % 7 == 3 ? unwritable : target;
        std::vector<ArgumentCell> cells = command.cells(source.c_str(), to.c_str());
        if (i % 11 == 5) cells.pop_back();
        const int code = RunCommand(command.command, cells);
        ++outcomes[code + 7 >= 0 && code + 7 < 9 ? code + 7 : 0];
    };

    for (int i = 0; i < 200; ++i) run(i);
    const int descriptors = OpenDescriptorCount();
    const uint64_t resident = ResidentBytes();
    const std::vector<std::string> entries = dir.Entries();
    for (int i = 200; i < 1200; ++i) run(i);

    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // Allocator caches may settle a little; a leak of even a small buffer a call would not.
    // AddressSanitizer keeps freed blocks in quarantine, so resident memory says nothing there.
    if (!kUnderSanitizer) {
        EXPECT_LT(ResidentBytes(), resident + (2u << 20)) << "resident was " << resident;
    }
    EXPECT_EQ(dir.Entries(), entries);
    EXPECT_EQ(dir.PixelStores(), std::vector<std::string>{});
    // The mix really held every outcome.
    EXPECT_GT(outcomes[1 + 7], 0);
    EXPECT_GT(outcomes[-1 + 7], 0);
    EXPECT_GT(outcomes[-3 + 7], 0);
    EXPECT_GT(outcomes[-4 + 7], 0);
    EXPECT_GT(outcomes[-7 + 7], 0);
    EXPECT_EQ(outcomes[1 + 7] + outcomes[-1 + 7] + outcomes[-3 + 7] + outcomes[-4 + 7] + outcomes[-7 + 7],
              1200);
}

}  // namespace
}  // namespace velmora::test
