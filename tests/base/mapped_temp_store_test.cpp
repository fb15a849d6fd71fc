/*
 * Checks a memory-mapped store backed by a temporary file whose name is removed while the store
 * lives. Create picks a numbered name in the temporary folder, and the tests then look at the
 * store from three sides: through the mapping, through the descriptor and by listing the folder.
 * Path() still tells the name that was used, although no file carries it any more. The remaining
 * tests cover planted links and the failures that Create reports through Failure().
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/mapped_temp_store.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

TEST(MappedTempStore, NewStoreReadsAsZerosAndIsPrivate) {
    ScratchDir dir;
    MappedTempStore store;
    ASSERT_EQ(store.Create(3, "PXLSTORE"), 1);
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.View()[0], 0);
    EXPECT_EQ(store.View()[2], 0);
    EXPECT_EQ(std::string(store.Path().Text()), dir.File("PXLSTORE0.tmp"));
    struct stat info;
    ASSERT_EQ(::fstat(store.Descriptor(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The file has exactly the size asked for, not one rounded up to a page.
    EXPECT_EQ(info.st_size, 3);
    EXPECT_TRUE(store.Failure().IsOk());
    store.Release(true);
    EXPECT_TRUE(dir.PixelStores().empty());
}

TEST(MappedTempStore, RefusesZeroSizeAndEmptyPrefix) {
    ScratchDir dir;
    MappedTempStore store;
    EXPECT_EQ(store.Create(0, "PXLSTORE"), 0);
    EXPECT_EQ(store.Create(16, ""), 0);
    // After a refused Create there is no mapping, so View() must be null.
    EXPECT_EQ(store.View(), nullptr);
    EXPECT_TRUE(dir.Entries().empty());
}

// The name goes as soon as the file exists, so no way the process ends can leave it behind; the
// bytes live on in the file the mapping holds.
TEST(MappedTempStore, NameIsGoneWhileTheStoreLives) {
    ScratchDir dir;
    MappedTempStore store;
    ASSERT_EQ(store.Create(8, "PXLSTORE"), 1);
    EXPECT_TRUE(dir.Entries().empty());
    store.View()[7] = 42;
    uint8_t last = 0;
    // Reading through the descriptor shows that the mapping is shared with the file; a private
    // mapping would keep the 42 to itself.
    ASSERT_EQ(::pread(store.Descriptor(), &last, 1, 7), 1);
    EXPECT_EQ(last, 42);
    struct stat info;
    ASSERT_EQ(::fstat(store.Descriptor(), &info), 0);
    // A link count of zero means that no name is left in any folder, and the open file alone keeps
    // the data.
    EXPECT_EQ(info.st_nlink, 0u);
}

TEST(MappedTempStore, TwoLiveStoresGetTwoNamesAndFreedNamesAreReused) {
    ScratchDir dir;
    MappedTempStore first, second, third;
    ASSERT_EQ(first.Create(4, "PXLSTORE"), 1);
    // The folder no longer lists the first store's file, yet the second store must get number 1: a
    // number stays taken until its store is released.
    ASSERT_EQ(second.Create(4, "PXLSTORE"), 1);
    EXPECT_EQ(std::string(second.Path().Text()), dir.File("PXLSTORE1.tmp"));
    first.Release(true);
    ASSERT_EQ(third.Create(4, "PXLSTORE"), 1);
    EXPECT_EQ(std::string(third.Path().Text()), dir.File("PXLSTORE0.tmp"));
}

// Something planted under the next free name in the shared folder is stepped over, never
// followed or deleted.
TEST(MappedTempStore, PlantedSymlinkIsNotFollowed) {
    ScratchDir dir;
    const std::string victim = dir.File("victim");
    test::WriteBytes(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(victim.c_str(), dir.File("PXLSTORE0.tmp").c_str()), 0);
    // This link points at nothing. A check that follows links would call the name free, and
    // creating a file through it would make "dangling" in its place.
    ASSERT_EQ(::symlink(dir.File("dangling").c_str(), dir.File("PXLSTORE1.tmp").c_str()), 0);
    MappedTempStore store;
    ASSERT_EQ(store.Create(64, "PXLSTORE"), 1);
    EXPECT_EQ(std::string(store.Path().Text()), dir.File("PXLSTORE2.tmp"));
    store.Release(true);
    EXPECT_EQ(test::ReadBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("dangling")));
    struct stat info;
    // lstat looks at the link itself; stat would follow it and fail on the dangling one even
    // though the link is still there.
    EXPECT_EQ(::lstat(dir.File("PXLSTORE0.tmp").c_str(), &info), 0);
    EXPECT_EQ(::lstat(dir.File("PXLSTORE1.tmp").c_str(), &info), 0);
}

TEST(MappedTempStore, MissingTemporaryFolderFailsCleanlyWithAReason) {
    ScratchDir dir;
    ::setenv("TMPDIR", dir.File("gone").c_str(), 1);
    MappedTempStore store;
    EXPECT_EQ(store.Create(16, "PXLSTORE"), 0);
    EXPECT_EQ(store.Failure().Code(), StatusCode::TempFolder);
    EXPECT_EQ(store.Failure().Errno(), ENOENT);
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_TRUE(dir.Entries().empty());
}

// A folder we may not write: the reason names the step and the system's answer.
TEST(MappedTempStore, UnwritableFolderNamesTheFailingStep) {
    // Permission bits do not hold root back, so Create would succeed and the checks below would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    ScratchDir dir;
    const std::string locked = dir.File("locked");
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    ::setenv("TMPDIR", locked.c_str(), 1);
    MappedTempStore store;
    EXPECT_EQ(store.Create(16, "PXLSTORE"), 0);
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_EQ(store.Failure().Errno(), EACCES);
    EXPECT_EQ(store.Failure().Detail(), "cannot create the pixel store");
}

}  // namespace
}  // namespace velmora
