// keldor-cli end to end: usage, list, test, extract, repair, create, add, remove through the
// built program, on archives made at test time by Info-ZIP zip and Python's zipfile.

#include "CliRun.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// A folder of sample files and archives of it.
class CliTest : public ::testing::Test {
protected:
    // Every test starts from three files and one empty folder, which is where the counts of 3 in
    // the tests come from. The files must be written before Zip packs them.
    void SetUp() override
    {
        fs::create_directories(m_dir.Path() / "src/docs/empty");
        m_dir.Write("src/readme.txt", std::string("Keldor salvages damaged archives.\n"));
        std::string text;
        // The lines make 78890 bytes, which gives the list a size with a thousands separator and
        // Corrupted a long run of compressed data to hit.
        for (int i = 0; i < 2000; ++i)
            text += "line " + std::to_string(i) + " of a log that compresses well\n";
        m_dir.Write("src/docs/log.txt", text);
        m_dir.Write("src/docs/second.txt", std::string("second file\n"));
        Zip("good.zip", "");
        Zip("secret.zip", "-P secret");
    }

    // Packs from inside src, so the stored names are relative and readme.txt comes before all that
    // lies under docs. The overwrite answers in the extract test depend on that order. The
    // ASSERT_EQ leaves only this function, but a fatal failure during SetUp still keeps the test
    // body from running.
    void Zip(const std::string& name, const std::string& flags)
    {
        int status = 0;
        RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -r " + flags + " " + Q(m_dir.File(name)) +
                       " readme.txt docs",
                   &status);
        ASSERT_EQ(status, 0);
    }

    // good.zip with one byte inside docs/log.txt's compressed data changed.
    std::string Corrupted()
    {
        const std::string path = m_dir.File("corrupt.zip");
        // The data offset is worked out from the local header, whose extra field may differ in
        // length from the one in the directory. With a name of 12 characters and an extra field of
        // 28 bytes, the data would start 30 + 12 + 28 = 70 bytes after the header. Flipping bits
        // in the middle of the data leaves headers and directory intact, so only the content of
        // docs/log.txt is wrong.
        Python(R"(
import sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, 'rb').read())
info = zipfile.ZipFile(src).getinfo('docs/log.txt')
import struct
n, m = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])
start = info.header_offset + 30 + n + m
data[start + info.compress_size // 2] ^= 0x55
open(dst, 'wb').write(data)
)",
               Q(m_dir.File("good.zip")) + " " + Q(path));
        return path;
    }

    // good.zip without its end record: only the rebuild walk can read it.
    std::string WithoutDirectory()
    {
        const std::string path = m_dir.File("nodir.zip");
        // The cut is made at the last directory entry's signature, so that entry and the end
        // record after it are gone, while the local headers, the data and the earlier directory
        // entries remain. The raw string leaves the \x escapes for Python to read.
        Python(R"(
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data[:data.rfind(b'PK\x01\x02')])
)",
               Q(m_dir.File("good.zip")) + " " + Q(path));
        return path;
    }

    // Holds the sources, the archives and all output of one test, so tests share no files.
    TempDir m_dir;
    CliRunner m_cli;
};

} // namespace

