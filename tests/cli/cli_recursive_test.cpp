// -r over folder SOURCEs: the tree kept below -d, only pictures by the reader table's extensions,
// links to folders walked only with -L (loops found), unreadable folders reported while the rest
// is converted, and shards computed below the folder given.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/folder_walk.h"
#include "cli/options.h"
#include "cli/shard.h"
#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Every file below `folder`, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// photos/ with pictures at three depths, names in several cases, and files that are no pictures.
void MakeTree(const ScratchDir& scratch) {
    fs::create_directories(scratch.Path() / "photos/2023/summer");
    fs::create_directories(scratch.Path() / "photos/empty");
    MakeBmp(scratch, "photos/top.bmp", 6, 5, 1);
    MakeBmp(scratch, "photos/2023/upper.BMP", 7, 5, 2);
    MakeBmp(scratch, "photos/2023/summer/deep.bmp", 8, 5, 3);
    MakeTiff(scratch, "photos/2023/summer/scan.tif");
    WriteBytes(scratch.File("photos/2023/notes.txt"), {'h', 'i'});
    WriteBytes(scratch.File("photos/.png"), {'x'});
    WriteBytes(scratch.File("photos/2023/summer/README"), {'x'});
}

TEST(CliRecursive, OptionsParseAndAFolderWithoutRStaysASource) {
    ScratchDir scratch;
    MakeTree(scratch);
    const std::string photos = scratch.File("photos");
    struct Case {
        std::vector<std::string> arguments;
        bool usageError;
        bool recursive;
        bool followLinks;
    };
    const std::vector<Case> cases = {
        {{"-r", photos}, false, true, false}, {{"--recursive", photos}, false, true, false},
        {{"-rL", photos}, false, true, true}, {{"-r", "--follow-symlinks", photos}, false, true, true},
        {{"-L", photos}, true, false, false}, {{photos}, false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(a.c_str());
        arguments.push_back("--to");
        arguments.push_back("png");
        const cli::ParsedCommandLine parsed = cli::ParseCommandLine(arguments);
        ASSERT_EQ(parsed.kind == cli::ParsedCommandLine::Kind::UsageError, c.usageError) << c.arguments[0];
        if (c.usageError) continue;
        EXPECT_EQ(parsed.folderRules.recursive, c.recursive);
        EXPECT_EQ(parsed.folderRules.followLinks, c.followLinks);
        // Under -r the folder is walked later; without it the folder is a SOURCE as any other.
        EXPECT_EQ(parsed.folders.size(), c.recursive ? 1u : 0u);
        EXPECT_EQ(parsed.conversions.size(), c.recursive ? 0u : 1u);
    }
}

TEST(CliRecursive, PicturesAreKnownByTheReaderExtensions) {
    struct Case {
        const char* name;
        bool picture;
    };
    const Case cases[] = {
        {"a.jpg", true},      {"a.JPEG", true}, {"a.tif", true}, {"a.Png", true},  {"a.heic", true},
        {"a.avif", true},     {"a.pcd", true},  {"a.gif", true}, {"a.webp", true}, {"a.txt", false},
        {"a.png.txt", false}, {".png", false},  {"png", false},  {"a.", false},    {"a.jpgx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::HasReaderExtension(c.name), c.picture) << c.name;
}

// The relative tree below -d, made with the modes mkdir -p gives, and byte for byte what one
// conversion of each file gives.
TEST(CliRecursive, TheTreeIsKeptBelowTheOutputFolder) {
    ScratchDir scratch;
    MakeTree(scratch);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const Outcome run =
        RunProgram({"-r", scratch.File("photos"), "--to", "png", "-d", scratch.File("out"), "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> expected = {"2023/summer/deep.bmp.png", "2023/summer/scan.tif.png",
                                               "2023/upper.BMP.png", "top.bmp.png"};
    EXPECT_EQ(FilesBelow(scratch.Path() / "out"), expected);
    // A folder with no picture gets no target folder.
    EXPECT_FALSE(fs::exists(scratch.Path() / "out/empty"));
    struct stat info {};
    ASSERT_EQ(::stat(scratch.File("out/2023/summer").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);
    ASSERT_EQ(RunProgram({scratch.File("photos/2023/summer/deep.bmp"), "-o", scratch.File("one.png")}).status,
              0);
    EXPECT_EQ(ReadBytes(scratch.File("out/2023/summer/deep.bmp.png")), ReadBytes(scratch.File("one.png")));

    // Without -d every target is written beside its source, as for files named one by one.
    const Outcome beside = RunProgram({"-r", scratch.File("photos/2023"), "--to", "jpg", "-q"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::exists(scratch.Path() / "photos/2023/summer/deep.bmp.jpg"));
    EXPECT_TRUE(fs::exists(scratch.Path() / "photos/2023/upper.BMP.jpg"));

    // An empty folder converts nothing and says so; not an error.
    const Outcome empty = RunProgram({"-r", scratch.File("photos/empty"), "--to", "png"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.err.find("no file in the folder has a picture's extension"), std::string::npos)
        << empty.err;
}

// -d inside the tree: a second run does not take the first run's targets for sources.
TEST(CliRecursive, AnOutputFolderInsideTheTreeIsNotWalked) {
    ScratchDir scratch;
    MakeTree(scratch);
    const std::string out = scratch.File("photos/converted");
    for (int run = 0; run < 2; ++run) {
        const Outcome outcome = RunProgram({"-r", scratch.File("photos"), "--to", "png", "-d", out, "-n"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.err.find("4 files"), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(FilesBelow(out).size(), 4u);
}

TEST(CliRecursive, LinkedFoldersAreWalkedOnlyWithLAndLoopsAreCut) {
    ScratchDir scratch;
    MakeTree(scratch);
    fs::create_directories(scratch.Path() / "elsewhere");
    MakeBmp(scratch, "elsewhere/far.bmp", 5, 5, 4);
    fs::create_directory_symlink(scratch.Path() / "elsewhere", scratch.Path() / "photos/2023/far");
    // A link to a folder that holds it: walked blindly it never ends.
    fs::create_directory_symlink("../..", scratch.Path() / "photos/2023/summer/up");
    // A link to a file is the picture it names.
    fs::create_symlink(scratch.Path() / "elsewhere/far.bmp", scratch.Path() / "photos/linked.bmp");

    const Outcome plain =
        RunProgram({"-r", scratch.File("photos"), "--to", "png", "-d", scratch.File("a"), "-q"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(FilesBelow(scratch.Path() / "a"),
              (std::vector<std::string>{"2023/summer/deep.bmp.png", "2023/summer/scan.tif.png",
                                        "2023/upper.BMP.png", "linked.bmp.png", "top.bmp.png"}));

    const Outcome follow =
        RunProgram({"-r", "-L", scratch.File("photos"), "--to", "png", "-d", scratch.File("b"), "-q"});
    ASSERT_EQ(follow.status, 0) << follow.err;
    EXPECT_NE(
        follow.err.find("photos/2023/summer/up: not followed: the link leads back to a folder that holds it"),
        std::string::npos)
        << follow.err;
    EXPECT_EQ(FilesBelow(scratch.Path() / "b"),
              (std::vector<std::string>{"2023/far/far.bmp.png", "2023/summer/deep.bmp.png",
                                        "2023/summer/scan.tif.png", "2023/upper.BMP.png", "linked.bmp.png",
                                        "top.bmp.png"}));
}

// A folder that cannot be read is named with the reason, everything else is converted, and the
// exit status says a source could not be read. A path too long to open fails for root too;
// permissions only for others.
TEST(CliRecursive, AnUnreadableFolderIsReportedAndTheBatchGoesOn) {
    ScratchDir scratch;
    MakeTree(scratch);
    // Nested names made through descriptors, until the path passes what the system opens.
    const std::string part(200, 'd');
    std::vector<int> chain = {::open(scratch.File("photos").c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(chain.back(), 0);
    for (size_t length = scratch.File("photos").size(); length < PATH_MAX + 400; length += part.size() + 1) {
        ASSERT_EQ(::mkdirat(chain.back(), part.c_str(), 0755), 0);
        chain.push_back(::openat(chain.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(chain.back(), 0);
    }
    bool permissions = ::geteuid() != 0;
    if (permissions) {
        fs::create_directories(scratch.Path() / "photos/locked");
        MakeBmp(scratch, "photos/locked/hidden.bmp", 4, 4, 5);
        fs::permissions(scratch.Path() / "photos/locked", fs::perms::none);
    }
    const Outcome run =
        RunProgram({"-r", scratch.File("photos"), "--to", "png", "-d", scratch.File("out"), "-q"});
    if (permissions) fs::permissions(scratch.Path() / "photos/locked", fs::perms::owner_all);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
    if (permissions) {
        EXPECT_NE(run.err.find("photos/locked: cannot read the folder: Permission denied"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(FilesBelow(scratch.Path() / "out").size(), 4u);
    // Removed from the bottom up through the descriptors: the path is too long for remove_all.
    ::close(chain.back());
    chain.pop_back();
    while (!chain.empty()) {
        ::unlinkat(chain.back(), part.c_str(), AT_REMOVEDIR);
        ::close(chain.back());
        chain.pop_back();
    }
}

// Shards of a tree are computed below the folder given, so a copy of the tree elsewhere splits the
// same way, whichever of its subfolders hold pictures.
TEST(CliRecursive, ShardsOfATreeAreTheSameWhereverItIs) {
    std::vector<cli::ConvertOptions> conversions(1);
    conversions[0].source = "/data/photos/2023/summer/a.jpg";
    EXPECT_EQ(cli::CommonRoot(conversions, {"/data/photos/"}), "/data/photos");
    EXPECT_EQ(cli::CommonRoot(conversions, {"/data/photos"}), "/data/photos");
    EXPECT_EQ(cli::CommonRoot(conversions), "/data/photos/2023/summer");

    ScratchDir scratch;
    MakeTree(scratch);
    fs::create_directories(scratch.Path() / "copy/of");
    fs::copy(scratch.Path() / "photos", scratch.Path() / "copy/of/photos", fs::copy_options::recursive);
    const auto partsOf = [&](const std::string& place) {
        std::vector<std::vector<std::string>> parts;
        for (int k = 0; k < 3; ++k) {
            const std::string out = scratch.File(place + "-out" + std::to_string(k));
            const Outcome run = RunProgram({"-r", scratch.File(place), "--to", "png", "-d", out, "-q",
                                            "--shard", std::to_string(k) + "/3"});
            EXPECT_EQ(run.status, 0) << run.err;
            parts.push_back(fs::exists(out) ? FilesBelow(out) : std::vector<std::string>{});
        }
        return parts;
    };
    const std::vector<std::vector<std::string>> here = partsOf("photos");
    EXPECT_EQ(partsOf("copy/of/photos"), here);
    std::multiset<std::string> converted;
    for (const std::vector<std::string>& part : here) converted.insert(part.begin(), part.end());
    EXPECT_EQ(converted.size(), 4u);
    EXPECT_EQ(std::set<std::string>(converted.begin(), converted.end()).size(), 4u);
}

}  // namespace
}  // namespace velmora::test
