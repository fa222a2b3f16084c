/*
 * Checks the platform helpers for temporary and program paths, file attributes and times, and
 * starting programs, against the real file system and real child processes. The file tests set a
 * known mode or time, call the helper and read the result back. The program tests run a small
 * shell script that writes its arguments to the file named by OUT, so that variable has to be set
 * before the script starts. Failures are expected as empty or false results.
 */
#include "platform/FileAttributes.h"
#include "platform/Shell.h"
#include "platform/SystemPaths.h"

#include "support/ScratchFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using keldor::test::ReadTextFile;
using keldor::test::ScopedEnv;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;

TEST(SystemPathsTest, TempPathEndsWithSeparator)
{
    // An empty TMPDIR gives the same result as none. A separator is added only where the value
    // does not already end in one.
    struct Case { std::optional<std::string> tmpdir; const char* expected; };
    const Case cases[] = {
        {std::nullopt, "/tmp/"},
        {std::string(""), "/tmp/"},
        {std::string("/var/tmp"), "/var/tmp/"},
        {std::string("/var/tmp/"), "/var/tmp/"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(keldor::SystemTempPath(), c.expected);
    }
}

TEST(SystemPathsTest, ModulePathIsThisProgram)
{
    const std::string module = keldor::ModulePath();
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module.front(), '/');
    // This holds only while the test program has "platform_tests" somewhere in its path.
    EXPECT_NE(module.find("platform_tests"), std::string::npos) << module;
}

TEST(FileAttributesTest, GetAndSet)
{
    ScratchFolder scratch;
    const std::string file = scratch / "file.txt";
    WriteTextFile(file, "x");
    // Set explicitly because the mode of a new file depends on the umask. The group's write bit is
    // needed to show below that read-only clears more than the owner's: 0664 without 0222 is 0444.
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);

    EXPECT_EQ(keldor::GetFileAttributes(scratch.Path().c_str()), keldor::kAttributeDirectory);
    EXPECT_EQ(keldor::GetFileAttributes(file.c_str()), keldor::kAttributeArchive);
    EXPECT_FALSE(keldor::GetFileAttributes((scratch / "missing").c_str()));

    // Read-only clears every write permission and keeps the rest.
    ASSERT_TRUE(keldor::SetFileAttributes(file.c_str(), keldor::kAttributeReadOnly | keldor::kAttributeArchive));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(keldor::GetFileAttributes(file.c_str()),
              keldor::kAttributeArchive | keldor::kAttributeReadOnly);

    // Normal gives the owner write permission back.
    ASSERT_TRUE(keldor::SetFileAttributes(file.c_str(), keldor::kAttributeNormal));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner's bit returns: 0444 with 0200 is 0644. The group's write permission from the
    // start is not restored.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(keldor::SetFileAttributes((scratch / "missing").c_str(), 0));
}

TEST(FileAttributesTest, TimesRoundTrip)
{
    ScratchFolder scratch;
    const std::string file = scratch / "file.txt";
    WriteTextFile(file, "x");
    keldor::FileTimes times;
    // The two times differ, so swapping them would be noticed. For the access time only the
    // seconds are compared.
    times.accessed = {1000000000, 5};
    times.modified = {315532800, 123456789}; // 1980-01-01, the earliest archive time
    ASSERT_TRUE(keldor::SetFileTimes(file.c_str(), times));
    const auto read = keldor::GetFileTimes(file.c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessed.tv_sec, 1000000000);
    EXPECT_EQ(read->modified.tv_sec, 315532800);
    // Comparing nanoseconds needs a file system that stores them.
    EXPECT_EQ(read->modified.tv_nsec, 123456789);

    ASSERT_TRUE(keldor::SetFileModifiedTime(file.c_str(), 1700000000));
    EXPECT_EQ(keldor::GetFileTimes(file.c_str())->modified.tv_sec, 1700000000);
    EXPECT_FALSE(keldor::SetFileTimes((scratch / "missing").c_str(), times));
    EXPECT_FALSE(keldor::GetFileTimes((scratch / "missing").c_str()));
}

// A script that writes each argument it receives on its own line.
std::string ArgumentRecorder(const ScratchFolder& scratch)
{
    // The space in the name makes the program's own path part of the test: a command line split at
    // spaces would not find the script.
    const std::string script = scratch / "record args.sh";
    WriteTextFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"\n");
    chmod(script.c_str(), 0755);
    return script;
}

TEST(ShellTest, ArgumentsReachTheProgramUnparsed)
{
    ScratchFolder scratch;
    const std::string script = ArgumentRecorder(scratch);
    const std::string out = scratch / "args.txt";
    // The child inherits the environment, so OUT must be in place before it is started.
    ScopedEnv env("OUT", out);

    // A shell would split, expand or run each of these arguments. The first element is the script
    // itself and is not part of "$@", so six elements give five lines.
    const std::vector<std::string> argv = {script, "/path with spaces/a.zip", "$(touch pwned)",
                                           "a;b", "'\"quoted\"'", "*"};
    const auto pid = keldor::SpawnProgram(argv);
    ASSERT_TRUE(pid);
    // Waiting comes first, because the output file is complete only once the script has ended.
    EXPECT_EQ(keldor::WaitForProgram(*pid), 0);
    EXPECT_EQ(ReadTextFile(out), "/path with spaces/a.zip\n$(touch pwned)\na;b\n'\"quoted\"'\n*\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ShellTest, ExitStatusAndFailures)
{
    const auto truePid = keldor::SpawnProgram({"true"}); // searched in PATH
    ASSERT_TRUE(truePid);
    EXPECT_EQ(keldor::WaitForProgram(*truePid), 0);
    const auto falsePid = keldor::SpawnProgram({"/bin/false"});
    ASSERT_TRUE(falsePid);
    EXPECT_EQ(keldor::WaitForProgram(*falsePid), 1);

    EXPECT_FALSE(keldor::SpawnProgram({}));
    // A program that cannot be run is reported by the start call itself, so the caller gets no
    // process to wait for.
    EXPECT_FALSE(keldor::SpawnProgram({"/nonexistent/program"}));
    EXPECT_FALSE(keldor::StartProgram({"/nonexistent/program"}));
}

TEST(ShellTest, StartProgramRunsOnItsOwn)
{
    ScratchFolder scratch;
    const std::string script = ArgumentRecorder(scratch);
    const std::string out = scratch / "args.txt";
    ScopedEnv env("OUT", out);
    ASSERT_TRUE(keldor::StartProgram({script, "started"}));
    // There is no process id to wait for, so the test looks every 10 ms, at most 500 times, about
    // five seconds. It compares the whole content because the shell creates the file empty before
    // printf fills it.
    for (int i = 0; i < 500 && ReadTextFile(out) != "started\n"; ++i)
        usleep(10000);
    EXPECT_EQ(ReadTextFile(out), "started\n");
}

TEST(ShellTest, OpenArgumentsCannotBecomeOptions)
{
    EXPECT_EQ(keldor::ShellOpenArguments("/tmp/a b.zip"), (std::vector<std::string>{"xdg-open", "/tmp/a b.zip"}));
    EXPECT_EQ(keldor::ShellOpenArguments("https://www.trevanne.example/"),
              (std::vector<std::string>{"xdg-open", "https://www.trevanne.example/"}));
    // The leading "./" still names the same file in the current folder, but xdg-open no longer
    // sees a dash at the start. Absolute paths and addresses pass unchanged.
    EXPECT_EQ(keldor::ShellOpenArguments("--help"), (std::vector<std::string>{"xdg-open", "./--help"}));
    EXPECT_FALSE(keldor::OpenWithShell(""));
}

} // namespace
