// keldor-cli as someone used to unzip and zip uses it: what list shows, which entries an
// argument selects, adding over existing names, the messages of mistakes and failures,
// -v and -q, the help at any width, split volumes. End to end through the built program.

#include "CliRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Runs the built keldor-cli on archives made afresh for each test and judges it by exit status,
// printed text and the files left behind, with unzip and Python's zipfile as outside witnesses.
// The fixture writes a small source tree and packs it into good.zip and secret.zip, whose names
// and sizes the expectations rely on. Tests pass one argument string to CliRunner, with paths
// quoted by Q, and split the output where they look at single lines. SplitVolumes adds a
// multi-volume set for the tests about volumes. gtest builds a new fixture object per test, so one
// test may change good.zip without disturbing another.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline yields no extra empty line after a final newline: "a\nb\n" gives two lines. Blank
    // lines in the middle are kept, so positions such as lines[2] count them.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every file below folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder)
{
    std::set<std::string> files;
    // A refused command may not have created its folder at all. That counts as no files, where the
    // iterator below would throw on a missing path.
    if (!fs::exists(folder))
        return files;
    // Only plain files are collected, so an empty folder left by a command compares equal to no
    // folder.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

class CliTerminalUse : public ::testing::Test {
protected:
    // The tree must be complete before the two Zip calls, which pack it as it stands. The empty
    // folder is there to give the archives a folder entry that no file path implies.
    void SetUp() override
    {
        fs::create_directories(m_dir.Path() / "src/docs/empty");
        m_dir.Write("src/readme.txt", std::string("Keldor salvages damaged archives.\n"));
        std::string text;
        // The list test depends on this text: 2000 lines of 36 fixed characters plus 6,890 digits
        // are 78,890 bytes, and with 34 for readme.txt and 12 for second.txt the total is 78,936.
        // Changing any of the three texts changes that total.
        for (int i = 0; i < 2000; ++i)
            text += "line " + std::to_string(i) + " of a log that compresses well\n";
        m_dir.Write("src/docs/log.txt", text);
        m_dir.Write("src/docs/second.txt", std::string("second file\n"));
        Zip("good.zip", "");
        Zip("secret.zip", "-P secret");
    }

    // flags goes in unquoted so that "-P secret" reaches zip as two words. Packing from inside src
    // keeps the stored names relative to it, and -r also stores docs/ and docs/empty/. The ASSERT
    // leaves only this helper, but a fatal failure during SetUp makes gtest skip the test body.
    void Zip(const std::string& name, const std::string& flags)
    {
        int status = 0;
        RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -r " + flags + " " + Q(m_dir.File(name)) +
                       " readme.txt docs",
                   &status);
        ASSERT_EQ(status, 0);
    }

    // Info-ZIP's split archive of a file too big for one 64 KiB volume; the volumes in order.
    std::vector<std::string> SplitVolumes()
    {
        std::string noise;
        // The numbers do not repeat within the 60,000 steps and come to roughly 350 KB, several
        // times the size of one volume.
        for (int i = 0; i < 60000; ++i)
            noise += std::to_string(i * 7919 % 104729) + (i % 13 == 0 ? "\n" : " ");
        m_dir.Write("src/noise.txt", noise);
        int status = 0;
        // -0 stores the text without compression, so the number of volumes follows from its size
        // and not from how well it packs.
        RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -0 -s 64k " + Q(m_dir.File("split.zip")) +
                       " noise.txt",
                   &status);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(status, 0);
        std::vector<std::string> volumes;
        // The name pattern covers .z01 to .z09, so the noise has to stay small enough for nine
        // numbered volumes. The .zip is added after the loop because it is the last volume, the
        // one with the directory.
        for (int n = 1; fs::exists(m_dir.File("split.z0" + std::to_string(n))); ++n)
            volumes.push_back(m_dir.File("split.z0" + std::to_string(n)));
        volumes.push_back(m_dir.File("split.zip"));
        return volumes;
    }

    TempDir m_dir;
    CliRunner m_cli;
};

} // namespace

