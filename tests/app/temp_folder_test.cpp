// The temporary folder a front end prepares at start: private when it can be, a fresh private
// one when the configured folder is not the user's own, and the reason said either way.

#include "app/FileHelpers.h"

#include "support/ScratchFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using keldor::test::ScopedEnv;
using keldor::test::ScratchFolder;
namespace fs = std::filesystem;

namespace {

TEST(TempFolder, PreparedPrivateOrReplacedByAFreshPrivateOne)
{
    ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.Path());

    String folder(std::string_view(scratch / "Trevanne Keldor"));
    String why;
    ASSERT_TRUE(PrepareTempFolder(folder, why));
    EXPECT_TRUE(why.IsEmpty());
    EXPECT_EQ(std::string(folder.View()), scratch / "Trevanne Keldor");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Someone planted the folder's name as a link to a folder of their own.
    const std::string theirs = scratch / "theirs";
    fs::create_directories(theirs);
    fs::create_directory_symlink(theirs, scratch / "planted");
    String planted(std::string_view(scratch / "planted"));
    ASSERT_TRUE(PrepareTempFolder(planted, why));
    EXPECT_NE(std::string(why.View()).find("is a symbolic link"), std::string::npos) << why.View();
    EXPECT_EQ(std::string(planted.View()).rfind(scratch / "Trevanne Keldor-", 0), 0u) << planted.View();
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