TEST_F(CliTest, UsageErrorsExitTwoAndHelpIsComplete)
{
    struct Case {
        const char* args;
        int status;
    };
    // Status 2 stands for a run that could not be done as asked, apart from 1, which reports
    // damage or a missing entry.
    const Case cases[] = {
        {"", 2},
        {"frobnicate x.zip", 2},
        {"list", 2},
        {"extract", 2},                            // ARCHIVE is required (-d is not)
        {"repair a.zip", 2},                       // -o is required
        {"test a.zip --password secret", 2},       // passwords are never arguments
        {"extract a.zip -d out --overwrite maybe", 2},
        {"remove a.zip", 2},
        {"--help", 0},
    };
    for (const auto& c : cases) {
        const auto r = m_cli.Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    }

    const auto top = m_cli.Run("--help");
    for (const char* command : {"list", "test", "extract", "repair", "create", "add", "remove", "merge"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
    // The words are the arguments and options that each command's own help has to mention. A new
    // option that users rely on belongs in this table.
    const struct {
        const char* command;
        std::vector<const char*> words;
    } helps[] = {
        {"list", {"ARCHIVE", "--json"}},
        {"test", {"ENTRY", "--password-file", "--report-json", "--report-map"}},
        {"extract", {"-d", "--skip-damaged", "--overwrite", "--report-json"}},
        {"repair", {"-o", "--skip-damaged", "--force", "--report-json", "--report-map"}},
        {"create", {"ARCHIVE"}},
        {"add", {"PATH"}},
        {"remove", {"ENTRY"}},
        {"merge", {"TARGET", "VOLUME"}},
    };
    for (const auto& h : helps) {
        const auto r = m_cli.Run(std::string(h.command) + " --help");
        // Help must succeed without the arguments a real run needs: "repair --help" gives 0, where
        // "repair a.zip" gives 2 for lack of -o.
        EXPECT_EQ(r.status, 0) << h.command;
        for (const char* word : h.words)
            EXPECT_NE(r.out.find(word), std::string::npos) << h.command << " lacks " << word;
    }
}

TEST_F(CliTest, ListShowsFileRowsAndWhetherTheDirectoryWasRebuilt)
{
    const auto good = m_cli.Run("list " + Q(m_dir.File("good.zip")));
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("directory intact"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("log.txt"), std::string::npos);
    EXPECT_NE(good.out.find("docs/"), std::string::npos);
    EXPECT_NE(good.out.find("readme.txt"), std::string::npos);
    // Folders get no row, as in the list view; sizes carry thousands separators.
    EXPECT_EQ(good.out.find("empty"), std::string::npos) << good.out;
    // docs/log.txt has 78890 bytes, so its size is long enough to need a separator.
    EXPECT_NE(good.out.find(","), std::string::npos);

    // A directory that had to be rebuilt is no error for list: the status stays 0 and the text
    // says what happened.
    const auto rebuilt = m_cli.Run("list " + Q(WithoutDirectory()));
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("rebuilt"), std::string::npos) << rebuilt.out;
    EXPECT_NE(rebuilt.out.find("log.txt"), std::string::npos);
}

TEST_F(CliTest, ListJsonMatchesPythonsReading)
{
    for (const std::string& archive : {m_dir.File("good.zip"), m_dir.File("secret.zip")}) {
        const auto r = m_cli.Run("list --json " + Q(archive));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string json = m_dir.Write("list.json", r.out);
        // Both lists are compared in archive order, so a changed order counts as a difference as
        // well. The checksum must be eight lower-case hex digits, and encrypted must agree with
        // bit 0 of the entry's flags. Folders are expected here, although the plain table leaves
        // them out.
        const std::string verdict = Python(R"(
import json, sys, zipfile
got = json.load(open(sys.argv[1]))
z = zipfile.ZipFile(sys.argv[2])
want = [(i.filename, i.file_size, i.compress_size, i.compress_type, '%08x' % i.CRC,
         bool(i.flag_bits & 1), i.is_dir()) for i in z.infolist()]
have = [(e['name'], e['size'], e['packed'], e['method'], e['crc'], e['encrypted'], e['directory'])
        for e in got['entries']]
print('same' if got['damaged'] is False and want == have else 'differs %r %r' % (want, have))
)",
                                           Q(json) + " " + Q(archive));
        EXPECT_EQ(verdict, "same\n") << archive;
    }
    // "damaged" speaks of the directory, not of file contents: it is true here and stays false for
    // an archive with one corrupt file.
    const auto rebuilt = m_cli.Run("list --json " + Q(WithoutDirectory()));
    ASSERT_EQ(rebuilt.status, 0);
    EXPECT_NE(rebuilt.out.find("\"damaged\": true"), std::string::npos) << rebuilt.out;
}