TEST_F(CliTerminalUse, ListShowsEachFullNameWithDateTimeAndTotals)
{
    const auto r = m_cli.Run("list " + Q(m_dir.File("good.zip")));
    ASSERT_EQ(r.status, 0) << r.err;
    // One row per file: length, date, time, then the name exactly as it is given back.
    const std::regex row(R"(^ +[0-9,]+  \d{4}-\d\d-\d\d \d\d:\d\d  (\S.*)$)");
    std::set<std::string> names;
    // Headings, the rule and the total carry no date and time, so they fail the pattern and only
    // the file rows reach the set.
    for (const auto& line : Lines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            names.insert(m[1]);
    }
    EXPECT_EQ(names, (std::set<std::string>{"readme.txt", "docs/log.txt", "docs/second.txt"})) << r.out;
    EXPECT_NE(r.out.find("3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n     78,936  "), std::string::npos) << "total with thousands separators:\n" << r.out;

    // Folders only when asked for.
    EXPECT_EQ(r.out.find("docs/empty/"), std::string::npos) << r.out;
    // The two folders are docs/ and docs/empty/, which zip -r stored as entries of their own.
    const auto all = m_cli.Run("list --all " + Q(m_dir.File("good.zip")));
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("  docs/empty/\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("3 files, 2 folders"), std::string::npos) << all.out;

    // Each listed name is accepted back as an entry argument.
    for (const auto& name : names) {
        const auto t = m_cli.Run("test -q " + Q(m_dir.File("good.zip")) + " " + Q(name));
        EXPECT_EQ(t.status, 0) << name << "\n" << t.err;
    }

    // No password is given: this encryption covers the data of the entries, while their names stay
    // readable in the directory.
    const auto secret = m_cli.Run("list " + Q(m_dir.File("secret.zip")));
    ASSERT_EQ(secret.status, 0) << secret.err;
    // The star takes the second of the two spaces before the name, so marked and unmarked names
    // start in the same column; the legend at the end explains it.
    EXPECT_NE(secret.out.find(" *readme.txt\n"), std::string::npos) << secret.out;
    EXPECT_NE(secret.out.find("\n* encrypted\n"), std::string::npos) << secret.out;
}

TEST_F(CliTerminalUse, ListAlignsByDisplayWidthAndEscapesControlBytes)
{
    const std::string archive = m_dir.File("names.zip");
    Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('日本語の名前.txt', b'wide')
    z.writestr('bell\x07and\x1b[2Jescape.txt', b'ctl')
    z.writestr('a.txt', b'a')
)",
           Q(archive));
    // 200 columns leave ample room for the longest name, so the width of the rule is decided by
    // the names and not by the terminal.
    const auto r = m_cli.Run("list " + Q(archive), "COLUMNS=200");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    EXPECT_NE(r.out.find("bell\\x07and\\x1B[2Jescape.txt"), std::string::npos) << r.out;
    // The rule under the names is as wide as the widest name is on screen: the escaped name
    // (28 columns), not the wide one's 18 bytes of UTF-8 counted as columns (16 columns).
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u);
    // The third line is the rule. What follows its last space is the stretch of dashes under the
    // name column.
    const std::string rule = lines[2].substr(lines[2].rfind(' ') + 1);
    // The 28 columns are bell (4), \x07 (4), and (3), \x1B (4), [2J (3) and escape.txt (10): a
    // control byte becomes four visible characters, and the printable ones after it stay as they
    // are.
    EXPECT_EQ(rule, std::string(28, '-')) << r.out;

    // A narrow terminal caps the rule; the names themselves stay whole.
    const auto narrow = m_cli.Run("list " + Q(archive), "COLUMNS=50");
    const auto narrowLines = Lines(narrow.out);
    ASSERT_GE(narrowLines.size(), 3u);
    EXPECT_EQ(narrowLines[2].substr(narrowLines[2].rfind(' ') + 1), std::string(18, '-')) << narrow.out;
    EXPECT_NE(narrow.out.find("bell\\x07and\\x1B[2Jescape.txt"), std::string::npos) << narrow.out;

    // JSON keeps its fields and adds the time.
    const auto json = m_cli.Run("list --json " + Q(archive));
    ASSERT_EQ(json.status, 0);
    // sorted(e) prints the field names, so a field added, dropped or renamed fails here as a
    // reminder that scripts read them. A date of 10 characters, a separator and a time of 8 with
    // seconds make the 19.
    EXPECT_EQ(Python("import json, sys; e = json.load(open(sys.argv[1]))['entries'][0]; "
                     "print(sorted(e), len(e['modified']))",
                     Q(m_dir.Write("list.json", json.out))),
              "['crc', 'directory', 'encrypted', 'encryption', 'method', 'method_name', 'modified', 'name', 'packed', 'size'] 19\n");
}

