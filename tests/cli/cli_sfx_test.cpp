// Self-extracting archives from the terminal: written with the stub the program carries,
// accepted by the peers (which skip the stub), opened by Keldor, and cut back out unchanged.

#include "CliRun.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>

using namespace keldor::test;

// Drives the sfx and unsfx commands on files in a temporary folder and judges them by exit status,
// error text and the bytes left on disk. The first test is a round trip: a zip becomes in.run,
// other tools and Keldor read it, and unsfx must return the bytes that went in. The second runs a
// table of refused commands, checking that their targets survive, and then shows what --force and
// the umask change. Later steps read files that earlier ones wrote, so those setup steps use
// ASSERT and stop the test at once.
TEST(CliSfx, WritesAnExecutableThatPeersAndKeldorReadAndCutsItBackOut)
{
    TempDir dir;
    CliRunner cli;
    std::filesystem::create_directories(dir.File("src"));
    dir.Write("src/readme.txt", std::string("read me first\n"));
    dir.Write("src/data.txt", std::string(20000, 'd'));
    int status = 0;
    // zip runs inside src so that the entries are stored as plain readme.txt and data.txt; --open
    // below names readme.txt in that form.
    RunCommand("cd " + ShellQuote(dir.File("src")) + " && zip -q ../in.zip readme.txt data.txt", &status);
    ASSERT_EQ(status, 0);

    const std::string sfx = dir.File("in.run");
    // in.run is read but never started here, so /tmp/unpacked is handed over as a setting and not
    // looked at afterwards.
    const auto made = cli.Run("sfx " + ShellQuote(dir.File("in.zip")) + " -o " + ShellQuote(sfx) +
                              " --destination /tmp/unpacked --open readme.txt");
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(sfx.c_str(), &st), 0);
    // The mask drops the file type bits. 0755 is 0777 less a umask of 022, so the test relies on
    // being started with that umask; under 077 the result would be 0700, as the next test shows.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The literal is in two pieces because a hex escape takes as many hex digits as follow:
    // written as one, the E of ELF would become part of the escape.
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
    // Whole files are compared, not entries, so a cut that is one byte off, or offsets changed for
    // the stub and not changed back, would show.
    EXPECT_EQ(ReadFileBytes(back), ReadFileBytes(dir.File("in.zip")));

    // Fourteen bytes of text are shorter than the 22-byte end record a zip needs, so this input
    // can only be refused.
    const auto notZip = cli.Run("sfx " + ShellQuote(dir.File("src/readme.txt")) + " -o " + ShellQuote(dir.File("x.run")));
    EXPECT_EQ(notZip.status, 2);
    EXPECT_NE(notZip.err.find("not a Zip File"), std::string::npos) << notZip.err;
}

// An existing target is refused unless --force, the source (under any name) always, and what
// is written honours the umask.
TEST(CliSfx, ReplacesAnExistingTargetOnlyWithForceAndNeverTheSource)
{
    TempDir dir;
    CliRunner cli;
    ZipBuilder zb;
    zb.AddEntry(FixtureEntry{.name = "a.txt", .data = "alpha"});
    const std::string zip = dir.Write("in.zip", zb.Finish());
    const auto zipBytes = ReadFileBytes(zip);
    const std::string sfx = dir.File("in.run");
    ASSERT_EQ(cli.Run("sfx " + Q(zip) + " -o " + Q(sfx)).status, 0);
    const auto sfxBytes = ReadFileBytes(sfx);
    std::filesystem::create_symlink(zip, dir.File("zip-link"));
    std::filesystem::create_symlink(sfx, dir.File("run-link"));
    const std::string other = dir.Write("other.bin", std::string("keep me"));

    // target is the file whose bytes must survive the command. For the rows that go through a link
    // it is the file linked to, and it is empty for the folder row, which has no single file to
    // compare.
    struct Case {
        const char* what;
        std::string command;
        const char* refusal; // nullptr: written
        std::string target;
    };
    const std::vector<Case> cases = {
        {"sfx over an existing file", "sfx " + Q(zip) + " -o " + Q(other), "use --force", other},
        {"unsfx over an existing file", "unsfx " + Q(sfx) + " -o " + Q(other), "use --force", other},
        {"sfx over its own archive", "sfx " + Q(zip) + " -o " + Q(zip) + " --force", "being read", zip},
        {"sfx over its archive through a link", "sfx " + Q(zip) + " -o " + Q(dir.File("zip-link")) + " --force",
         "being read", zip},
        {"unsfx over its own file", "unsfx " + Q(sfx) + " -o " + Q(sfx) + " --force", "being read", sfx},
        {"unsfx over its file through a link", "unsfx " + Q(sfx) + " -o " + Q(dir.File("run-link")) + " --force",
         "being read", sfx},
        {"unsfx over a folder", "unsfx " + Q(sfx) + " -o " + Q(dir.File("")) + " --force", "a folder", ""},
    };
    // The rows share the same files and run in order, so a row that damaged one would also spoil
    // the rows after it; the bytes are therefore taken afresh before each command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = c.target.empty() ? std::vector<std::uint8_t>{} : ReadFileBytes(c.target);
        const auto r = cli.Run(c.command);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        if (!c.target.empty()) {
            EXPECT_EQ(ReadFileBytes(c.target), before);
        }
    }
    EXPECT_EQ(ReadFileBytes(zip), zipBytes);
    EXPECT_EQ(ReadFileBytes(sfx), sfxBytes);

    // With --force another file is replaced; a umask of 077 leaves it the owner's alone.
    const auto forced = cli.Run("unsfx " + Q(sfx) + " -o " + Q(other) + " --force");
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(other), zipBytes);
    // Both paths are new, so the mode comes from creation alone: 0777 less 077 gives 0700 for the
    // program, 0666 less 077 gives 0600 for the plain archive.
    for (const auto& [command, path, mode] :
         std::vector<std::tuple<std::string, std::string, unsigned>>{
             {"sfx " + Q(zip) + " -o " + Q(dir.File("private.run")), dir.File("private.run"), 0700u},
             {"unsfx " + Q(sfx) + " -o " + Q(dir.File("private.zip")), dir.File("private.zip"), 0600u}}) {
        SCOPED_TRACE(command);
        int status = -1;
        // The umask is set in the shell that starts the program, so it ends with that shell and
        // the test process keeps its own.
        RunCommand("umask 077 && " + Q(KELDOR_CLI_PATH) + " " + command + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
}