TEST_F(CliTest, ArchivesThatCannotBeOpenedExitTwoWithOneClearLine)
{
    // The text holds no ZIP signature at all, so even a search for entries finds nothing to
    // rebuild from.
    const std::string notZip = m_dir.Write("plain.zip", std::string(4000, 'x'));
    const auto r = m_cli.Run("test " + Q(notZip));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a Zip File"), std::string::npos) << r.err;
    // The message belongs on the error output alone, so a script reading standard output gets
    // nothing to misread.
    EXPECT_EQ(r.out, "");

    const auto missing = m_cli.Run("list " + Q(m_dir.File("nowhere.zip")));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("nowhere.zip"), std::string::npos);
    // One line break means one message: the failure must not be reported a second time at another
    // level.
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

TEST_F(CliTest, TestReportsAndExitStatus)
{
    const std::string report = m_dir.File("report.json");
    const auto good = m_cli.Run("test " + Q(m_dir.File("good.zip")) + " --report-json " + Q(report));
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("3 file(s) were queued for testing.\n\nAll tested files are OK\n") , std::string::npos)
        << good.out;
    // Captured output must consist of plain lines, with no carriage return that redraws a line on
    // a terminal.
    EXPECT_EQ(good.out.find('\r'), std::string::npos);
    EXPECT_NE(ReadText(report).find("\"corrupt\": []"), std::string::npos) << ReadText(report);

    // The same report path is used again, so the second run must replace the first report for the
    // checks below to hold.
    const auto bad = m_cli.Run("test " + Q(Corrupted()) + " --report-json " + Q(report));
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.out.find("Of these 1 are corrupt, namely:\ndocs/log.txt\n"), std::string::npos) << bad.out;
    const std::string summary = Python(R"(
import json, sys
r = json.load(open(sys.argv[1]))
print(r['corrupt'], r['failed'], r['queued'], r['damaged'])
)",
                                       Q(report));
    // The damaged entry is corrupt, not failed, and still counts among the 3 queued. The last
    // value is False because the archive's directory is intact.
    EXPECT_EQ(summary, "['docs/log.txt'] [] 3 False\n");

    // Naming entries tests just those; a name the archive lacks makes the run incomplete.
    const auto one = m_cli.Run("test " + Q(Corrupted()) + " readme.txt");
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    const auto absent = m_cli.Run("test " + Q(m_dir.File("good.zip")) + " readme.txt no/such.txt");
    // readme.txt is sound, yet the status is 1, because a requested entry that was not tested must
    // not pass for success.
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("no/such.txt"), std::string::npos);
}

TEST_F(CliTest, PasswordsComeFromFileEnvironmentOrNowhere)
{
    const std::string archive = Q(m_dir.File("secret.zip"));
    // The line break at the end of the file is not part of the password: the archive was made with
    // plain "secret".
    const std::string good = m_dir.Write("pw.txt", std::string("secret\n"));
    const std::string wrong = m_dir.Write("wrong.txt", std::string("guess\n"));
    struct Case {
        std::string args, env;
        int status;
    };
    const Case cases[] = {
        {"--password-file " + Q(good), "", 0},
        {"", "KELDOR_PASSWORD=secret", 0},
        {"--password-file " + Q(good), "KELDOR_PASSWORD=guess", 0}, // the file wins
        // A password that opens nothing proves no damage: it fails as a run, not as damage.
        {"--password-file " + Q(wrong), "", 2},
        {"", "KELDOR_PASSWORD=guess", 2},
        {"", "", 2}, // no terminal to ask on: every entry fails
        {"--password-file " + Q(m_dir.File("absent.txt")), "", 2},
    };
    for (const auto& c : cases) {
        // The right password waits on standard input in every case. The cases that expect 2
        // therefore also show that piped input is not taken for a password when there is no
        // terminal.
        const auto r = m_cli.Run("test " + archive + " " + c.args, c.env, "secret\n");
        EXPECT_EQ(r.status, c.status) << c.args << " " << c.env << "\n" << r.out << r.err;
    }
}