TEST_F(CliTerminalUse, EntryArgumentsTakeFoldersAndPatternsAsUnzipDoes)
{
    // The status tells how much was matched: 0 when all arguments selected something, 1 when some
    // did and another did not, 2 when nothing was selected. named is the quoted argument the error
    // has to repeat, or nullptr where no argument failed.
    struct Case {
        std::string arguments;
        std::set<std::string> extracted;
        int status;
        const char* named; // in the error output
    };
    const std::set<std::string> docs = {"docs/log.txt", "docs/second.txt"};
    // Patterns stand in single quotes so that the shell hands them on unexpanded. The star also
    // crosses a slash: '*.txt' selects docs/log.txt as well as readme.txt.
    const Case cases[] = {
        {"docs/", docs, 0, nullptr},
        {"docs", docs, 0, nullptr},
        {"'docs/*'", docs, 0, nullptr},
        {"'*.txt'", {"readme.txt", "docs/log.txt", "docs/second.txt"}, 0, nullptr},
        {"'*/sec*' readme.txt", {"readme.txt", "docs/second.txt"}, 0, nullptr},
        {"'docs/[ls]*.txt'", docs, 0, nullptr},
        {"readme.txt 'nomatch*'", {"readme.txt"}, 1, "\"nomatch*\""},
        {"nosuch.txt", {}, 2, "\"nosuch.txt\""},
        {"doc", {}, 2, "\"doc\""},           // a folder name must be whole
        {"readme.tx", {}, 2, "\"readme.tx\""}, // and so must a file's
    };
    int run = 0;
    for (const auto& c : cases) {
        // A folder of its own for each case keeps files extracted by an earlier one out of the
        // comparison.
        const std::string out = m_dir.File("out" + std::to_string(run++));
        const auto r = m_cli.Run("extract -q " + Q(m_dir.File("good.zip")) + " " + c.arguments + " -d " + Q(out));
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out << r.err;
        EXPECT_EQ(FilesBelow(out), c.extracted) << c.arguments;
        if (c.named != nullptr) {
            EXPECT_NE(r.err.find(c.named), std::string::npos) << c.arguments << "\n" << r.err;
        }
    }

    // Testing a name that is not there never ends in the all-good report.
    const auto none = m_cli.Run("test " + Q(m_dir.File("good.zip")) + " nosuch.txt");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out.find("All tested files are OK"), std::string::npos) << none.out;
    EXPECT_NE(none.err.find("nosuch.txt"), std::string::npos);
    const auto folder = m_cli.Run("test " + Q(m_dir.File("good.zip")) + " docs/");
    EXPECT_EQ(folder.status, 0) << folder.err;
    // docs/ also covers the entries docs/ and docs/empty/, but only the two files under it are
    // counted.
    EXPECT_NE(folder.out.find("2 file(s) were queued"), std::string::npos) << folder.out;
}

