// Checks over the built stub itself: what it links against, and a whole silent run under a
// virtual X server compared with Info-ZIP's unzip of the same archive.

#include "SfxFixtures.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts child processes, waits for each under a deadline, and judges them by exit status, output
// and the files they leave behind. The run tests glue the stub's bytes, a freshly built zip and a
// trailer into one executable in a scratch folder, start it with "/s" against a private X server,
// then read the destination tree into a map from path to contents. That map is compared with what
// unzip wrote or with a table of expected results. Tests whose tools are not installed are skipped
// rather than failed.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Walks PATH one directory at a time, skipping empty entries. With "/usr/bin:/bin" the first colon
// is at 8, so the first candidate lies in "/usr/bin" and the search resumes at 9; there find
// returns npos, substr clamps the oversized length to the rest, and "/bin" is the last one tried.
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
    // The pointers below refer to the strings inside argv and env, so both must stay unchanged
    // until the spawn call returns. That is why env is filled completely first: growing it later
    // could move its strings.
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
    // The child sees outFd under the number outAs: 1 for captured output, 3 for the server's
    // display number. The parent keeps its own copy and has to close it.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, outAs);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and callers see a failed
    // start as -1.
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
            // After SIGKILL this blocking wait reaps the child, so no zombie is left.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Returns what the program wrote to standard output, or an empty string if the pipe or the start
// failed. It reads to the end before waiting, since a child with more output than the pipe holds
// would otherwise block and never exit. The 30 seconds therefore count only from the end of the
// output.
std::string Output(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    const pid_t pid = Spawn(argv, {}, fds[1]);
    // While the parent still holds the write end, read would never report end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // waitpid takes -1 to mean any child, so a failed start must not reach WaitFor.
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
    // Captures the name between the brackets: "(NEEDED) Shared library: [libc.so.6]" yields
    // "libc.so.6".
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    // regex_match has to cover the whole name, so "libc.so.6" passes while "libstdc++.so.6" does
    // not. A new dynamic dependency fails the test until it is listed here.
    const std::regex allowed(
        R"((libc|libm|libdl|libpthread|libX11|libXext|libXft|libXrender|libXcursor|libXfixes|libXinerama|libfontconfig|libfreetype|libxcb)\.so\.[0-9.]+|ld-linux-x86-64\.so\.2)");
    int count = 0;
    for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), needed), end; it != end; ++it) {
        const std::string library = (*it)[1];
        ++count;
        EXPECT_TRUE(std::regex_match(library, allowed)) << library << " must be linked in or not used";
    }
    // Without this, empty or unparsed readelf output would pass, as the loop would have checked
    // nothing.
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
        // With -displayfd the server picks a free display and writes its number and a newline to
        // descriptor 3.
        m_pid = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, fds[1], 3);
        close(fds[1]);
        std::string number;
        char c = 0;
        // Stops at the newline, not at end of file, because the running server may keep the pipe
        // open. If it never started, the closed pipe ends the loop with no digits and Name() stays
        // empty, which the tests assert against. "99\n" becomes ":99".
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~VirtualDisplay()
    {
        // kill with -1 would signal every process the user may signal, so a failed start has to be
        // left out here.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            WaitFor(m_pid, std::chrono::seconds(10));
        }
    }
    // A copy would stop the same process a second time.
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& Name() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Maps each regular file's path relative to root to its contents. Folders are not recorded, so
// empty ones need their own check, and a root that does not exist makes the iterator throw.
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
    // 7919 is odd, so the low byte runs through all 256 values, and i >> 9 changes the pattern
    // every 512 bytes. Neighbouring blocks thus differ, and a dropped or swapped one shows in the
    // comparison.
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
    // The closing number is the offset at which the trailer starts: a 1000-byte stub and a
    // 500-byte zip give 1500. The mode makes the bundle executable.
    sfxtest::WriteFile(sfx, stub + zip + trailer + sfxtest::U32(static_cast<std::uint32_t>(stub.size() + zip.size())),
                       0755);

    // DISPLAY must stay the first element, since env[0] is completed once the server has reported
    // its number.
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
    // Six regular files; "docs/" and "emptydir/" are folders and do not count. The fixed number
    // keeps two equally incomplete trees from passing.
    EXPECT_EQ(expected.size(), 6u);
    EXPECT_TRUE(actual == expected) << "the stub and unzip disagree";
    // Both make the empty folder.
    EXPECT_TRUE(fs::is_directory(scratch / "ref/emptydir"));
    EXPECT_TRUE(fs::is_directory(out + "/emptydir"));
}

