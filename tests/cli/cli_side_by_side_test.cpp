// Several keldor-cli runs at once, as a user's scripts start them: repairs that share the
// temporary folder, writers of one archive.

#include "CliRun.h"
#include "support/WorkerFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Two adds and a remove started together on one archive: each either waits for the others
// and does all it was asked, or fails saying the archive is in use; nothing that one of them
// reported done is lost, and the archive stays whole.
TEST_F(CliSideBySide, WritersOfOneArchiveTakeTurns)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path work = m_dir.Path() / ("round" + std::to_string(round));
        fs::create_directories(work / "a");
        fs::create_directories(work / "b");
        ZipBuilder zb;
        zb.AddEntry(FileEntry("keep.txt", "kept"));
        for (int i = 0; i < 8; ++i)
            zb.AddEntry(FileEntry("old" + std::to_string(i) + ".txt", std::string(20000, 'o')));
        const std::string zip = m_dir.Write("round" + std::to_string(round) + "/shared.zip", zb.Finish());
        std::string aFiles;
        std::string bFiles;
        for (int i = 0; i < 8; ++i) {
            aFiles += " a/a" + std::to_string(i) + ".txt";
            bFiles += " b/b" + std::to_string(i) + ".txt";
            m_dir.Write("round" + std::to_string(round) + "/a/a" + std::to_string(i) + ".txt",
                        std::string(300000 + i, static_cast<char>('a' + i)));
            m_dir.Write("round" + std::to_string(round) + "/b/b" + std::to_string(i) + ".txt",
                        std::string(300000 + i, static_cast<char>('A' + i)));
        }
        struct Writer {
            std::string name;
            std::string args;
            pid_t pid = 0;
            int status = -1;
        };
        std::vector<Writer> writers = {{"add a", "add shared.zip" + aFiles},
                                       {"add b", "add shared.zip" + bFiles},
                                       {"remove", "remove shared.zip old*"}};
        for (auto& w : writers) {
            const std::string out = (work / (w.name + ".txt")).string();
            const pid_t child = fork();
            if (child == 0) {
                const CliResult r = m_cli.RunIn(work.string(), w.args);
                WriteTextFile(out, r.out + "\n--\n" + r.err);
                ::_exit(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 99);
            }
            w.pid = child;
        }
        for (auto& w : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
            w.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        EXPECT_EQ(PeerTestProblems(zip), "");
        const auto names = PeerNames(zip);
        const auto has = [&names](const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        EXPECT_TRUE(has("keep.txt"));
        for (const auto& w : writers) {
            SCOPED_TRACE(w.name);
            const std::string said = ReadText((work / (w.name + ".txt")).string());
            if (w.status != 0) {
                EXPECT_NE(said.find("the archive is in use by another process"), std::string::npos) << said;
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                const std::string n = std::to_string(i);
                if (w.name == "add a")
                    EXPECT_TRUE(has("a/a" + n + ".txt")) << said;
                else if (w.name == "add b")
                    EXPECT_TRUE(has("b/b" + n + ".txt")) << said;
                else
                    EXPECT_FALSE(has("old" + n + ".txt")) << said;
            }
        }
    }
}

} // namespace
