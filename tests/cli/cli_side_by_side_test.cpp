// Several keldor-cli runs at once, as a user's scripts start them: repairs that share the
// temporary folder, writers of one archive.

#include "CliRun.h"
#include "support/WorkerFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Starts `keldor-cli args` through the shell in the background, output to out; its pid.
pid_t StartInBackground(const CliRunner& cli, const std::string& args, const std::string& out)
{
    const pid_t child = fork();
    if (child == 0) {
        const CliResult r = cli.Run(args);
        WriteTextFile(out, r.out + "\n--\n" + r.err);
        ::_exit(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 99);
    }
    return child;
}

// An archive of count stored entries of size bytes each, every one with a byte changed.
std::string DamagedArchive(const TempDir& dir, const std::string& name, int count, std::size_t size)
{
    ZipBuilder zb;
    for (int i = 0; i < count; ++i) {
        std::string data = "entry " + std::to_string(i) + " begins here|";
        data.resize(size, static_cast<char>('a' + i % 26));
        zb.AddEntry(FileEntry("e" + std::to_string(i) + ".txt", data));
    }
    auto bytes = zb.Finish();
    for (int i = 0; i < count; ++i)
        bytes = WithFlippedByte(std::move(bytes), "entry " + std::to_string(i) + " begins here|");
    return dir.Write(name, bytes);
}

class CliSideBySide : public ::testing::Test {
protected:
    TempDir m_dir;
    CliRunner m_cli; // one user: one settings store, one temporary folder
};

// A long repair runs while short ones start and end beside it in the same temporary folder:
// none takes away the cache of another, so every damaged entry of each comes through.
TEST_F(CliSideBySide, RepairsSharingTheTemporaryFolderKeepTheirOwnCaches)
{
    const std::string big = DamagedArchive(m_dir, "big.zip", 12, 3u << 20);
    const std::string small = DamagedArchive(m_dir, "small.zip", 2, 1000);
    const pid_t longRun = StartInBackground(m_cli, "repair " + Q(big) + " -o " + Q(m_dir.File("big-fixed.zip")),
                                            m_dir.File("long.txt"));
    int shortRuns = 0;
    int status = 0;
    while (::waitpid(longRun, &status, WNOHANG) == 0) {
        const std::string target = m_dir.File("small-fixed" + std::to_string(shortRuns++) + ".zip");
        const auto r = m_cli.Run("repair " + Q(small) + " -o " + Q(target));
        EXPECT_NE(r.out.find("2 file(s) repaired"), std::string::npos) << r.out << r.err;
    }
    ASSERT_TRUE(WIFEXITED(status));
    const std::string said = ReadText(m_dir.File("long.txt"));
    EXPECT_NE(said.find("12 file(s) repaired"), std::string::npos) << said;
    EXPECT_EQ(said.find("Failed to repair"), std::string::npos) << said;
    EXPECT_EQ(PeerNames(m_dir.File("big-fixed.zip")).size(), 12u);
    EXPECT_GT(shortRuns, 1) << "the long repair ended before a short one could run beside it";
    std::size_t caches = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(m_cli.TempFolder(), ec))
        caches += item.path().filename().string().rfind("TmpRepairCache", 0) == 0 ? 1 : 0;
    EXPECT_EQ(caches, 0u) << "every run removed its own cache";
}

} // namespace