TEST_F(CliTerminalUse, AddCreatesTheArchiveReplacesSameNamesAndNamesWhatItCannotAdd)
{
    const std::string archive = m_dir.File("fresh.zip");
    const std::string src = m_dir.File("src");
    // RunIn makes src the working folder, so the relative name is found there and stored without a
    // path.
    const auto first = m_cli.RunIn(src, "add " + Q(archive) + " readme.txt");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(Python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())", Q(archive)),
              "['readme.txt']\n");

    // The content changes between the two adds, so reading the entry back tells a replaced entry
    // from one left alone.
    m_dir.Write("src/readme.txt", std::string("the second version\n"));
    // docs is given by its full path here, yet its entries are expected to begin at docs/, without
    // the folders above it.
    const auto again = m_cli.RunIn(src, "add -v " + Q(archive) + " readme.txt " + Q(m_dir.File("src/docs")));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("updating: readme.txt"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("adding: docs/log.txt"), std::string::npos) << again.out;
    // readme.txt must appear once in the list, replaced and not added a second time, and testzip
    // prints None when no entry fails its checksum. docs/ gets no entry of its own because it has
    // content; only the empty folder needs one.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                     "print(sorted(z.namelist()), z.read('readme.txt'), z.testzip())",
                     Q(archive)),
              "['docs/empty/', 'docs/log.txt', 'docs/second.txt', 'readme.txt'] b'the second version\\n' None\n")
        << "the empty folder is kept";

    // A pipe cannot be stored: it is named with the reason, the rest is added.
    const std::string fifo = m_dir.File("src/pipe");
    // Opening a pipe that nobody writes to blocks, so a program that tried to read it before
    // looking at its type would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    m_dir.Write("src/other.txt", std::string("other\n"));
    const auto partly = m_cli.RunIn(src, "add " + Q(archive) + " " + Q(fifo) + " other.txt");
    // Status 1 stands for work done in part: other.txt went in although the pipe did not.
    EXPECT_EQ(partly.status, 1) << partly.err;
    EXPECT_NE(partly.err.find("pipe: not added: not a plain file"), std::string::npos) << partly.err;
    EXPECT_EQ(Python("import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))", Q(archive)),
              "['docs/empty/', 'docs/log.txt', 'docs/second.txt', 'other.txt', 'readme.txt']\n");
}

TEST_F(CliTerminalUse, MistakesAreAnsweredWithWhatToTypeInstead)
{
    struct Case {
        std::string args;
        std::vector<std::string> said;
    };
    // The archives named here do not exist, and a missing file could end in status 2 as well; the
    // expected texts are what show that the command line itself was answered. lsit is close enough
    // to list for a suggestion, while frobnicate resembles no command and gets only the list of
    // them.
    const Case cases[] = {
        {"lsit a.zip", {"unknown command \"lsit\"", "did you mean \"list\"", "list test extract repair create add "
                                                                            "remove merge"}},
        {"frobnicate", {"unknown command \"frobnicate\"", "The commands are:"}},
        {"repair damaged.zip", {"-o", "Example: keldor-cli repair damaged.zip -o repaired.zip"}},
        {"extract a.zip --overwrite maybe", {"--overwrite", "Example: keldor-cli extract archive.zip -d folder"}},
        {"extract a.zip -p -d out", {"-d", "Example: keldor-cli extract archive.zip readme.txt -p"}},
        {"merge joined.zip", {"Example: keldor-cli merge joined.zip split.z01 split.z02 split.zip"}},
    };
    for (const auto& c : cases) {
        const auto r = m_cli.Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        for (const auto& text : c.said)
            EXPECT_NE(r.err.find(text), std::string::npos) << c.args << " lacks " << text << "\n" << r.err;
    }
}