TEST_F(CliTest, ExtractWritesFilesAndFollowsTheOverwriteAnswer)
{
    const std::string out = m_dir.File("out");
    const std::string report = m_dir.File("extract.json");
    const auto first = m_cli.Run("extract " + Q(m_dir.File("good.zip")) + " -d " + Q(out) + " --report-json " +
                                 Q(report));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadText(out + "/docs/log.txt"), ReadText(m_dir.File("src/docs/log.txt")));
    EXPECT_EQ(ReadText(out + "/readme.txt"), ReadText(m_dir.File("src/readme.txt")));
    // Only files are counted: the archive also holds docs and its empty subfolder.
    EXPECT_NE(ReadText(report).find("\"extracted\": 3"), std::string::npos) << ReadText(report);

    // Each answer, given on standard input as a user would type it.
    struct Case {
        std::string flags, answers;
        bool readmeReplaced, logReplaced;
        int status;
    };
    // The two files below docs get the same answer within a case, because their order in the
    // archive follows the file system. With "n", "y", "y" readme.txt is kept and both others are
    // replaced, whichever of them comes first. "a" answers for all remaining files, and "c"
    // cancels the run, which ends with 2.
    const Case cases[] = {
        {"--overwrite none", "", false, false, 0},
        {"", "", false, false, 0}, // no terminal: existing files are kept
        {"--overwrite all", "", true, true, 0},
        // readme.txt is asked about first, then the two files below docs/.
        {"--overwrite ask", "n\ny\ny\n", false, true, 0},
        {"--overwrite ask", "y\nn\nn\n", true, false, 0},
        {"--overwrite ask", "", false, false, 0}, // end of input answers No
        {"--overwrite ask", "a\n", true, true, 0},
        {"--overwrite ask", "c\n", false, false, 2},
    };
    // All three files are set back to "old" before each case, since an earlier one may have
    // replaced them and each must exist to be asked about. The unnamed stream is closed at the end
    // of its statement, so the content is on disk before the program starts.
    for (const auto& c : cases) {
        for (const char* file : {"/readme.txt", "/docs/log.txt", "/docs/second.txt"})
            std::ofstream(out + file, std::ios::trunc) << "old";
        const auto r = m_cli.Run("extract " + Q(m_dir.File("good.zip")) + " -d " + Q(out) + " " + c.flags, "",
                                 c.answers);
        EXPECT_EQ(r.status, c.status) << c.flags << " " << c.answers << "\n" << r.out << r.err;
        // The archive's files never contain just "old", so any other content means that the file
        // was replaced.
        EXPECT_EQ(ReadText(out + "/readme.txt") != "old", c.readmeReplaced) << c.flags << " " << c.answers;
        EXPECT_EQ(ReadText(out + "/docs/log.txt") != "old", c.logReplaced) << c.flags << " " << c.answers;
    }
}

TEST_F(CliTest, ExtractKeepsDamagedDataAndNamesIt)
{
    const std::string out = m_dir.File("out");
    const std::string report = m_dir.File("extract.json");
    const auto r = m_cli.Run("extract " + Q(Corrupted()) + " -d " + Q(out) + " --report-json " + Q(report));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("docs/log.txt"), std::string::npos) << r.out;
    EXPECT_NE(ReadText(report).find("\"corrupt\": [\"docs/log.txt\"]"), std::string::npos) << ReadText(report);
    // By default the damaged file is still written, so that the user keeps whatever could be
    // decoded.
    EXPECT_TRUE(fs::exists(out + "/docs/log.txt"));

    const std::string skipped = m_dir.File("skipped");
    const auto s = m_cli.Run("extract " + Q(Corrupted()) + " -d " + Q(skipped) + " --skip-damaged");
    // Leaving the damaged file out does not turn the run into a success: the status stays 1, while
    // the sound files are extracted as usual.
    EXPECT_EQ(s.status, 1);
    EXPECT_FALSE(fs::exists(skipped + "/docs/log.txt"));
    EXPECT_TRUE(fs::exists(skipped + "/readme.txt"));
}

