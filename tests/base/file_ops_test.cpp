/*
 * Checks the path, file and temporary-name helpers against a real scratch folder. The
 * temporary-name tests rely on TMPDIR naming that folder while the ScratchDir lives, and they
 * change the variable to reach the fallback and failure cases. The separator tests work on text
 * alone, the last of them under a UTF-8 locale.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "base/file_ops.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

TEST(FileOps, ExistenceOfFilesAndFolders) {
    ScratchDir dir;
    EXPECT_EQ(FileExists(dir.Path().c_str()), 1);
    EXPECT_EQ(FileExists(dir.File("nothing").c_str()), 0);
    EXPECT_EQ(FileExists(""), 0);
    test::WriteBytes(dir.File("a"), {1});
    EXPECT_EQ(FileExists(dir.File("a").c_str()), 1);
    // No wildcard expansion: a pattern names nothing.
    EXPECT_EQ(FileExists(dir.File("*").c_str()), 0);
}

TEST(FileOps, IsDirectoryIgnoresOneTrailingSeparator) {
    ScratchDir dir;
    TextBuffer path;
    path.Assign(dir.Path().c_str());
    EXPECT_EQ(IsDirectory(path), 1);
    path.Append("/");
    EXPECT_EQ(IsDirectory(path), 1);
    test::WriteBytes(dir.File("file"), {1});
    path.Assign(dir.File("file").c_str());
    EXPECT_EQ(IsDirectory(path), 0);
    path.Assign(dir.File("missing").c_str());
    EXPECT_EQ(IsDirectory(path), 0);
}

TEST(FileOps, DeleteIfExists) {
    ScratchDir dir;
    // A missing file counts as success, since the name is gone either way.
    EXPECT_EQ(DeleteIfExists(dir.File("missing").c_str()), 1);
    test::WriteBytes(dir.File("a"), {1});
    EXPECT_EQ(DeleteIfExists(dir.File("a").c_str()), 1);
    EXPECT_EQ(FileExists(dir.File("a").c_str()), 0);
}

TEST(FileOps, FileSizeRewindsTheStream) {
    ScratchDir dir;
    test::WriteBytes(dir.File("empty"), {});
    test::WriteBytes(dir.File("five"), {1, 2, 3, 4, 5});
    FILE* empty = std::fopen(dir.File("empty").c_str(), "rb");
    FILE* five = std::fopen(dir.File("five").c_str(), "rb");
    EXPECT_EQ(FileSize(empty), 0u);
    EXPECT_EQ(std::ftell(empty), 0);
    // Moves the stream off its start, so that the position of 0 below shows that FileSize rewound
    // it.
    std::fgetc(five);
    EXPECT_EQ(FileSize(five), 5u);
    EXPECT_EQ(std::ftell(five), 0);
    // A null stream gives 0, the same as an empty file, so the result alone cannot tell them
    // apart.
    EXPECT_EQ(FileSize(nullptr), 0u);
    std::fclose(empty);
    std::fclose(five);
}

TEST(FileOps, TempNamesTakeTheLowestFreeCounter) {
    ScratchDir dir;
    test::WriteBytes(dir.File("PXLSTORE0.tmp"), {});
    test::WriteBytes(dir.File("PXLSTORE1.tmp"), {});
    TextBuffer name;
    ASSERT_EQ(MakeTempName(name, "PXLSTORE"), 1);
    EXPECT_EQ(std::string(name.Text()), dir.File("PXLSTORE2.tmp"));
    ::unlink(dir.File("PXLSTORE0.tmp").c_str());
    // Number 0 is free again while 1 is still taken, so the search has to start from zero on each
    // call rather than go on after the last name.
    ASSERT_EQ(MakeTempName(name, "PXLSTORE"), 1);
    EXPECT_EQ(std::string(name.Text()), dir.File("PXLSTORE0.tmp"));
}

TEST(FileOps, TempFolderComesFromTmpdir) {
    ScratchDir dir;
    TextBuffer folder;
    ASSERT_TRUE(TempFolder(folder));
    EXPECT_EQ(std::string(folder.Text()), dir.Path().string());
    ::setenv("TMPDIR", "", 1);
    ASSERT_TRUE(TempFolder(folder));
    // An empty TMPDIR is treated as if none were set, and /tmp is used.
    EXPECT_STREQ(folder.Text(), "/tmp");
    ::setenv("TMPDIR", dir.File("gone").c_str(), 1);
    TextBuffer name;
    name.Assign("unchanged");
    // With the folder missing no name can be made, and the caller's buffer must keep its old text.
    EXPECT_EQ(MakeTempName(name, "PXLSTORE"), 0);
    EXPECT_STREQ(name.Text(), "unchanged");
}

TEST(FileOps, TrailingSeparators) {
    TextBuffer path;
    // An empty path is no special case: it becomes "/", the root.
    AddTrailingSeparator(path);
    EXPECT_STREQ(path.Text(), "/");
    path.Assign("/tmp");
    AddTrailingSeparator(path);
    // The second call finds the separator in place and adds nothing.
    AddTrailingSeparator(path);
    EXPECT_STREQ(path.Text(), "/tmp/");
    EXPECT_EQ(StripTrailingSeparator(path), 1);
    EXPECT_STREQ(path.Text(), "/tmp");
    path.Assign("/");
    // Stripping does not spare the root: "/" becomes empty, and a further call returns 0 because
    // nothing is left to remove.
    EXPECT_EQ(StripTrailingSeparator(path), 1);
    EXPECT_TRUE(path.Empty());
    EXPECT_EQ(StripTrailingSeparator(path), 0);
}

// In GBK the second byte of a two-byte character may be 0x5C ('\\'); in UTF-8 no trailing byte is
// ever '/' (0x2F), so the character-wise last-character test sees a multibyte character whole.
TEST(FileOps, SeparatorTestSeesMultibyteCharacterWhole) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    TextBuffer path;
    // The three bytes E7 94 BB form one character in UTF-8.
    path.Assign("/tmp/\xE7\x94\xBB");
    AddTrailingSeparator(path);
    EXPECT_STREQ(path.Text(), "/tmp/\xE7\x94\xBB/");
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace velmora