TEST_F(CliTerminalUse, ErrorsNameTheRealReason)
{
    const std::string good = Q(m_dir.File("good.zip"));
    const std::string file = m_dir.Write("afile", std::string("x"));
    // The name ends in .zip but the content is 4000 times the letter x, so the answer has to come
    // from the bytes and not from the extension.
    const std::string notZip = m_dir.Write("plain.zip", std::string(4000, 'x'));
    struct Case {
        std::string args;
        int status;
        std::string said;
    };
    // In the second row the target lies below a plain file, and the message must name afile, the
    // part of the path that is in the way.
    const Case cases[] = {
        {"extract " + good + " -d " + Q(file), 2, "afile is a file, not a folder"},
        {"extract " + good + " -d " + Q(file + "/below"), 2, "afile is a file, not a folder"},
        {"test " + Q(notZip), 2, "not a Zip File"},
        {"list " + Q(notZip), 2, "not a Zip File"},
        {"test " + good + " --password-file " + Q(m_dir.File("absent.txt")), 2, "absent.txt"},
    };
    for (const auto& c : cases) {
        const auto r = m_cli.Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << "\n" << r.err;
        // None of these mistakes is damage to an archive, so the message for a hopeless archive
        // must not appear.
        EXPECT_EQ(r.err.find("irreparably damaged"), std::string::npos) << r.err;
    }
}