TEST_F(CliTest, RepairRefusesItsSourceAndAnExistingTarget)
{
    const std::string source = m_dir.File("good.zip");
    const auto before = ReadFileBytes(source);
    fs::create_symlink(source, m_dir.File("link.zip"));
    fs::create_hard_link(source, m_dir.File("hard.zip"));
    const std::string other = m_dir.Write("other.zip", std::string("keep me"));
    // All four targets lead to the source file itself. Comparing path texts would miss the links,
    // and writing through the hard link would destroy the source while it is being read.
    for (const std::string& target : {source, m_dir.File("link.zip"), m_dir.File("hard.zip"),
                                     m_dir.File("./good.zip")}) {
        // --force permits replacing an existing target, but must not lift this refusal.
        for (const char* force : {"", " --force"}) {
            const auto r = m_cli.Run("repair " + Q(source) + " -o " + Q(target) + force);
            EXPECT_EQ(r.status, 2) << target << force;
            EXPECT_NE(r.err.find("archive being repaired"), std::string::npos) << r.err;
        }
    }
    // Here the target is an unrelated file. The message has to name the option that would allow
    // replacing it, and the file must stay as it was.
    const auto exists = m_cli.Run("repair " + Q(source) + " -o " + Q(other));
    EXPECT_EQ(exists.status, 2);
    EXPECT_NE(exists.err.find("--force"), std::string::npos) << exists.err;
    EXPECT_EQ(ReadText(other), "keep me");
    // Compared after all the attempts, so a single one that touched the source would show.
    EXPECT_EQ(ReadFileBytes(source), before);
}

TEST_F(CliTest, RepairSalvagesIntoANewArchive)
{
    const std::string damaged = Corrupted();
    const auto before = ReadFileBytes(damaged);
    const std::string target = m_dir.File("repaired.zip");
    const std::string report = m_dir.File("repair.json");
    const auto r = m_cli.Run("repair " + Q(damaged) + " -o " + Q(target) + " --report-json " + Q(report));
    // Status 1 reports the damage found in the source, although the new archive was written and
    // can be used.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("The repaired Zip File can be found at:\n" + target), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(damaged), before);
    int status = 0;
    // unzip must find no error: the salvaged docs/log.txt gets a checksum that fits the data it
    // now holds, not the one of the lost original.
    RunCommand("unzip -tq " + Q(target), &status);
    EXPECT_EQ(status, 0);
    // docs/log.txt appears as corrupt and is also among the 3 repaired files, since its entry was
    // salvaged and not dropped.
    const std::string summary = Python(R"(
import json, sys, zipfile
r = json.load(open(sys.argv[1]))
names = sorted(zipfile.ZipFile(sys.argv[2]).namelist())
print(r['corrupt'], r['failed'], r['repaired'], r['target'] == sys.argv[2], names)
)",
                                       Q(report) + " " + Q(target));
    // Folders are kept, the empty one too.
    EXPECT_EQ(summary, "['docs/log.txt'] [] 3 True ['docs/', 'docs/empty/', 'docs/log.txt', 'docs/second.txt', "
                       "'readme.txt']\n");

    // An existing target is replaced only with --force; the good archive repairs cleanly.
    const auto again = m_cli.Run("repair " + Q(m_dir.File("good.zip")) + " -o " + Q(target) + " --force");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("3 file(s) repaired."), std::string::npos) << again.out;
}

TEST_F(CliTest, CreateRemoveAndAddChangeTheArchive)
{
    const std::string created = m_dir.File("new.zip");
    ASSERT_EQ(m_cli.Run("create " + Q(created)).status, 0);
    // A new archive has no entries, yet must already be a valid ZIP file that Python can open.
    EXPECT_EQ(Python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())", Q(created)), "[]\n");
    EXPECT_EQ(m_cli.Run("create " + Q(created)).status, 2); // never over an existing file
    EXPECT_EQ(m_cli.Run("create " + Q(m_dir.File("no/such/folder/x.zip"))).status, 2);

    const std::string archive = m_dir.File("good.zip");
    const auto removed = m_cli.Run("remove " + Q(archive) + " docs/second.txt");
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Only the named entry goes. The folder entries that zip stored stay, and testzip gives None
    // when every remaining file reads back with its right checksum.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(sorted(z.namelist()), "
                     "z.testzip())",
                     Q(archive)),
              "['docs/', 'docs/empty/', 'docs/log.txt', 'readme.txt'] None\n");
    const auto absent = m_cli.Run("remove " + Q(archive) + " readme.txt not-there");
    // As with test, an unknown name leads to status 1 and is named on the error output.
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("not-there"), std::string::npos);

    // A file is stored under its path as typed, a folder under its own name.
    const auto added = m_cli.RunIn(m_dir.File("src"), "add " + Q(created) + " " + Q(m_dir.File("src/docs")) + " readme.txt");
    ASSERT_EQ(added.status, 0) << added.err;
    // There is no docs/ entry here, unlike in good.zip, because keldor stores a folder by itself
    // only when it is empty, as docs/empty is.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(sorted(z.namelist()), "
                     "z.testzip())",
                     Q(created)),
              "['docs/empty/', 'docs/log.txt', 'docs/second.txt', 'readme.txt'] None\n");
    EXPECT_EQ(m_cli.Run("add " + Q(created) + " " + Q(m_dir.File("src/nothing"))).status, 2);
    // list reads an archive without its directory by rebuilding it, but add refuses to change one.
    EXPECT_EQ(m_cli.Run("add " + Q(WithoutDirectory()) + " " + Q(m_dir.File("src/readme.txt"))).status, 2);
}

