// One walk below an extraction folder serving file after file: the folders it keeps open
// must never let a link planted beside or below them through, nor run out of descriptors.

#include "platform/FolderWalk.h"

#include "support/ScratchFolder.h"

#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using keldor::test::ReadTextFile;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;
namespace fs = std::filesystem;

namespace {

bool Write(keldor::FolderWalk& walk, const std::string& relative, const std::string& text, std::string* why = nullptr)
{
    keldor::BelowResult r = walk.CreateFile(relative, 0644);
    if (why != nullptr)
        *why = r.reason;
    return r.fd.Valid() && ::write(r.fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(FolderWalk, KeptFoldersLetNoLinkPlantedBetweenFilesThrough)
{
    ScratchFolder scratch;
    const std::string base = scratch / "dest";
    const std::string outside = scratch / "outside";
    fs::create_directories(outside);
    keldor::FolderWalk walk(base);
    ASSERT_TRUE(Write(walk, "a/b/one.txt", "1"));

    // Planted while the walk keeps a and a/b open: a sibling folder, a folder below the kept
    // one, and the next file itself, each a link leading outside.
    fs::create_directory_symlink(outside, base + "/a/sibling");
    fs::create_directory_symlink(outside, base + "/a/b/below");
    fs::create_symlink(outside + "/victim.txt", base + "/a/b/two.txt");
    WriteTextFile(outside + "/victim.txt", "precious");

    struct Case {
        const char* relative;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{{"a/sibling/x.txt", "link \"a/sibling\""},
                                           {"a/b/below/x.txt", "link \"a/b/below\""},
                                           {"a/b/two.txt", "is a link"}}) {
        SCOPED_TRACE(c.relative);
        std::string why;
        EXPECT_FALSE(Write(walk, c.relative, "evil", &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(walk.LinkOnTheWay("a/sibling/x.txt"), "the path passes through the link \"a/sibling\"");
    EXPECT_EQ(walk.LinkOnTheWay("a/b/two.txt"), "") << "the file itself is no folder on the way";
    EXPECT_TRUE(walk.Exists("a/b/two.txt")) << "a link there is something there, never followed";
    EXPECT_FALSE(walk.Exists("a/sibling/victim.txt")) << "looked at through the link";
    EXPECT_EQ(ReadTextFile(outside + "/victim.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

    // The kept folders still serve the files that are fine, and a file already there is
    // replaced in place.
    ASSERT_TRUE(Write(walk, "a/b/three.txt", "3"));
    ASSERT_TRUE(Write(walk, "a/b/one.txt", "new"));
    EXPECT_EQ(ReadTextFile(base + "/a/b/one.txt"), "new");
    EXPECT_EQ(ReadTextFile(base + "/a/b/three.txt"), "3");
}

TEST(FolderWalk, AFileWhereAFolderGoesOrAFifoWhereTheFileGoesFailsWithoutWaiting)
{
    ScratchFolder scratch;
    const std::string base = scratch / "dest";
    keldor::FolderWalk walk(base);
    ASSERT_TRUE(Write(walk, "plain", "x"));
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(Write(walk, "plain/x.txt", "y", &why));
    EXPECT_NE(why.find("cannot open the folder \"plain\""), std::string::npos) << why;
    EXPECT_FALSE(walk.Exists("plain/x.txt"));
    // Without a reader a FIFO refuses the open at once; with one it would be no plain file.
    EXPECT_FALSE(Write(walk, "fifo", "y", &why));
    EXPECT_NE(why.find("\"fifo\""), std::string::npos) << why;
}

TEST(FolderWalk, APathThousandsOfFoldersDeepKeepsFewDescriptorsAndWalksBackUp)
{
    ScratchFolder scratch;
    const std::string base = scratch / "dest";
    keldor::FolderWalk walk(base);
    std::string deep;
    for (int i = 0; i < 3000; ++i)
        deep += "d/";
    const std::size_t before = OpenDescriptors();
    ASSERT_TRUE(Write(walk, deep + "f.txt", "deep"));
    ASSERT_TRUE(Write(walk, deep + "g.txt", "deep too"));
    EXPECT_LT(OpenDescriptors(), before + 40);
    // Back up to a folder below the outer ones kept, then to the top.
    const std::string middle = deep.substr(0, 2 * 100);
    ASSERT_TRUE(Write(walk, middle + "m.txt", "middle"));
    ASSERT_TRUE(Write(walk, "top.txt", "top"));
    ASSERT_TRUE(Write(walk, deep + "h.txt", "deep again"));
    struct stat st {};
    EXPECT_EQ(::stat((base + "/top.txt").c_str(), &st), 0);
    EXPECT_LT(OpenDescriptors(), before + 40);
}

} // namespace
