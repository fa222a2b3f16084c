// Self-extracting archives from the terminal: written with the stub the program carries,
// accepted by the peers (which skip the stub), opened by Keldor, and cut back out unchanged.

#include "CliRun.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using namespace keldor::test;

TEST(CliSfx, WritesAnExecutableThatPeersAndKeldorReadAndCutsItBackOut)
{
    TempDir dir;
    CliRunner cli;
    std::filesystem::create_directories(dir.File("src"));
    dir.Write("src/readme.txt", std::string("read me first\n"));
    dir.Write("src/data.txt", std::string(20000, 'd'));
    int status = 0;
    RunCommand("cd " + ShellQuote(dir.File("src")) + " && zip -q ../in.zip readme.txt data.txt", &status);
    ASSERT_EQ(status, 0);

    const std::string sfx = dir.File("in.run");
    const auto made = cli.Run("sfx " + ShellQuote(dir.File("in.zip")) + " -o " + ShellQuote(sfx) +
                              " --destination /tmp/unpacked --open readme.txt");
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(sfx.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(RunCommand("head -c 4 " + ShellQuote(sfx)), "\x7f" "ELF") << "the stub comes first";

    // unzip warns about the stub in front (exit 1) but finds every entry good; 7-Zip is silent.
    const std::string unzip = RunCommand("unzip -t " + ShellQuote(sfx) + " 2>&1", &status);
    EXPECT_LE(status, 1) << unzip;
    EXPECT_NE(unzip.find("No errors detected"), std::string::npos) << unzip;
    RunCommand("7zz t " + ShellQuote(sfx) + " > /dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    const auto tested = cli.Run("test " + ShellQuote(sfx));
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;

    const std::string back = dir.File("back.zip");
    const auto cut = cli.Run("unsfx " + ShellQuote(sfx) + " -o " + ShellQuote(back));
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(ReadFileBytes(back), ReadFileBytes(dir.File("in.zip")));

    const auto notZip = cli.Run("sfx " + ShellQuote(dir.File("src/readme.txt")) + " -o " + ShellQuote(dir.File("x.run")));
    EXPECT_EQ(notZip.status, 2);
    EXPECT_NE(notZip.err.find("not a Zip File"), std::string::npos) << notZip.err;
}