// An Info-ZIP archive whose name is not ASCII (stored without the UTF-8 flag) after add and
// remove: every peer passes it without a warning, and the small and the random file added
// are stored, not deflated into something larger.
TEST_F(CliTest, AddAndRemoveOnAPeersArchiveWithAnAccentedNameKeepItCleanForEveryPeer)
{
    fs::create_directories(m_dir.Path() / "peer");
    m_dir.Write("peer/caf\xc3\xa9.txt", std::string("accented name\n"));
    // This entry is there to be removed, which makes the program rewrite an archive that another
    // tool made and that holds the accented name.
    m_dir.Write("peer/keep.txt", std::string(3000, 'k'));
    int status = 0;
    // The UTF-8 locale makes zip read the bytes of the name as one accented character.
    RunCommand("cd " + Q(m_dir.File("peer")) + " && LC_ALL=C.UTF-8 zip -q ../accent.zip caf\xc3\xa9.txt keep.txt",
               &status);
    ASSERT_EQ(status, 0);
    const std::string archive = m_dir.File("accent.zip");
    m_dir.Write("tiny.txt", std::string("twenty-two bytes here\n"));
    std::string noise;
    // A fixed generator gives the same bytes on each run. Unsigned arithmetic wraps without
    // undefined behaviour, and the top byte is taken because the low bits of such a generator
    // repeat quickly. Deflate finds nothing to shorten in the result.
    for (unsigned i = 0, x = 12345; i < 50000; ++i, x = x * 1103515245u + 12345u)
        noise += static_cast<char>(x >> 24);
    m_dir.Write("noise.bin", noise);

    const auto added = m_cli.Run("add " + Q(archive) + " " + Q(m_dir.File("tiny.txt")) + " " + Q(m_dir.File("noise.bin")));
    ASSERT_EQ(added.status, 0) << added.err;
    const auto removed = m_cli.Run("remove " + Q(archive) + " keep.txt");
    ASSERT_EQ(removed.status, 0) << removed.err;

    // Each peer's text is searched as well as its status, since a tool may print a warning about
    // names or headers and still exit with 0.
    for (const char* peer : {"unzip -t", "zip -T", "7zz t"}) {
        SCOPED_TRACE(peer);
        const std::string out = RunCommand(std::string(peer) + " " + Q(archive) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
    // The slice skips the accented entry, which zip wrote, and leaves the two added files. Method
    // 0 with packed sizes of 22 and 50000 shows that both were stored at their original length.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), "
                     "[(i.compress_type, i.compress_size) for i in z.infolist()][1:])",
                     Q(archive)),
              "None [(0, 22), (0, 50000)]\n");
}

TEST_F(CliTest, OnATerminalThePasswordIsAskedWithoutEcho)
{
    // `script` gives the program a terminal; the password is typed once the prompt is up.
    const std::string inner = "env -u KELDOR_PASSWORD XDG_CONFIG_HOME=" + Q(m_dir.File("config")) + " TMPDIR=" +
                              Q(m_dir.Path().string()) + " " + Q(KELDOR_CLI_PATH) + " test " +
                              Q(m_dir.File("secret.zip")) + "; echo status=$?";
    const std::string out =
        RunCommand("(sleep 1; printf 'secret\\n') | script -qec " + Q(inner) + " /dev/null 2>&1");
    EXPECT_NE(out.find("Password: "), std::string::npos) << out;
    EXPECT_NE(out.find("All tested files are OK"), std::string::npos) << out;
    // A terminal shows the end of a typed line as a carriage return, so an echoed password would
    // appear as "secret\r". Searching for "secret" alone could also match the archive's name.
    EXPECT_EQ(out.find("secret\r"), std::string::npos) << "the password was echoed:\n" << out;
    EXPECT_NE(out.find("status=0"), std::string::npos) << out;
}