TEST_F(CliTerminalUse, AReadOnlyParentIsReportedAsPermissionDenied)
{
    // Root writes anywhere: the program runs as nobody for this one.
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The other user must be able to pass through the test folder, and needs a writable home for
    // settings and temporary files. With those open, the locked folder is the one place left where
    // writing is refused.
    fs::permissions(m_dir.Path(), fs::perms::all);
    fs::create_directories(m_dir.Path() / "home");
    fs::permissions(m_dir.Path() / "home", fs::perms::all);
    fs::permissions(m_dir.File("good.zip"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The build folder may sit where nobody cannot reach it (a clone in a private folder):
    // nobody runs a copy of the program from the test's own folder.
    std::string program = KELDOR_CLI_PATH;
    if (!user.empty()) {
        program = m_dir.File("keldor-cli");
        fs::copy_file(KELDOR_CLI_PATH, program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    }
    fs::create_directories(m_dir.Path() / "locked");
    // Read and execute without write for everyone: this also binds the folder's owner, so the test
    // works without the change of user when it is not run by root.
    fs::permissions(m_dir.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
    // Two ways to fail: locked/out has to be created inside the locked folder, while locked itself
    // exists and refuses only the files written into it.
    for (const std::string& target : {m_dir.File("locked/out"), m_dir.File("locked")}) {
        int status = 0;
        // The program is started directly to control its user and environment. KELDOR_PASSWORD is
        // removed so that a value set outside has no influence, and input from /dev/null means
        // that nothing can wait for an answer.
        const std::string err = RunCommand(
            user + "env -u KELDOR_PASSWORD XDG_CONFIG_HOME=" + Q(m_dir.File("home")) + " TMPDIR=" +
                Q(m_dir.File("home")) + " " + Q(program) + " extract " + Q(m_dir.File("good.zip")) +
                " -d " + Q(target) + " 2>&1 </dev/null",
            &status);
        EXPECT_EQ(status, 2) << target << "\n" << err;
        EXPECT_NE(err.find("Permission denied"), std::string::npos) << target << "\n" << err;
    }
    EXPECT_FALSE(fs::exists(m_dir.File("locked/out")));
}

TEST_F(CliTerminalUse, VerboseShowsEachEntryAndQuietShowsOnlyTrouble)
{
    const std::string good = Q(m_dir.File("good.zip"));
    const auto v = m_cli.Run("test -v " + good);
    ASSERT_EQ(v.status, 0) << v.err;
    for (const char* line : {"testing: readme.txt  OK\n", "testing: docs/log.txt  OK\n",
                             "testing: docs/second.txt  OK\n"})
        EXPECT_NE(v.out.find(line), std::string::npos) << line << "\n" << v.out;
    // The lines for single entries come before the closing verdict, as the work proceeds.
    EXPECT_LT(v.out.find("testing: docs/second.txt"), v.out.find("All tested files are OK")) << v.out;

    const std::string out = m_dir.File("out");
    const auto x = m_cli.Run("extract -v " + good + " -d " + Q(out));
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_NE(x.out.find("extracted: docs/log.txt\n"), std::string::npos) << x.out;
    // The run before filled the same folder, so with --overwrite none the file is found in place
    // and reported as kept.
    const auto kept = m_cli.Run("extract -v " + good + " -d " + Q(out) + " --overwrite none");
    EXPECT_NE(kept.out.find("kept: docs/log.txt"), std::string::npos) << kept.out;

    const auto q = m_cli.Run("test -q " + good);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    // The target folder is new, so this run really extracts, and still prints nothing on standard
    // output.
    const auto qx = m_cli.Run("extract -q " + good + " -d " + Q(m_dir.File("quiet")) + " --overwrite none");
    EXPECT_EQ(qx.status, 0) << qx.err;
    EXPECT_EQ(qx.out, "");
}

TEST_F(CliTerminalUse, ReportJsonCountsFilesKeptAsSkipped)
{
    const std::string out = m_dir.File("out");
    const std::string report = m_dir.File("r.json");
    // This run only puts the three files in place for the next one to find.
    ASSERT_EQ(m_cli.Run("extract " + Q(m_dir.File("good.zip")) + " -d " + Q(out)).status, 0);
    const auto r = m_cli.Run("extract " + Q(m_dir.File("good.zip")) + " -d " + Q(out) +
                             " --overwrite none --report-json " + Q(report));
    EXPECT_EQ(r.status, 0) << r.err;
    // All three files are skipped and none extracted. A kept file is no failure, so both failure
    // lists stay empty and the status is 0.
    EXPECT_EQ(Python("import json, sys; r = json.load(open(sys.argv[1])); "
                     "print(r['extracted'], r['skipped'], r['failed'], r['failed_reasons'])",
                     Q(report)),
              "0 3 [] []\n");
}

TEST_F(CliTerminalUse, HelpWrapsAtWordBoundariesAtAnyWidth)
{
    // Splitting at white space makes texts that differ only in their line breaks equal, so
    // comparing the results finds words that were cut, lost or moved.
    auto words = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string word; in >> word;)
            all.push_back(word);
        return all;
    };
    for (const char* command : {"", "extract ", "list "}) {
        // At 1000 columns the help serves as the reference: its words are the full text, and its
        // layout gives the description column.
        const auto wide = m_cli.Run(std::string(command) + "--help", "COLUMNS=1000");
        ASSERT_EQ(wide.status, 0);
        const std::size_t helpRow = wide.out.find("-h,--help");
        ASSERT_NE(helpRow, std::string::npos);
        // rfind gives the newline before the help row. On the very first line there would be none,
        // and npos plus 1 wraps round to 0, the start of the text.
        const std::size_t lineStart = wide.out.rfind('\n', helpRow) + 1;
        // The description of --help begins with Print, so its distance from the start of the line
        // is the column where descriptions begin.
        const std::size_t column = wide.out.find("Print", helpRow) - lineStart;
        for (const int width : {24, 40, 60, 100}) {
            const auto r = m_cli.Run(std::string(command) + "--help", "COLUMNS=" + std::to_string(width));
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(words(r.out), words(wide.out)) << "a word was cut or lost at width " << width;
            for (const auto& line : Lines(r.out)) {
                // A single word longer than the width cannot be wrapped, so a line holding just
                // one word may run over.
                const bool oneWord = words(line).size() == 1;
                EXPECT_TRUE(line.size() <= static_cast<std::size_t>(width) || oneWord)
                    << command << " width " << width << ": " << line;
                // Where the description column fits, continued text stays in it.
                const std::size_t indent = line.find_first_not_of(' ');
                // From 60 columns on, text starts either at the left edge, indented by two at
                // most, or exactly in the description column. Narrower widths are checked only for
                // length and words, and blank lines have no indent to check.
                if (width >= 60 && indent != std::string::npos) {
                    EXPECT_TRUE(indent <= 2 || indent == column)
                        << command << " width " << width << ", indent " << indent << ": " << line;
                }
            }
        }
    }
}

TEST_F(CliTerminalUse, MergeRefusesAnIncompleteOrDisorderedSetAndLeavesNothing)
{
    const auto volumes = SplitVolumes();
    // The case with a gap takes out the third volume, and a volume has to remain after it for the
    // gap to be noticed in the middle of the set.
    ASSERT_GE(volumes.size(), 4u) << "three numbered volumes and the .zip";
    const std::string target = m_dir.File("joined.zip");
    auto merge = [&](const std::vector<std::string>& given) {
        std::string args = "merge " + Q(target);
        for (const auto& v : given)
            args += " " + Q(v);
        return m_cli.Run(args);
    };
    struct Case {
        const char* what;
        std::vector<std::string> given;
        const char* said;
    };
    const std::size_t last = volumes.size() - 1;
    std::vector<std::string> missing = volumes;
    // Index 2 is the third volume, hence "volume 3" in the expected message.
    missing.erase(missing.begin() + 2);
    std::vector<std::string> swapped = volumes;
    std::swap(swapped[0], swapped[1]);
    // This copies the elements before last, the numbered volumes without the .zip, and so without
    // the end record, which closes the set.
    std::vector<std::string> noEnd(volumes.begin(), volumes.begin() + static_cast<std::ptrdiff_t>(last));
    // The same volumes under names that say nothing about their order.
    std::vector<std::string> renamed;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        renamed.push_back(m_dir.File("part" + std::to_string(i)));
        fs::copy_file(volumes[i], renamed.back());
    }
    // part0 and part1 change places in the argument list, so the second volume comes first. With
    // nothing in the names to go by, the refusal must rest on the content.
    std::swap(renamed[0], renamed[1]);
    const Case cases[] = {
        {"a volume missing", missing, "volume 3 belongs in its place"},
        {"two swapped", swapped, "belongs in its place"},
        {"without the .zip", noEnd, "end record"},
        {"swapped, plain names", renamed, "not volume 1"},
    };
    for (const auto& c : cases) {
        const auto r = merge(c.given);
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("merged into"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << "\n" << r.err;
        // The check runs after each refusal because the cases share one target: a file left by one
        // would be in the way of the next and of the good merge at the end.
        EXPECT_FALSE(fs::exists(target)) << c.what << ": a partial destination was left";
    }
    const auto good = merge(volumes);
    EXPECT_EQ(good.status, 0) << good.err;
    int status = 0;
    RunCommand("unzip -tq " + Q(target), &status);
    EXPECT_EQ(status, 0);
}

TEST_F(CliTerminalUse, OneVolumeOfASplitSetSaysHowToJoinIt)
{
    const auto volumes = SplitVolumes();
    ASSERT_GE(volumes.size(), 2u);
    // Testing or extracting it alone would call sound entries corrupt: refused. Its
    // directory is whole, so it is listed, after the same notice.
    // Repaired alone it would lose every entry the other volumes hold: refused the same way.
    for (const char* command : {"test", "list", "extract -d out", "repair -o repaired.zip"}) {
        const auto r = m_cli.Run(std::string(command) + " " + Q(volumes.back()));
        EXPECT_EQ(r.status, std::string(command) == "list" ? 0 : 2) << command;
        EXPECT_NE(r.err.find("volumes of a split archive"), std::string::npos) << command << "\n" << r.err;
        // The advice names the real first volume, so the command shown can be typed as it stands.
        EXPECT_NE(r.err.find("keldor-cli merge joined.zip " + volumes.front()), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("corrupt"), std::string::npos) << r.out;
    }
    // The target was given as a relative name, so both the test folder and the current folder are
    // searched for it.
    EXPECT_FALSE(fs::exists(m_dir.File("repaired.zip")));
    EXPECT_FALSE(fs::exists("repaired.zip"));
    // The first volume is the opposite case: it starts the set but lacks the directory, so it gets
    // a message of its own.
    const auto first = m_cli.Run("test " + Q(volumes.front()));
    EXPECT_EQ(first.status, 2);
    EXPECT_NE(first.err.find("first volume of a split archive"), std::string::npos) << first.err;

    // Alone, without the rest of its set, the volume is read for what it holds, after the notice.
    fs::create_directories(m_dir.Path() / "alone");
    fs::copy_file(volumes.back(), m_dir.File("alone/split.zip"));
    const auto alone = m_cli.Run("test " + Q(m_dir.File("alone/split.zip")));
    // Either status will do: which data this volume holds complete depends on where the split
    // fell. What matters is that it is read and the notice given.
    EXPECT_TRUE(alone.status == 0 || alone.status == 1) << alone.err;
    EXPECT_NE(alone.err.find("the others are not beside it"), std::string::npos) << alone.err;
}

TEST_F(CliTerminalUse, AFileSizeLimitIsAnErrorNotASignal)
{
    // The log is 80 KB; the limit lets 8 KB be written.
    int status = 0;
    // Only docs/log.txt is extracted, as the one file larger than the limit. The limit is set in
    // the shell and inherited by the program, and echo prints the program's status because the
    // shell's own would be that of echo.
    const std::string out = RunCommand(
        "ulimit -f 8; env -u KELDOR_PASSWORD XDG_CONFIG_HOME=" + Q(m_dir.File("config")) + " TMPDIR=" +
            Q(m_dir.Path().string()) + " " + Q(KELDOR_CLI_PATH) + " extract " + Q(m_dir.File("good.zip")) +
            " docs/log.txt -d " + Q(m_dir.File("out")) + " </dev/null 2>&1; echo status=$?",
        &status);
    // Without this check, a shell that never reached echo would pass the next line, since its
    // output would not contain 153 either.
    EXPECT_NE(out.find("status="), std::string::npos) << out;
    // A shell reports death by a signal as 128 plus its number, and SIGXFSZ is 25 on Linux: 153.
    EXPECT_EQ(out.find("status=153"), std::string::npos) << "killed by SIGXFSZ:\n" << out;
}

TEST_F(CliTerminalUse, RemoveTakesFoldersAndPatternsToo)
{
    const std::string archive = m_dir.File("good.zip");
    // The argument that matches nothing is named and makes the status 1, but does not stop the
    // removal of the others.
    const auto r = m_cli.Run("remove -v " + Q(archive) + " docs/ 'nothing*'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("\"nothing*\""), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("deleting: docs/log.txt"), std::string::npos) << r.out;
    // docs/ takes the folder entries with it, docs/empty/ included, and the archive written anew
    // must still pass its checksums.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.namelist(), z.testzip())",
                     Q(archive)),
              "['readme.txt'] None\n");
}

