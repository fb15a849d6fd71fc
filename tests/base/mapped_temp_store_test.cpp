#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    ASSERT_EQ(::stat(store.Path().Text(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 3);
    store.Release(true);
    EXPECT_TRUE(dir.PixelStores().empty());
}

TEST(MappedTempStore, RefusesZeroSizeAndEmptyPrefix) {
    ScratchDir dir;
    MappedTempStore store;
    EXPECT_EQ(store.Create(0, "PXLSTORE"), 0);
    EXPECT_EQ(store.Create(16, ""), 0);
    EXPECT_EQ(store.View(), nullptr);
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(MappedTempStore, DestructionClosesButKeepsTheFile) {
    ScratchDir dir;
    {
        MappedTempStore store;
        ASSERT_EQ(store.Create(8, "PXLSTORE"), 1);
        store.View()[7] = 42;
    }
    const auto bytes = test::ReadBytes(dir.File("PXLSTORE0.tmp"));
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[7], 42);
}

TEST(MappedTempStore, TwoLiveStoresGetTwoNamesAndFreedNamesAreReused) {
    ScratchDir dir;
    MappedTempStore first, second, third;
    ASSERT_EQ(first.Create(4, "PXLSTORE"), 1);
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
    ASSERT_EQ(::symlink(dir.File("dangling").c_str(), dir.File("PXLSTORE1.tmp").c_str()), 0);
    MappedTempStore store;
    ASSERT_EQ(store.Create(64, "PXLSTORE"), 1);
    EXPECT_EQ(std::string(store.Path().Text()), dir.File("PXLSTORE2.tmp"));
    store.Release(true);
    EXPECT_EQ(test::ReadBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("dangling")));
    struct stat info;
    EXPECT_EQ(::lstat(dir.File("PXLSTORE0.tmp").c_str(), &info), 0);
    EXPECT_EQ(::lstat(dir.File("PXLSTORE1.tmp").c_str(), &info), 0);
}

TEST(MappedTempStore, MissingTemporaryFolderFailsCleanly) {
    ScratchDir dir;
    ::setenv("TMPDIR", dir.File("gone").c_str(), 1);
    MappedTempStore store;
    EXPECT_EQ(store.Create(16, "PXLSTORE"), 0);
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace velmora