TEST_F(CliTest, MergeJoinsSplitVolumesInOrder)
{
    // Info-ZIP's split archive: split.z01 ... and split.zip last.
    std::string noise;
    // The 60000 numbers differ from each other and make between 300 and 420 KB of text. Stored
    // with -0, that alone decides how many 64k volumes there are, however well it would compress.
    for (int i = 0; i < 60000; ++i)
        noise += std::to_string(i * 7919 % 104729) + (i % 13 == 0 ? "\n" : " ");
    m_dir.Write("src/noise.txt", noise);
    int status = 0;
    RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -0 -s 64k " + Q(m_dir.File("split.zip")) + " noise.txt",
               &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> volumes;
    // The names have one digit after "z0", so this finds nine volumes at most. The text stays
    // below that, at seven or fewer; a much larger one would need names such as z10.
    for (int n = 1; fs::exists(m_dir.File("split.z0" + std::to_string(n))); ++n)
        volumes.push_back(m_dir.File("split.z0" + std::to_string(n)));
    ASSERT_GE(volumes.size(), 2u);
    // split.zip closes the set although its name gives no number: it holds the end of the archive
    // with the directory, so it must come last.
    volumes.push_back(m_dir.File("split.zip"));
    std::string all;
    for (const auto& v : volumes)
        all += " " + Q(v);

    const std::string joined = m_dir.File("joined.zip");
    const auto r = m_cli.Run("merge " + Q(joined) + all);
    ASSERT_EQ(r.status, 0) << r.err;
    // testzip checks the stored checksums, and the comparison with the source file shows that no
    // byte was lost or doubled where two volumes meet.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), "
                     "z.read('noise.txt') == open(sys.argv[2], 'rb').read())",
                     Q(joined) + " " + Q(m_dir.File("src/noise.txt"))),
              "None True\n");

    // Never appended to an existing file; without its last volume the archive is not complete.
    EXPECT_EQ(m_cli.Run("merge " + Q(joined) + all).status, 2);
    // The first two volumes follow each other correctly, but the set has no end.
    EXPECT_EQ(m_cli.Run("merge " + Q(m_dir.File("part.zip")) + " " + Q(volumes[0]) + " " + Q(volumes[1])).status, 2);
    EXPECT_EQ(m_cli.Run("merge " + Q(m_dir.File("gone.zip")) + " " + Q(m_dir.File("split.z99"))).status, 2);
}