// Runs the stub with "/s" on a display, its standard error into errPath, and when fileLimit
// is nonzero a file size limit that makes larger writes fail (EFBIG, SIGXFSZ ignored) the way
// a full disk makes them fail. The exit status, or -1 when it had to be killed.
int RunSilently(const std::string& sfx, std::vector<std::string> env, const std::string& errPath, rlim_t fileLimit)
{
    std::vector<std::string> all = std::move(env);
    for (char** e = environ; *e != nullptr; ++e)
        all.emplace_back(*e);
    std::vector<char*> envp;
    for (const std::string& e : all)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string silent = "/s";
    std::string program = sfx;
    char* argv[] = {program.data(), silent.data(), nullptr};
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errFd < 0)
        return -2;
    // Only async-signal-safe calls between fork and exec.
    const pid_t pid = fork();
    if (pid == 0) {
        // The duplicate on descriptor 2 does not inherit O_CLOEXEC, so it survives execve while
        // errFd itself is closed.
        dup2(errFd, 2);
        if (fileLimit != 0) {
            // An ignored signal stays ignored across execve. With the default action the first
            // oversized write would kill the stub instead of returning EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit changes; the hard limit read above is passed back as it was.
            limit.rlim_cur = fileLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(argv[0], argv, envp.data());
        // Reached only if execve fails. _exit skips exit handlers and the flushing of stdio
        // buffers copied from the parent.
        _exit(127);
    }
    close(errFd);
    if (pid < 0)
        return -2;
    return WaitFor(pid, std::chrono::seconds(SPINDREL_SANITIZED ? 90 : 30));
}

