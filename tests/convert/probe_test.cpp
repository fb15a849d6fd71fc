// The probes alone, on the first bytes of real files: the reader the loader picks for a file is
// the one whose probe claims its head, and probes that claim a file the reader then refuses are
// the ones the loader tried first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "convert/probing_loader.h"
#include "convert/reader_table.h"
#include "image/raster_image.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

std::vector<std::string> Claimants(std::span<const uint8_t> head) {
    std::vector<std::string> names;
    for (const ReaderFormat& format : ReaderTable()) {
        if (format.probe(head)) names.emplace_back(format.name);
    }
    return names;
}

TEST(ReaderTable, HoldsTheReadersInTheirOrderWithExtensions) {
    std::vector<std::string> names;
    for (const ReaderFormat& format : ReaderTable()) {
        names.emplace_back(format.name);
        EXPECT_FALSE(format.extensions.empty()) << format.name;
        EXPECT_FALSE(format.mimeTypes.empty()) << format.name;
        EXPECT_EQ(FindReaderFormat(format.name), &format);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"JPEG", "BMP", "TIFF", "PNG", "PCX", "PhotoCD", "GIF", "WebP",
                                               "HEIF", "JXL"}));
    EXPECT_EQ(FindReaderFormat("ICO"), nullptr);
}

// A probe looks at what it is given and nothing more: heads too short for a signature are
// nobody's, whatever follows in the file.
TEST(ReaderProbes, ShortHeadsAreNotClaimed) {
    const std::vector<std::vector<uint8_t>> heads = {
        {}, {0xFF}, {'B'}, {'I', 'I', 42}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}};
    for (const auto& head : heads) EXPECT_TRUE(Claimants(head).empty()) << head.size() << " bytes";
    std::vector<uint8_t> photoCd(2048 + 6, 0);
    std::copy_n("PCD_IPI", 6, photoCd.begin() + 2048);
    EXPECT_TRUE(Claimants(photoCd).empty()) << "signature cut after six letters";
    photoCd.push_back('I');
    EXPECT_EQ(Claimants(photoCd), std::vector<std::string>{"PhotoCD"});
}

TEST(ReaderProbes, EveryRealFileIsClaimedByTheReaderTheLoaderPicks) {
    VELMORA_REQUIRE_TESTDATA();
    ScratchDir scratch;
    int taken = 0;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestdataDir())) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".tsv" || entry.path().extension() == ".md") continue;
        ++files;
        ByteSource source;
        ASSERT_TRUE(source.Open(path.c_str()).IsOk()) << path;
        const std::vector<std::string> claimants = Claimants(source.Head());

        RasterImage image;
        LoadOutcome outcome;
        const int code = LoadByProbing(path.c_str(), &image, ReadOptions(), nullptr, &outcome);
        image.Reset();
        if (!outcome.reader.empty()) {
            ++taken;
            // The reader that took the file claimed it, and only a claimant that refused the
            // header may stand before it.
            const auto at = std::find(claimants.begin(), claimants.end(), outcome.reader);
            EXPECT_NE(at, claimants.end()) << path << " taken by " << outcome.reader;
            if (at != claimants.begin()) {
                EXPECT_EQ(outcome.reader, "PhotoCD") << path;
            }
        } else {
            EXPECT_EQ(code, -3) << path;
        }
        if (code != 1) {
            EXPECT_FALSE(outcome.status.Message().empty()) << path;
        }
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace velmora::test
