// The command line's interface over the built program: formats from names, folders, naming,
// overwriting, pipes and lists, each case with its exit status, its output and the files it left.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Every case starts in a fresh folder holding these pictures (and the text file), named as here.
constexpr const char* kFixtures[] = {"photo.jpg", "pic.bmp", "pic.tif", "two words.bmp", "notes.txt"};

// The folder's entries, as paths relative to it, folders included.
std::set<std::string> Tree(const fs::path& folder) {
    // The set keeps paths sorted and answers contains(), so the test can subtract a tree taken
    // before the run from one taken after and get the new entries already in order.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// Takes the length from the iterators, so NUL bytes inside a picture survive and the result can be
// compared whole with captured output or with a case's literal text.
std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// '@' in an argument or a file's text stands for the case's folder plus '/'.
std::string Expand(const std::string& text, const fs::path& folder) {
    std::string expanded;
    // Each '@' is replaced wherever it stands, with no way to escape one: in folder /tmp/x,
    // "--files-from=@list" becomes "--files-from=/tmp/x/list". Going character by character also
    // keeps the NULs of a -0 list, whose 26 characters are 14 for "@two words.bmp", a NUL, 10 for
    // "@photo.jpg" and a NUL.
    for (const char c : text) {
        if (c == '@') {
            expanded += folder.string() + "/";
        } else {
            expanded += c;
        }
    }
    return expanded;
}

// Holds the untouched source pictures and a cache of what the library makes of them. Cases run on
// copies, because some replace their own source (ForceReplacesTheSource), while expected bytes are
// always derived from the originals here.
class Fixtures {
  public:
    // The folder has to exist before the pictures are made in it. The BMP comes first because "two
    // words.bmp" is a copy of it and photo.jpg is converted from it.
    explicit Fixtures(const ScratchDir& scratch) : root_(scratch.Path() / "fixtures") {
        fs::create_directory(root_);
        const std::string bmp = MakeBmp(scratch, "fixtures/pic.bmp", 21, 13, 3);
        fs::copy_file(bmp, root_ / "two words.bmp");
        // A constructor cannot use ASSERT_EQ, which returns from the function on failure, so a
        // failed conversion is recorded and construction goes on.
        EXPECT_EQ(RunCommand(ConvertToJpg, JpgArgs(bmp.c_str(), (root_ / "photo.jpg").c_str(), 0, 90)),
                  VELMORA_OK);
        MakeTiff(scratch, "fixtures/pic.tif");
        WriteBytes((root_ / "notes.txt").string(), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    }

    // The target folder must exist and hold none of these names yet: copy_file without options
    // throws when the destination is already there.
    void CopyInto(const fs::path& folder) const {
        for (const char* name : kFixtures) fs::copy_file(root_ / name, folder / name);
    }

    // The bytes the library's own command writes for this source and format: the file-to-file
    // conversion every other way of asking must match.
    const std::string& Reference(const std::string& format, const std::string& source) {
        // The key has the same form as the table's strings, for example "png:pic.bmp", so each
        // pair of format and source is converted once and then served from the map.
        const std::string key = format + ":" + source;
        if (const auto found = references_.find(key); found != references_.end()) return found->second;
        // Reads the original under root_, not the case's copy, which the run under test may have
        // replaced by now.
        const std::string from = (root_ / source).string();
        // Written beside the fixtures folder rather than inside a case's folder, so it cannot show
        // up among the entries a case created.
        const std::string to = (root_.parent_path() / ("reference." + format)).string();
        int result = 0;
        // Only the short names jpg, bmp, tif and png are matched here. A row therefore writes
        // "tif:photo.jpg" even when its command line says tiff.
        if (format == "jpg") result = RunCommand(ConvertToJpg, JpgArgs(from.c_str(), to.c_str()));
        if (format == "bmp") result = RunCommand(ConvertToBmp, BmpArgs(from.c_str(), to.c_str()));
        if (format == "tif") result = RunCommand(ConvertToTif, TifArgs(from.c_str(), to.c_str()));
        if (format == "png") result = RunCommand(ConvertToPng, PngArgs(from.c_str(), to.c_str()));
        EXPECT_EQ(result, VELMORA_OK) << key;
        std::string bytes = Text(ReadBytes(to));
        fs::remove(to);
        // Handing out a reference is sound because a std::map never moves its elements when others
        // are inserted; it stays valid as long as this object lives.
        return references_.emplace(key, std::move(bytes)).first->second;
    }

    // Reads from root_ as well, so comparing a case's file with it shows whether the run left that
    // file unchanged.
    std::string Original(const std::string& name) const { return Text(ReadBytes((root_ / name).string())); }

  private:
    // The folder of originals, a neighbour of the case folders inside the same scratch folder.
    fs::path root_;
    // Converted bytes by "format:source", filled on demand by Reference().
    std::map<std::string, std::string> references_;
};

// A file expected after the run and what it must hold: the reference conversion "format:source",
// "original:name" (untouched), or "text:..." literally.
struct Content {
    // Relative to the case's folder. It may name a fixture or a file from `made`, not just a newly
    // created one.
    std::string file;
    std::string is;
};

// One row of the table. Rows are initialised by position, so a new field has to go at the end with
// a default, as `made` does, or every row must change.
struct Case {
    // Serves as both the test's name and its folder's name, so it must be unique and made of
    // letters and digits only, as GoogleTest requires of parameter names.
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string errHas;                // a piece of stderr; empty: stderr must be empty
    // Folders count too: "-d @out/sub" lists "out" and "out/sub" before the pictures. A file that
    // existed before and was replaced is not listed; `contents` is what checks it.
    std::vector<std::string> created;  // the new entries, sorted
    std::vector<Content> contents;
    std::string stdoutIs;   // as Content::is; empty: stdout must be empty
    // When empty, the program gets /dev/null as its standard input.
    std::string stdinFrom;  // a fixture, or a file made from `made`
    // Files made before the run ('@' expanded); they are not among the created.
    std::vector<std::pair<std::string, std::string>> made = {};
};

// The table is a static inside the function, so it is built on first use and is ready when the
// suite below is registered during static initialisation, whatever the order of other globals.
const std::vector<Case>& Cases() {
    // Statuses used by the rows: 0 for success, skips included; 2 for a usage error; 3 for a list
    // that cannot be read; 4 for a source no reader takes; 5 for a folder or target that cannot be
    // made; 7 for a refused target. In TwoSourcesOneTarget the first source is still converted and
    // only the second is refused, so pic.png holds the BMP's conversion.
    static const std::vector<Case> cases = {
        // The format from -o's extension, in any spelling and case.
        {"OutputExtensionNamesTheFormat",
         {"@photo.jpg", "-o", "@out.png"},
         0,
         "",
         {"out.png"},
         {{"out.png", "png:photo.jpg"}},
         "",
         ""},
        {"OutputExtensionInAnyCase",
         {"@pic.bmp", "-o", "@out.JPEG"},
         0,
         "",
         {"out.JPEG"},
         {{"out.JPEG", "jpg:pic.bmp"}},
         "",
         ""},
        {"OutputExtensionTiff",
         {"@photo.jpg", "-o", "@out.tiff"},
         0,
         "",
         {"out.tiff"},
         {{"out.tiff", "tif:photo.jpg"}},
         "",
         ""},
        {"ToTakesOtherNamesInAnyCase",
         {"@pic.bmp", "--to", "TIFF"},
         0,
         "",
         {"pic.bmp.tif"},
         {{"pic.bmp.tif", "tif:pic.bmp"}},
         "",
         ""},
        {"ToJpegAgreesWithJpe",
         {"@pic.bmp", "--to", "jpeg", "-o", "@out.jpe"},
         0,
         "",
         {"out.jpe"},
         {{"out.jpe", "jpg:pic.bmp"}},
         "",
         ""},
        {"ToContradictingTheExtensionIsAUsageError",
         {"@pic.bmp", "--to", "jpg", "-o", "@out.png"},
         2,
         "--to jpg contradicts -o",
         {},
         {},
         "",
         ""},
        {"OutputWithoutPictureExtensionTakesTo",
         {"@pic.bmp", "--to", "png", "-o", "@out.data"},
         0,
         "",
         {"out.data"},
         {{"out.data", "png:pic.bmp"}},
         "",
         ""},
        {"NeitherToNorExtension", {"@pic.bmp", "-o", "@out.data"}, 2, "--to is missing", {}, {}, "", ""},
        // Naming.
        {"ReplaceExtension",
         {"@pic.bmp", "--to", "png", "--replace-extension"},
         0,
         "",
         {"pic.png"},
         {{"pic.png", "png:pic.bmp"}},
         "",
         ""},
        {"ReplaceExtensionNeverReplacesItsSource",
         {"@photo.jpg", "--to", "JPG", "--replace-extension"},
         7,
         "photo.jpg: refused: the target is the source itself",
         {},
         {{"photo.jpg", "original:photo.jpg"}},
         "",
         ""},
        {"ForceReplacesTheSource",
         {"@pic.bmp", "--to", "bmp", "--replace-extension", "--force"},
         0,
         "",
         {},
         {{"pic.bmp", "bmp:pic.bmp"}},
         "",
         ""},
        {"TwoSourcesOneTarget",
         {"@pic.bmp", "@pic.tif", "--to", "png", "--replace-extension"},
         7,
         "pic.tif: refused: ",
         {"pic.png"},
         {{"pic.png", "png:pic.bmp"}},
         "",
         ""},
        // Folders.
        {"OutputDirIsCreatedAndNamesStay",
         {"@pic.bmp", "@photo.jpg", "--to", "png", "-d", "@out/sub"},
         0,
         "2 files: 2 converted, 0 failed",
         {"out", "out/sub", "out/sub/photo.jpg.png", "out/sub/pic.bmp.png"},
         {{"out/sub/pic.bmp.png", "png:pic.bmp"}, {"out/sub/photo.jpg.png", "png:photo.jpg"}},
         "",
         ""},
        {"OutputDirWithReplaceExtension",
         {"--output-dir=@out", "--replace-extension", "@pic.bmp", "--to", "bmp"},
         0,
         "",
         {"out", "out/pic.bmp"},
         {{"out/pic.bmp", "bmp:pic.bmp"}},
         "",
         ""},
        {"OutputFolderWorksAsOutputDir",
         {"@pic.bmp", "--to", "png", "-o", "@out/"},
         0,
         "",
         {"out", "out/pic.bmp.png"},
         {{"out/pic.bmp.png", "png:pic.bmp"}},
         "",
         ""},
        {"OutputAndOutputDirExclude",
         {"@pic.bmp", "-o", "@a.png", "-d", "@out"},
         2,
         "-o and -d",
         {},
         {},
         "",
         ""},
        {"OutputDirThatCannotBeMade",
         {"@pic.bmp", "--to", "png", "-d", "@notes.txt/sub"},
         5,
         "notes.txt/sub: cannot create the folder",
         {},
         {},
         "",
         ""},
        // Overwriting.
        {"NoClobberSkipsWhatExists",
         {"@pic.bmp", "@photo.jpg", "--to", "png", "-n"},
         0,
         "pic.bmp.png: exists, skipped",
         {"photo.jpg.png"},
         {{"pic.bmp.png", "text:old"}, {"photo.jpg.png", "png:photo.jpg"}},
         "",
         "",
         {{"pic.bmp.png", "old"}}},
        {"NoClobberCountsSkips",
         {"@pic.bmp", "@photo.jpg", "--to", "png", "--no-clobber"},
         0,
         "2 files: 1 converted, 1 skipped, 0 failed",
         {"photo.jpg.png"},
         {},
         "",
         "",
         {{"pic.bmp.png", "old"}}},
        {"QuietSkipsSilently",
         {"@pic.bmp", "--to", "png", "-nq"},
         0,
         "",
         {},
         {{"pic.bmp.png", "text:old"}},
         "",
         "",
         {{"pic.bmp.png", "old"}}},
        {"ExistingTargetIsReplacedByDefault",
         {"@pic.bmp", "--to", "png"},
         0,
         "",
         {},
         {{"pic.bmp.png", "png:pic.bmp"}},
         "",
         "",
         {{"pic.bmp.png", "old"}}},
        {"NoClobberIntoAMissingFolder",
         {"@pic.bmp", "-n", "-o", "@none/out.png"},
         5,
         "none/out.png: cannot write the target: cannot create a file in",
         {},
         {},
         "",
         ""},
        // Pipes: byte for byte what the file-to-file conversion writes.
        {"StandardInputToFile",
         {"-", "-o", "@out.png"},
         0,
         "",
         {"out.png"},
         {{"out.png", "png:photo.jpg"}},
         "",
         "photo.jpg"},
        {"StandardInputToStandardOutput",
         {"-", "--to", "png", "-o", "-"},
         0,
         "",
         {},
         {},
         "png:pic.bmp",
         "pic.bmp"},
        {"FileToStandardOutput", {"@photo.jpg", "--to", "tiff", "-o-"}, 0, "", {}, {}, "tif:photo.jpg", ""},
        {"VerboseStaysOffStandardOutput",
         {"@photo.jpg", "--to", "jpg", "-o", "-", "-v"},
         0,
         "photo.jpg (JPEG) -> standard output, ",
         {},
         {},
         "jpg:photo.jpg",
         ""},
        {"StandardOutputNeedsTo", {"@photo.jpg", "-o", "-"}, 2, "--to is missing", {}, {}, "", ""},
        {"StandardInputNeedsATarget",
         {"-", "--to", "png"},
         2,
         "standard input has no name",
         {},
         {},
         "",
         "pic.bmp"},
        {"StandardInputNotAPicture",
         {"-", "--to", "png", "-o", "@out.png"},
         4,
         "standard input: no reader takes this file",
         {},
         {},
         "",
         "notes.txt"},
        {"StandardInputOnlyOnce", {"-", "-", "--to", "png"}, 2, "only once", {}, {}, "", "pic.bmp"},
        // Lists of names.
        {"FilesFromLines",
         {"--files-from", "@list", "--to", "bmp"},
         0,
         "2 files: 2 converted",
         {"photo.jpg.bmp", "two words.bmp.bmp"},
         {{"two words.bmp.bmp", "bmp:two words.bmp"}, {"photo.jpg.bmp", "bmp:photo.jpg"}},
         "",
         "",
         {{"list", "@two words.bmp\n\n@photo.jpg\n"}}},
        {"FilesFromStandardInputNulSeparated",
         {"--files-from", "-", "-0", "--to", "png", "--replace-extension"},
         0,
         "2 files: 2 converted",
         {"photo.png", "two words.png"},
         {{"two words.png", "png:two words.bmp"}, {"photo.png", "png:photo.jpg"}},
         "",
         "list0",
         {{"list0", std::string("@two words.bmp\0@photo.jpg\0", 26)}}},
        {"FilesFromAndArguments",
         {"@pic.bmp", "--files-from=@list", "--to", "png", "-q"},
         0,
         "",
         {"photo.jpg.png", "pic.bmp.png"},
         {},
         "",
         "",
         {{"list", "@photo.jpg"}}},
        {"FilesFromMissingList",
         {"--files-from", "@nolist", "--to", "png"},
         3,
         "nolist: cannot read the list of files",
         {},
         {},
         "",
         ""},
        {"NulWithoutList",
         {"@pic.bmp", "-0", "--to", "png"},
         2,
         "-0 applies only to --files-from",
         {},
         {},
         "",
         ""},
        // Reports.
        {"VerboseNamesSourceTargetSizeAndTime",
         {"@pic.bmp", "--to", "png", "--verbose"},
         0,
         "pic.bmp (BMP) -> ",
         {"pic.bmp.png"},
         {},
         "",
         ""},
        {"FailureNamesTheFileAndReason",
         {"@notes.txt", "--to", "png"},
         4,
         "notes.txt: no reader takes this file",
         {},
         {},
         "",
         ""},
    };
    return cases;
}

// Carries no state of its own; what the cases share lives in the statics of the test body.
class CliInterface : public testing::TestWithParam<Case> {};
using test::PrintTo;

// Sets up a folder for the row, records what is in it, runs the program there, then checks status,
// both output streams, new entries, file contents and leftovers. All checks are EXPECTs, so one
// failing row reports everything that differs.
TEST_P(CliInterface, StatusOutputAndFiles) {
    // Made by the first case and shared by the later ones in the process, which keeps the fixtures
    // and cached references from being rebuilt per row. The folder is declared first because the
    // fixtures live in it, and so it is destroyed last.
    static ScratchDir scratch;
    static Fixtures fixtures(scratch);
    const Case& c = GetParam();
    const fs::path folder = scratch.Path() / c.name;
    fs::create_directory(folder);
    fixtures.CopyInto(folder);
    // These are written before the tree is recorded, so they do not count as created, and after
    // the fixtures, in the same folder.
    for (const auto& [name, text] : c.made) {
        const std::string expanded = Expand(text, folder);
        WriteBytes((folder / name).string(), std::vector<uint8_t>(expanded.begin(), expanded.end()));
    }
    // Anything that appears after this point is the run's doing. A file replaced in place, as in
    // ExistingTargetIsReplacedByDefault, goes unnoticed here and needs an entry in `contents`.
    const std::set<std::string> before = Tree(folder);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(Expand(argument, folder));

    // Standard input is taken from the case's own folder, so it can be a fixture such as photo.jpg
    // or a made file such as list0. With /dev/null otherwise, a run that reads it by mistake sees
    // the end of input instead of waiting.
    const Outcome outcome =
        RunProgram(arguments, c.stdinFrom.empty() ? "/dev/null" : (folder / c.stdinFrom).string());

    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // An empty errHas demands silence, which is how the rows prove that a single successful file
    // prints nothing. Otherwise a piece is enough, since the messages also carry folder paths and
    // times.
    if (c.errHas.empty()) {
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_NE(outcome.err.find(c.errHas), std::string::npos) << outcome.err;
    }
    std::vector<std::string> created;
    // Tree() yields sorted names, so the row must list them in the same byte order:
    // "out/sub/photo.jpg.png" comes before "out/sub/pic.bmp.png" because 'h' sorts before 'i'.
    for (const std::string& name : Tree(folder)) {
        if (!before.contains(name)) created.push_back(name);
    }
    EXPECT_EQ(created, c.created) << "no temporary file, pixel store or stray target";
    // Turns a row's description into bytes: "text:old" gives "old", "original:photo.jpg" the
    // untouched fixture, and "png:pic.bmp" is split at its first colon into a format and a source
    // for Reference(). The two prefixes are tested first, or "text" and "original" would be taken
    // for formats.
    const auto expected = [&](const std::string& is) -> std::string {
        if (is.starts_with("text:")) return is.substr(5);
        if (is.starts_with("original:")) return fixtures.Original(is.substr(9));
        const size_t colon = is.find(':');
        return fixtures.Reference(is.substr(0, colon), is.substr(colon + 1));
    };
    for (const Content& content : c.contents) {
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both pictures' raw bytes on a
        // mismatch.
        EXPECT_TRUE(Text(ReadBytes((folder / content.file).string())) == expected(content.is))
            << content.file << " should hold " << content.is;
    }
    if (c.stdoutIs.empty()) {
        EXPECT_EQ(outcome.out, "");
    } else {
        // The whole stream must match, so a single report line straying onto standard output fails
        // the case. The message gives only the size, not the binary data.
        EXPECT_TRUE(outcome.out == expected(c.stdoutIs))
            << "stdout should hold " << c.stdoutIs << " (" << outcome.out.size() << " bytes)";
    }
    EXPECT_EQ(scratch.PixelStores(), std::vector<std::string>{});
    // Looks only at the top level of the shared scratch folder, where the case folders also stand.
    // Since that folder outlives the case, a leftover makes later cases fail too; the first one to
    // fail is the one to look at.
    EXPECT_EQ(std::count_if(fs::directory_iterator(scratch.Path()), fs::directory_iterator(),
                            [](const fs::directory_entry& entry) {
                                return entry.path().filename().string().starts_with("velmora-convert");
                            }),
              0)
        << "no spool or private folder left in the temporary folder";
}

// The row's name becomes the suffix, so one case can be run by a filter such as
// Table/CliInterface.StatusOutputAndFiles/ReplaceExtension.
INSTANTIATE_TEST_SUITE_P(Table, CliInterface, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