// A set with ZIP64 records (-fz forces them, as a set past 4 GiB has them): a volume missing
// or out of place is refused before anything is written, and no target is left behind; the
// whole set joins into an archive the peers read.
TEST_F(CliTest, MergeOfAZip64SetRefusesGapsAndDisorderAndJoinsTheWhole)
{
    if (std::system("command -v zip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip is not installed";
    std::string noise;
    for (int i = 0; i < 60000; ++i)
        noise += std::to_string(i * 7919 % 104729) + (i % 13 == 0 ? "\n" : " ");
    m_dir.Write("src/noise.txt", noise);
    m_dir.Write("src/small.txt", "small\n");
    int status = 0;
    RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -0 -fz -s 64k " + Q(m_dir.File("split.zip")) +
                   " noise.txt small.txt",
               &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> volumes;
    for (int n = 1; fs::exists(m_dir.File("split.z0" + std::to_string(n))); ++n)
        volumes.push_back(m_dir.File("split.z0" + std::to_string(n)));
    // With three numbered volumes, dropping the second leaves a real gap between z01 and z03, and
    // swapping the first two still leaves others in their right places.
    ASSERT_GE(volumes.size(), 3u);
    volumes.push_back(m_dir.File("split.zip"));
    // Puts a space before each path, so the result can follow the target name directly.
    auto args = [](const std::vector<std::string>& v) {
        std::string all;
        for (const auto& path : v)
            all += " " + Q(path);
        return all;
    };
    auto missing = volumes;
    missing.erase(missing.begin() + 1);
    auto swapped = volumes;
    std::swap(swapped[0], swapped[1]);
    const std::string joined = m_dir.File("joined.zip");
    // Both wrong sets use the target that the right one uses afterwards. A leftover file would
    // fail the check here and would also make the last merge refuse to run.
    for (const auto& bad : {missing, swapped}) {
        const auto r = m_cli.Run("merge " + Q(joined) + args(bad));
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find("nothing was merged"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(joined));
    }
    const auto r = m_cli.Run("merge " + Q(joined) + args(volumes));
    ASSERT_EQ(r.status, 0) << r.err;
    // The 2 confirms that small.txt is listed too, the entry that follows the long one.
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), "
                     "z.read('noise.txt') == open(sys.argv[2], 'rb').read(), len(z.infolist()))",
                     Q(joined) + " " + Q(m_dir.File("src/noise.txt"))),
              "None True 2\n");
    RunCommand("unzip -tqq " + Q(joined), &status);
    EXPECT_EQ(status, 0);
    RunCommand("7zz t -bso0 -bsp0 " + Q(joined), &status);
    EXPECT_EQ(status, 0);
}

namespace {

// An archive from Info-ZIP's zip, made in New York: an empty folder, a link that stays inside
// and one that leads out, a file at an odd second. Extracted in UTC, everything comes out as
// it went in, and the link leading out is refused with its reason.
TEST_F(CliTest, ExtractGivesBackWhatInfoZipPutIn)
{
    const std::string src = m_dir.File("made");
    fs::create_directories(src + "/empty");
    std::ofstream(src + "/file.txt") << "data";
    fs::create_symlink("file.txt", src + "/alias");
    // Climbs two levels from the link, which is outside the folder both where it is made and where
    // it is extracted. The target need not exist.
    fs::create_symlink("../../outside", src + "/escape");
    // The times are set after the files are made, since writing would change them again.
    const std::string stamp = "touch -d '2025-01-15 12:01:01Z' ";
    int status = 0;
    // A DOS time holds New York's local time, 07:01, and no odd seconds. Read in UTC it would be
    // five hours off, so only the exact time that zip stores beside it can give the right result.
    // -y stores the links as links instead of what they point to.
    RunCommand(stamp + Q(src + "/file.txt") + " " + Q(src + "/empty") + " && cd " + Q(src) +
                   " && TZ=America/New_York zip -qry ../made.zip .",
               &status);
    if (status != 0)
        GTEST_SKIP() << "no Info-ZIP zip to make the archive";
    const std::string out = m_dir.File("made-out");
    const std::string report = m_dir.File("made.json");
    const auto r = m_cli.Run("extract " + Q(m_dir.File("made.zip")) + " -d " + Q(out) + " --report-json " + Q(report),
                             "TZ=UTC");
    // One refused link must not make the whole extraction count as failed.
    EXPECT_NE(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(out + "/empty"));
    EXPECT_TRUE(fs::is_symlink(out + "/alias"));
    EXPECT_EQ(ReadText(out + "/alias"), "data");
    // symlink_status looks at the link itself. A plain exists would follow it and could say no for
    // a link that was written but points to nothing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/escape")));
    EXPECT_NE(ReadText(report).find("its target \\\"../../outside\\\" leads outside the destination folder"),
              std::string::npos)
        << ReadText(report);
    for (const char* path : {"/file.txt", "/empty"}) {
        struct stat st {};
        ASSERT_EQ(::stat((out + path).c_str(), &st), 0) << path;
        // The number is 2025-01-15 12:01:01 UTC in seconds since 1970, the time given to touch.
        // The empty folder must have it too, not the time at which it was extracted.
        EXPECT_EQ(st.st_mtim.tv_sec, 1736942461) << path;
    }
}

} // namespace
