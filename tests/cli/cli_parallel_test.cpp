// The recipe that spreads a batch over many machines, run with GNU parallel on this machine only
// (-S :): the same targets, byte for byte, as one local batch, at the same relative paths.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Tries the folders of PATH in order and returns the first path that this process may execute, or
// an empty string when there is none, which the test below takes as its cue to skip.
std::string FindInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        // The last folder has no colon after it, so find gives npos and min clamps that to the
        // length. For "/a:/b" the ends are 2 and 5; start then becomes 6, past the length of 5,
        // and the loop stops.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

TEST(CliParallel, RecipeOnThisMachineMatchesALocalBatch) {
    if (FindInPath("parallel").empty())
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    ScratchDir scratch;
    const fs::path pictures = scratch.Path() / "pictures";
    const fs::path local = scratch.Path() / "local";
    fs::create_directories(pictures / "sub folder");
    // Pictures of three formats, one in a folder with a space, one name with a quote; a text file
    // the recipe leaves alone.
    std::vector<std::string> names = {"a.bmp", "sub folder/b.bmp", "it's.bmp"};
    // Each picture has its own size, 17 x 11, 26 x 12 and 35 x 13, so targets swapped between
    // names would not compare equal.
    for (size_t i = 0; i < names.size(); ++i)
        MakeBmp(scratch, "pictures/" + names[i], 17 + static_cast<int>(i) * 9, 11 + static_cast<int>(i),
                static_cast<int>(i));
    // The JPEG and the TIFF are made by calling the conversions directly, from a.bmp, so that
    // bitmap has to exist first.
    ASSERT_EQ(RunCommand(ConvertToJpg, JpgArgs((pictures / "a.bmp").c_str(), (pictures / "c.jpg").c_str())),
              VELMORA_OK);
    ASSERT_EQ(RunCommand(ConvertToTif,
                         TifArgs((pictures / "a.bmp").c_str(), (pictures / "sub folder/d.tif").c_str())),
              VELMORA_OK);
    // These names join the list only now, because the loop above would have written bitmaps under
    // them.
    names.push_back("c.jpg");
    names.push_back("sub folder/d.tif");
    WriteBytes((pictures / "notes.txt").string(), {'t', 'e', 'x', 't'});
    // Copied before either run, so both start from identical sources. The local batch writes its
    // targets beside its sources, and a tree of its own keeps them away from the recipe's input.
    fs::copy(pictures, local, fs::copy_options::recursive);

    // The recipe gets a folder and a separate target folder, while the batch below gets single
    // files. The level and --replace-extension must match in both, or the bytes or names would
    // differ.
    const Outcome recipe = Finish(Spawn(
        "/bin/bash", {std::string(VELMORA_SOURCE_DIR) + "/scripts/convert-across-machines.sh", "-S", ":",
                      "--program", VELMORA_CONVERT_PROGRAM, "--replace-extension", pictures.string(),
                      (scratch.Path() / "converted").string(), "png", "--png-level", "3"}));
    ASSERT_EQ(recipe.status, 0) << recipe.out << recipe.err;

    std::vector<std::string> arguments = {"--to", "png", "--png-level", "3", "--replace-extension"};
    for (const std::string& name : names) arguments.push_back((local / name).string());
    const Outcome batch = RunProgram(arguments);
    ASSERT_EQ(batch.status, 0) << batch.err;

    // The whole target tree is listed, so a missing picture, an extra file or a target made from
    // notes.txt fails the comparison. Sorting is needed because directory iteration has no fixed
    // order.
    std::vector<std::string> converted;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.Path() / "converted")) {
        if (entry.is_regular_file())
            converted.push_back(fs::relative(entry.path(), scratch.Path() / "converted").string());
    }
    std::sort(converted.begin(), converted.end());
    EXPECT_EQ(converted, (std::vector<std::string>{"a.png", "c.png", "it's.png", "sub folder/b.png",
                                                   "sub folder/d.png"}));
    for (const std::string& name : names) {
        // Only the last extension changes and the folder stays: "sub folder/b.bmp" becomes "sub
        // folder/b.png", the same relative path in both trees.
        const std::string target = fs::path(name).replace_extension("png").string();
        EXPECT_EQ(ReadBytes((scratch.Path() / "converted" / target).string()),
                  ReadBytes((local / target).string()))
            << target;
    }
    // Checked last, when the recipe and the batch have both finished, so it covers what either of
    // them left in the scratch folder.
    EXPECT_EQ(scratch.PixelStores(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::test
