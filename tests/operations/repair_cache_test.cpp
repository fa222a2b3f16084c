// The repair's cache folders: one of its own per run, locked while the run lasts, so that
// clearing the temporary folder or a later run removes only what killed runs left behind.

#include "operations/RepairCache.h"

#include "support/FaultInjection.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RepairCache, EachRunHasAPrivateFolderOfItsOwnThatGoesWithIt)
{
    ScratchFolder scratch;
    std::string why;
    auto first = RepairCache::Create(String(scratch.Path()), why);
    auto second = RepairCache::Create(String(scratch.Path()), why);
    ASSERT_TRUE(first && second) << why;
    const std::string a(first->Path().View());
    const std::string b(second->Path().View());
    EXPECT_NE(a, b);
    for (const auto& path : {a, b}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(scratch.Path()));
        EXPECT_EQ(fs::path(path).filename().string().rfind(kRepairCachePrefix, 0), 0u);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(IsCacheInUse(String(path)));
    }
    WriteTextFile(b + "/entry.bin", "waiting to be added");
    first.reset();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadTextFile(b + "/entry.bin"), "waiting to be added") << "one run's end leaves the other's cache";
    second.reset();
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

// Clearing keeps the caches of runs still going, here and in another process, and removes
// everything else: caches of killed runs, a cache's name on a file or a link, other files.
TEST(RepairCache, ClearingTheTemporaryFolderKeepsOnlyTheCachesInUse)
{
    ScratchFolder scratch;
    std::string why;
    auto ours = RepairCache::Create(String(scratch.Path()), why);
    ASSERT_TRUE(ours) << why;
    WriteTextFile(std::string(ours->Path().View()) + "/data.bin", "ours");

    // A run still going in another process.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t other = fork();
    if (other == 0) {
        std::string childWhy;
        auto cache = RepairCache::Create(String(scratch.Path()), childWhy);
        WriteTextFile(std::string(cache->Path().View()) + "/busy.txt", "in use");
        char c = 'r';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        cache.reset();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    struct Release {
        int fd;
        ~Release()
        {
            const char r = 'r';
            (void)!::write(fd, &r, 1);
        }
    } releaseOther{release[1]};
    // After it (a new run clears what killed ones left): a run killed half-way leaves its
    // cache, with a file in it.
    ASSERT_TRUE(ChildKilled([&] {
        std::string childWhy;
        auto cache = RepairCache::Create(String(scratch.Path()), childWhy);
        WriteTextFile(std::string(cache->Path().View()) + "/plain.txt", "left behind");
        std::raise(SIGKILL);
    }));

    fs::create_directories(scratch / "viewed/sub");
    WriteTextFile(scratch / "viewed/sub/a.txt", "extracted to view");
    WriteTextFile(scratch / "TmpRepairCache-afile", "not a folder");
    ScratchFolder outside;
    WriteTextFile(outside / "keep.txt", "outside");
    fs::create_directory_symlink(outside.Path(), scratch / "TmpRepairCache-alink");
    ASSERT_EQ(Names(scratch.Path()).size(), 6u);

    ClearTemporaryFolder(String(scratch.Path()));
    std::vector<std::string> left = Names(scratch.Path());
    ASSERT_EQ(left.size(), 2u);
    int busy = 0;
    for (const auto& name : left) {
        EXPECT_EQ(name.rfind(kRepairCachePrefix, 0), 0u) << name;
        busy += fs::exists(scratch / (name + "/busy.txt")) ? 1 : 0;
    }
    EXPECT_EQ(busy, 1) << "the other process's cache stays";
    EXPECT_EQ(ReadTextFile(std::string(ours->Path().View()) + "/data.bin"), "ours");
    EXPECT_EQ(ReadTextFile(outside / "keep.txt"), "outside") << "a link is removed, never followed";

    (void)!::write(release[1], &c, 1);
    releaseOther.fd = -1;
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ours.reset();
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
    for (const int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

// A new run clears what killed runs left, but never a cache in use.
TEST(RepairCache, ANewRunRemovesTheCachesKilledRunsLeft)
{
    ScratchFolder scratch;
    std::string why;
    auto running = RepairCache::Create(String(scratch.Path()), why);
    ASSERT_TRUE(running) << why;
    fs::create_directories(scratch / "TmpRepairCache-k1lled/sub");
    WriteTextFile(scratch / "TmpRepairCache-k1lled/sub/secret.txt", "decrypted");
    WriteTextFile(scratch / "user file.txt", "not a cache");
    auto next = RepairCache::Create(String(scratch.Path()), why);
    ASSERT_TRUE(next) << why;
    EXPECT_FALSE(fs::exists(scratch / "TmpRepairCache-k1lled"));
    EXPECT_TRUE(fs::exists(running->Path().c_str()));
    EXPECT_EQ(ReadTextFile(scratch / "user file.txt"), "not a cache");
}

} // namespace
