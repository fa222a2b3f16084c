// Checks over the built stub itself: what it links against, and a whole silent run under a
// virtual X server compared with Info-ZIP's unzip of the same archive.

#include "SfxFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

// Starts argv with extra environment entries; stdout goes to outFd when it is not -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd = -1,
            int outAs = 1)
{
    // The extra entries come first: getenv takes the first of two equal names.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, outAs);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit status, or -1 after killing a child that ran past the deadline.
int WaitFor(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string Output(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const pid_t pid = Spawn(argv, {}, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (pid > 0)
        WaitFor(pid, std::chrono::seconds(30));
    return out;
}

TEST(Stub, NeedsOnlyTheCLibraryAndTheXLibraries)
{
    if (SPINDREL_SANITIZED)
        GTEST_SKIP() << "a sanitizer build links its runtimes dynamically";
    if (!OnPath("readelf"))
        GTEST_SKIP() << "readelf is not installed";
    const std::string dynamic = Output({"readelf", "-d", SPINDREL_BINARY});
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    const std::regex allowed(
        R"((libc|libm|libdl|libpthread|libX11|libXext|libXft|libXrender|libXcursor|libXfixes|libXinerama|libfontconfig|libfreetype|libxcb)\.so\.[0-9.]+|ld-linux-x86-64\.so\.2)");
    int count = 0;
    for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), needed), end; it != end; ++it) {
        const std::string library = (*it)[1];
        ++count;
        EXPECT_TRUE(std::regex_match(library, allowed)) << library << " must be linked in or not used";
    }
    EXPECT_GT(count, 0) << dynamic;
    EXPECT_EQ(dynamic.find("libstdc++"), std::string::npos);
    EXPECT_EQ(dynamic.find("libgcc_s"), std::string::npos);
    EXPECT_EQ(dynamic.find("libfltk"), std::string::npos);
    EXPECT_EQ(dynamic.find("libz."), std::string::npos);
    EXPECT_EQ(dynamic.find("libminizip"), std::string::npos);
}

// A virtual X server for the length of one test, on a display it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, fds[1], 3);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            WaitFor(m_pid, std::chrono::seconds(10));
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& Name() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

std::map<std::string, std::string> FilesBelow(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = sfxtest::ReadFile(entry.path().string());
    }
    return files;
}

TEST(Stub, SilentRunExtractsWhatUnzipExtracts)
{
    if (!OnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed: the stub needs an X display";
    if (!OnPath("unzip"))
        GTEST_SKIP() << "unzip is not installed: it is the judge here";
    sfxtest::Scratch scratch;
    std::string big(700000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919u) ^ (i >> 9));
    const std::string zip = sfxtest::BuildZip(
        scratch / "a.zip", {{"readme.txt", "read me\n"}, {"docs/", "", false, true}, {"docs/guide.txt", "guide"}, {"emptydir/", "", false, true},
                            {"data/big.bin", big}, {"data/stored.bin", big.substr(0, 50000), false},
                            {"data/empty.txt", ""}, {"name with spaces.txt", "spaces"}});
    const std::string stub = sfxtest::ReadFile(SPINDREL_BINARY);
    ASSERT_FALSE(stub.empty());
    const std::string out = scratch / "out";
    const std::string trailer = sfxtest::TrailerBytes(0, out, "<none>");
    const std::string sfx = scratch / "bundle.run";
    sfxtest::WriteFile(sfx, stub + zip + trailer + sfxtest::U32(static_cast<std::uint32_t>(stub.size() + zip.size())),
                       0755);

    std::vector<std::string> env {"DISPLAY=", "XDG_CONFIG_HOME=" + scratch.Path() + "/cfg"};
    if (SPINDREL_SANITIZED) {
        // fontconfig and Xft keep their caches until exit; those are not the stub's leaks.
        sfxtest::WriteFile(scratch / "lsan.supp", "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n");
        env.push_back("LSAN_OPTIONS=suppressions=" + (scratch / "lsan.supp"));
    }
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    env[0] += display.Name();
    const pid_t pid = Spawn({sfx, "/s"}, env);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitFor(pid, std::chrono::seconds(60)), 0) << "a silent run ends by itself";

    const pid_t unzip = Spawn({"unzip", "-q", scratch / "a.zip", "-d", scratch / "ref"}, {});
    ASSERT_EQ(WaitFor(unzip, std::chrono::seconds(60)), 0);
    const auto expected = FilesBelow(scratch / "ref");
    const auto actual = FilesBelow(out);
    EXPECT_EQ(expected.size(), 6u);
    EXPECT_TRUE(actual == expected) << "the stub and unzip disagree";
    // Both make the empty folder.
    EXPECT_TRUE(fs::is_directory(scratch / "ref/emptydir"));
    EXPECT_TRUE(fs::is_directory(out + "/emptydir"));
}

} // namespace