// Two entries stored under one name (as zip tools may leave them): naming it selects both.
TEST_F(CliTerminalUse, ANameSelectsEveryEntryOfThatName)
{
    const std::string archive = m_dir.File("twice.zip");
    // writestr stores without compression, so one changed byte spoils the checksum and nothing
    // else. The data of the first copy start after the 30 fixed bytes of the header and the 8 of
    // the name, at offset 38, where the t becomes T.
    Python(R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('same.txt', b'the first copy, which is damaged')
    z.writestr('same.txt', b'the second copy')
    z.writestr('other.txt', b'other')
data = bytearray(open(sys.argv[1], 'rb').read())
first = [i for i in zipfile.ZipFile(sys.argv[1]).infolist() if i.filename == 'same.txt'][0]
start = first.header_offset + 30 + len('same.txt')
data[start] ^= 0x20
open(sys.argv[1], 'wb').write(bytes(data))
)",
           Q(archive));
    // The pattern selects both copies as well and leaves out other.txt.
    for (const char* argument : {"same.txt", "'s*'"}) {
        const auto r = m_cli.Run("test " + Q(archive) + " " + argument);
        // Only the first copy is damaged. A lookup by name that kept just the last entry, as
        // zipfile does, would test the good copy and return 0.
        EXPECT_EQ(r.status, 1) << argument << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("namely:\nsame.txt"), std::string::npos) << r.out;
    }
}
