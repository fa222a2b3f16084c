// Files and folders Keldor creates where others could have planted something: below an
// extraction folder, in the temporary folder, beside an archive being replaced.

#include "platform/PrivateFolder.h"
#include "platform/ReplaceFile.h"
#include "platform/SafeCreate.h"

#include "support/ScratchFolder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using keldor::test::ReadTextFile;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;
namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path)
{
    // lstat reports on a link itself instead of its target. A failed call gives 07777, a value
    // none of the tests expects, so a missing path fails the comparison instead of passing by
    // chance.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(SafeCreate, WalksBelowTheFolderAndRefusesEveryLinkOnTheWay)
{
    ScratchFolder scratch;
    const std::string base = (scratch / "dest");
    const std::string outside = (scratch / "outside");
    fs::create_directories(outside);
    fs::create_directories(base + "/real");
    // Links are planted at two depths, directly in the base and below a real folder, so the
    // refusal has to hold at each step of the walk and not just the first.
    fs::create_directory_symlink(outside, base + "/link");
    fs::create_directory_symlink(outside, base + "/real/deeper");
    WriteTextFile(outside + "/victim.txt", "precious");
    fs::create_symlink(outside + "/victim.txt", base + "/real/file-link.txt");

    struct Case {
        const char* relative;
        bool created;
        const char* why; // part of the reason when refused
    };
    // The accepted paths cover a file in the base, one whose parent folders do not exist yet, and
    // one in an existing folder. real/c.txt is also the file the removal check below works on.
    const std::vector<Case> cases = {
        {"a.txt", true, ""},
        {"new/folders/b.txt", true, ""},
        {"real/c.txt", true, ""},
        {"link/victim.txt", false, "link \"link\""},
        {"link/new/x.txt", false, "link \"link\""},
        {"real/deeper/x.txt", false, "link \"real/deeper\""},
        {"real/file-link.txt", false, "is a link"},
        {"..", false, "no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        keldor::BelowResult r = keldor::CreateFileBelow(base, c.relative, 0644);
        EXPECT_EQ(r.fd.Valid(), c.created) << r.reason;
        if (!c.created)
            EXPECT_NE(r.reason.find(c.why), std::string::npos) << r.reason;
        else
            EXPECT_EQ(::write(r.fd.Get(), "x", 1), 1);
    }
    EXPECT_EQ(ReadTextFile(base + "/new/folders/b.txt"), "x");
    EXPECT_EQ(ReadTextFile(outside + "/victim.txt"), "precious");
    // link/new/x.txt needs a new folder. Had the missing parents been made before the link was
    // noticed, "new" would now stand in the outside folder.
    EXPECT_FALSE(fs::exists(outside + "/new"));

    EXPECT_EQ(keldor::LinkBelow(base, "link/victim.txt"), "the path passes through the link \"link\"");
    EXPECT_EQ(keldor::LinkBelow(base, "real/file-link.txt"), "") << "the file itself is not a folder on the way";
    // A missing folder is not a link, so the answer is empty, the same as for a clear path.
    EXPECT_EQ(keldor::LinkBelow(base, "missing/x.txt"), "");
    EXPECT_FALSE(keldor::OpenFolderBelow(base, "real/deeper/more").fd.Valid());
    EXPECT_FALSE(fs::exists(outside + "/more"));
    EXPECT_TRUE(keldor::RemoveFileBelow(base, "real/c.txt"));
    EXPECT_FALSE(fs::exists(base + "/real/c.txt"));
    // The removal must fail at the link too, otherwise victim.txt would vanish from the outside
    // folder.
    EXPECT_FALSE(keldor::RemoveFileBelow(base, "link/victim.txt"));
    EXPECT_TRUE(fs::exists(outside + "/victim.txt"));
}

TEST(SafeCreate, NewFilesTakeTheGivenModeUnderTheUmask)
{
    ScratchFolder scratch;
    // The umask belongs to the whole process, so the old one is put back at the end. With 027,
    // mode 0755 becomes 0750, 0666 becomes 0640 and 0600 stays as it is.
    const mode_t old = ::umask(027);
    for (const mode_t mode : {mode_t{0755}, mode_t{0600}, mode_t{0666}}) {
        const std::string name = "f" + std::to_string(mode);
        keldor::BelowResult r = keldor::CreateFileBelow(scratch.Path(), name, mode);
        ASSERT_TRUE(r.fd.Valid()) << r.reason;
        EXPECT_EQ(ModeOf((scratch / name)), mode & ~mode_t{027});
    }
    ::umask(old);
}

TEST(PrivateFolder, CreatedOwnerOnlyAndRefusedWhenNotTheUsersOwn)
{
    ScratchFolder scratch;
    const std::string fresh = (scratch / "a/b/Trevanne Keldor");
    // An empty string means success; a refusal returns the reason as text.
    EXPECT_EQ(keldor::EnsurePrivateFolder(fresh), "");
    EXPECT_EQ(ModeOf(fresh), 0700u);

    const std::string loose = (scratch / "loose");
    fs::create_directories(loose);
    ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
    EXPECT_EQ(keldor::EnsurePrivateFolder(loose), "");
    EXPECT_EQ(ModeOf(loose), 0700u) << "a folder of ours is tightened";

    const std::string link = (scratch / "link");
    fs::create_directory_symlink(loose, link);
    EXPECT_NE(keldor::EnsurePrivateFolder(link).find("symbolic link"), std::string::npos);
    WriteTextFile((scratch / "file"), "x");
    EXPECT_NE(keldor::EnsurePrivateFolder((scratch / "file")).find("not a folder"), std::string::npos);
    // Giving a folder to another user takes root's rights, so an ordinary user's run leaves this
    // part out.
    if (::geteuid() == 0) {
        const std::string theirs = (scratch / "theirs");
        fs::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_NE(keldor::EnsurePrivateFolder(theirs).find("another user"), std::string::npos);
    }

    const std::string made = keldor::MakeFreshPrivateFolder(scratch.Path(), "Trevanne Keldor-");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(ModeOf(made), 0700u);
    // rfind with start position 0 can match at the very beginning alone, which makes it a prefix
    // test.
    EXPECT_EQ(fs::path(made).filename().string().rfind("Trevanne Keldor-", 0), 0u);
}

TEST(PrivateFolder, AFileSizeLimitFailsTheWriteInsteadOfKillingTheProgram)
{
    ScratchFolder scratch;
    const std::string path = (scratch / "big");
    // A child process takes the size limit and the signal setting, so neither reaches the other
    // tests. It leaves through _exit, which skips the exit handlers and stream buffers copied from
    // the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ignored signal is inherited across fork. Resetting it to the default first means that
        // surviving the write has to come from the call on the next line.
        std::signal(SIGXFSZ, SIG_DFL);
        keldor::IgnoreFileSizeSignal();
        // With a limit of 1000 bytes, the first write of 2000 stores 1000 and returns that count.
        // The second starts at the limit, stores nothing and fails with EFBIG.
        rlimit rl{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string data(2000, 'x');
        const ssize_t first = ::write(fd, data.data(), data.size());
        const ssize_t second = ::write(fd, data.data(), data.size());
        ::_exit(first == 1000 && second < 0 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReplaceFile, TheNewFileTakesTheNameOnlyWhenMoved)
{
    ScratchFolder scratch;
    const std::string target = (scratch / "archive.zip");
    WriteTextFile(target, "old");
    const std::string temp = keldor::CreateFileBeside(target);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(target).parent_path());
    // The name starts with a dot and the target's own name, which keeps the unfinished file out of
    // plain listings.
    EXPECT_EQ(fs::path(temp).filename().string().rfind(".archive.zip.", 0), 0u);
    WriteTextFile(temp, "new");
    // Writing the temporary file must leave the target's old contents readable until the move.
    EXPECT_EQ(ReadTextFile(target), "old");
    ASSERT_TRUE(keldor::MoveIntoPlace(temp, target));
    EXPECT_EQ(ReadTextFile(target), "new");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(keldor::CreateFileBeside((scratch / "missing/x.zip")).empty());
}

// A cache file without a name: nothing appears in the folder, even under a permissive umask,
// and the data is there to read back through the descriptor.
TEST(SafeCreate, AnUnlinkedFileLeavesNothingInItsFolder)
{
    ScratchFolder scratch;
    // With no umask bits to help, the 0600 checked below has to come from the mode the function
    // itself asks for.
    const mode_t old = ::umask(0);
    keldor::UniqueFd fd = keldor::CreateUnlinkedFile(scratch.Path());
    ::umask(old);
    ASSERT_TRUE(fd.Valid()) << std::strerror(errno);
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
    struct stat st {};
    ASSERT_EQ(::fstat(fd.Get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link count of zero means no name leads to the file; its storage goes when the last
    // descriptor is closed.
    EXPECT_EQ(st.st_nlink, 0u);
    ASSERT_EQ(::write(fd.Get(), "plain", 5), 5);
    char back[5] = {};
    // The write left the file position at 5, so pread names offset 0 explicitly.
    ASSERT_EQ(::pread(fd.Get(), back, 5, 0), 5);
    EXPECT_EQ(std::string(back, 5), "plain");
    EXPECT_FALSE(keldor::CreateUnlinkedFile(scratch / "missing").Valid());
}

} // namespace