// A silent run never waits for anyone: the overwrite question takes "No", a failure becomes
// a line on standard error instead of a box, and the exit status tells a script what
// happened (0 all, 1 existing files kept, 2 something not extracted, 3 no archive to use).
TEST(Stub, ASilentRunEndsByItselfWithAStatusThatSaysWhatWasExtracted)
{
    if (!OnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed: the stub needs an X display";
    const std::string stub = sfxtest::ReadFile(SPINDREL_BINARY);
    ASSERT_FALSE(stub.empty());
    const std::string big(300000, 'B');

    // One bundle to run and everything it must leave behind. A fileLimit of 0 leaves the limit
    // alone; otherwise it is in bytes.
    struct Case {
        const char* what;
        std::function<std::string(const sfxtest::Scratch&)> archive; // the archive's bytes
        const char* existing;  // a file already in the destination, or nullptr
        rlim_t fileLimit;
        int status;
        std::vector<std::string> errLines; // each must be on standard error
        std::map<std::string, std::string> files; // what the destination holds afterwards
    };
    // The items are captured by value, as the returned function runs long after this call's
    // argument is gone.
    const auto plain = [](std::vector<sfxtest::ZipItem> items) {
        return [items](const sfxtest::Scratch& scratch) { return sfxtest::BuildZip(scratch / "a.zip", items); };
    };
    // In the first row "first" is written, then the second entry meets that file and is refused,
    // hence status 1. In the third, the 300000-byte files exceed the limit of 100000 and fail, yet
    // "end.txt" after them is still extracted, and no partial file may remain.
    const Case cases[] = {
        {"two entries of one name", plain({{"same.txt", "first"}, {"same.txt", "second"}}), nullptr, 0, 1,
         {"The file \"same.txt\" is not extracted: a file of that name exists and is kept"},
         {{"same.txt", "first"}}},
        {"an existing file", plain({{"old.txt", "new"}, {"fresh.txt", "fresh"}}), "old.txt", 0, 1,
         {"The file \"old.txt\" is not extracted: a file of that name exists and is kept"},
         {{"old.txt", "old"}, {"fresh.txt", "fresh"}}},
        {"writes that fail", plain({{"small.txt", "small"}, {"big1.bin", big}, {"big2.bin", big}, {"end.txt", "end"}}),
         nullptr, 100000, 2,
         {"The file \"big1.bin\" is not extracted: writing it failed (File too large)",
          "The file \"big2.bin\" is not extracted: writing it failed (File too large)"},
         {{"small.txt", "small"}, {"end.txt", "end"}}},
        {"a corrupt entry",
         [](const sfxtest::Scratch& scratch) {
             std::string zip = sfxtest::BuildZip(scratch / "a.zip", {{"bad.bin", std::string(4000, 'x'), false}});
             // The run of 64 is found at the start of the entry's data because the bytes lie
             // uncompressed in the zip. Byte 100 is changed without touching the checksum, so the
             // expected file is 100 x, one y and 3899 x, 4000 in all.
             zip[zip.find(std::string(64, 'x')) + 100] = 'y';
             return zip;
         },
         nullptr, 0, 2, {"The file \"bad.bin\" is corrupt"},
         {{"bad.bin", std::string(100, 'x') + 'y' + std::string(3899, 'x')}}}, // its bytes are kept
        {"entries that share bytes",
         [](const sfxtest::Scratch&) {
             keldor::test::ZipBuilder b;
             const keldor::test::FixtureEntry bomb {.name = "bomb.txt", .data = std::string(20000, 'b')};
             const std::size_t at = b.AddEntry(bomb);
             // Adds 200 listings at the offset of the one real entry. Padding to seven digits, as
             // in "c0000012", makes each name eight characters long, like "bomb.txt".
             for (int i = 0; i < 200; ++i)
                 b.AddListing({.name = "c" + std::string(7 - std::to_string(i).size(), '0') + std::to_string(i),
                               .data = bomb.data},
                              at);
             const std::vector<std::uint8_t> bytes = b.Finish();
             return std::string(bytes.begin(), bytes.end());
         },
         nullptr, 0, 3, {"This Self-Extracting Zip File is corrupt: entries ", " overlap"}, {}},
        {"no archive at all", [](const sfxtest::Scratch&) { return std::string(); }, nullptr, 0, 3,
         {"This Self-Extracting Zip File is corrupt"}, {}},
    };
    // One server serves all the cases, while each case gets its own scratch folder so that no
    // files carry over.
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sfxtest::Scratch scratch;
        const std::string zip = c.archive(scratch);
        const std::string out = scratch / "out";
        // The destination is created beforehand only for this case; otherwise it does not exist
        // when the stub starts.
        if (c.existing != nullptr) {
            mkdir(out.c_str(), 0755);
            sfxtest::WriteFile(out + "/" + c.existing, "old");
        }
        const std::string sfx = scratch / "bundle.run";
        sfxtest::WriteFile(sfx,
                           stub + zip + sfxtest::TrailerBytes(0, out, "<none>") +
                               sfxtest::U32(static_cast<std::uint32_t>(stub.size() + zip.size())),
                           0755);
        std::vector<std::string> env {"DISPLAY=" + display.Name(), "XDG_CONFIG_HOME=" + scratch.Path() + "/cfg"};
        if (SPINDREL_SANITIZED) {
            sfxtest::WriteFile(scratch / "lsan.supp", "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n");
            env.push_back("LSAN_OPTIONS=suppressions=" + (scratch / "lsan.supp"));
        }
        EXPECT_EQ(RunSilently(sfx, env, scratch / "err.txt", c.fileLimit), c.status)
            << "-1 means it was killed: it did not end by itself";
        const std::string err = sfxtest::ReadFile(scratch / "err.txt");
        for (const std::string& line : c.errLines)
            EXPECT_NE(err.find(line), std::string::npos) << line << "\nnot in:\n" << err;
        std::map<std::string, std::string> files;
        // A run that extracts nothing may leave no destination, and FilesBelow would throw on it.
        // The map then stays empty, as the status 3 rows expect.
        if (fs::is_directory(out))
            files = FilesBelow(out);
        EXPECT_EQ(files, c.files);
    }
}

} // namespace
