// keldor-cli commands that write a new file: what they leave under the target's name when
// killed half-way, and which existing files they refuse to replace.

#include "CliRun.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Starts keldor-cli with args (no shell) and its own temporary folder; its process id.
pid_t StartCli(const std::vector<std::string>& args, const std::string& tmp)
{
    const pid_t child = fork();
    if (child == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", tmp.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KELDOR_CLI_PATH));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KELDOR_CLI_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

// The largest file in folder.
std::uintmax_t LargestFile(const fs::path& folder)
{
    std::uintmax_t largest = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        std::error_code sizeError;
        const auto size = item.file_size(sizeError);
        if (!sizeError)
            largest = std::max(largest, size);
    }
    return largest;
}

// Killed once the files it writes in folder reach `at` bytes. True when it was killed then,
// false when it ended first.
bool KillWhenWritten(pid_t child, const fs::path& folder, std::uintmax_t at)
{
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return false;
        if (LargestFile(folder) >= at) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

class CliWriteSafety : public ::testing::Test {
protected:
    TempDir m_dir;
    CliRunner m_cli;
};

// Killed while the volumes are copied and while the directory is fixed up: the target's name
// holds nothing or the whole archive, never part of one.
TEST_F(CliWriteSafety, AKilledMergeLeavesNoHalfArchiveUnderTheTargetsName)
{
    int status = 0;
    fs::create_directories(m_dir.Path() / "src");
    fs::create_directories(m_dir.Path() / "tmp");
    RunCommand("head -c 24000000 /dev/urandom > " + Q(m_dir.File("src/noise.bin")) + " && cd " +
                   Q(m_dir.File("src")) + " && zip -q -0 -s 1m " + Q(m_dir.File("split.zip")) + " noise.bin",
               &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> args{"merge", ""};
    for (int n = 1;; ++n) {
        const std::string volume = m_dir.File((n < 10 ? "split.z0" : "split.z") + std::to_string(n));
        if (!fs::exists(volume))
            break;
        args.push_back(volume);
    }
    ASSERT_GE(args.size(), 20u);
    args.push_back(m_dir.File("split.zip"));

    int killedCount = 0;
    for (const std::uintmax_t at : {std::uintmax_t{1} << 20, std::uintmax_t{9} << 20, std::uintmax_t{17} << 20,
                                    std::uintmax_t{21} << 20}) {
        SCOPED_TRACE("killed at " + std::to_string(at) + " bytes written");
        const fs::path out = m_dir.Path() / ("out" + std::to_string(at));
        fs::create_directories(out);
        const std::string target = (out / "joined.zip").string();
        args[1] = target;
        const bool killed = KillWhenWritten(StartCli(args, m_dir.File("tmp")), out, at);
        killedCount += killed ? 1 : 0;
        if (!fs::exists(target))
            continue;
        EXPECT_EQ(Python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())", Q(target)), "None\n")
            << (killed ? "killed" : "finished") << ", yet the target is no whole archive";
    }
    EXPECT_GT(killedCount, 0) << "no run was killed half-way";
}

} // namespace
