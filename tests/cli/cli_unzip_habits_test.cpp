// keldor-cli used as zip and unzip users are used to: list -v, extract -p, extract without
// -d, -x and -j, compared end to end with what Info-ZIP unzip does on the same archives.

#include "CliRun.h"

#include "engine/zip/ZipArchive.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CliUnzipHabits : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v zip >/dev/null 2>&1 && command -v unzip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
        fs::create_directories(m_dir.Path() / "src/docs/deep");
        m_dir.Write("src/readme.txt", std::string("Keldor salvages damaged archives.\n"));
        std::string text;
        for (int i = 0; i < 3000; ++i)
            text += "line " + std::to_string(i) + " of a log that compresses well\n";
        m_dir.Write("src/docs/log.txt", text);
        m_dir.Write("src/docs/second.txt", std::string("second file\n"));
        m_dir.Write("src/docs/deep/readme.txt", std::string("another readme, deeper down\n"));
        m_dir.Write("src/notes.bak", std::string("an old note\n"));
        fs::permissions(m_dir.Path() / "src/notes.bak", fs::perms::owner_read | fs::perms::group_read);
        Zip("good.zip", "");
        Zip("secret.zip", "-P secret");
    }

    void Zip(const std::string& name, const std::string& flags)
    {
        int status = 0;
        RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -r " + flags + " " + Q(m_dir.File(name)) +
                       " readme.txt docs notes.bak",
                   &status);
        ASSERT_EQ(status, 0);
    }

    std::string Unzip(const std::string& args, int* status = nullptr) const
    {
        int ignored = 0;
        return RunCommand("unzip " + args + " 2>/dev/null", status != nullptr ? status : &ignored);
    }

    TempDir m_dir;
    CliRunner m_cli;
};

TEST_F(CliUnzipHabits, ListVerboseShowsUnzipsColumnsForEveryEntry)
{
    // The encrypted archive: unzip counts the packed size without the encryption header.
    for (const char* archive : {"good.zip", "secret.zip"}) {
        SCOPED_TRACE(archive);
        const std::string good = Q(m_dir.File(archive));
        const auto r = m_cli.Run("list -v -a " + good);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> ours = Lines(r.out);
        ASSERT_GE(ours.size(), 3u) << r.out;
        for (const char* column : {"Length", "Method", "Size", "Cmpr", "Date", "Time", "CRC-32", "Attributes", "Name"})
            EXPECT_NE(ours[1].find(column), std::string::npos) << column << "\n" << r.out;

        // unzip -v: Length Method Size Cmpr Date Time CRC-32 Name, one row per entry.
        std::map<std::string, std::vector<std::string>> theirs;
        for (const auto& line : Lines(Unzip("-v " + good))) {
            const auto words = Words(line);
            if (words.size() == 8 && words[6].size() == 8 && words[3].back() == '%')
                theirs[words[7]] = words;
        }
        // zipinfo's first column: the attributes as ls shows them.
        std::map<std::string, std::string> modes;
        for (const auto& line : Lines(RunCommand("zipinfo " + good + " 2>/dev/null", nullptr))) {
            const auto words = Words(line);
            if (words.size() >= 9 && words[0].size() == 10)
                modes[words.back()] = words[0];
        }
        ASSERT_EQ(theirs.size(), 7u);
        const std::map<std::string, std::string> methods = {{"Stored", "stored"}, {"Defl:N", "Deflate"}};
        std::size_t rows = 0;
        for (const auto& line : ours) {
            const auto words = Words(line);
            if (words.size() != 9 || words[6].size() != 8)
                continue;
            const std::string name = words[8][0] == '*' ? words[8].substr(1) : words[8];
            const auto it = theirs.find(name);
            if (it == theirs.end())
                continue;
            ++rows;
            SCOPED_TRACE(line);
            const auto& unzip = it->second;
            EXPECT_EQ(words[0], unzip[0]);                  // length
            EXPECT_EQ(words[1], methods.at(unzip[1]));      // method
            EXPECT_EQ(words[2], unzip[2]);                  // packed size
            EXPECT_EQ(words[3], unzip[3]);                  // ratio
            EXPECT_EQ(words[5], unzip[5]);                  // time
            EXPECT_EQ(words[6], unzip[6]);                  // CRC-32
            EXPECT_EQ(words[7], modes[name]);               // attributes
        }
        EXPECT_EQ(rows, theirs.size()) << r.out;

        // The totals agree too.
        const auto lastOurs = Words(ours[ours.size() - (std::string(archive) == "secret.zip" ? 2 : 1)]);
        const auto unzipLines = Lines(Unzip("-v " + good));
        const auto lastTheirs = Words(unzipLines.back());
        ASSERT_GE(lastOurs.size(), 3u);
        ASSERT_GE(lastTheirs.size(), 3u);
        EXPECT_EQ(lastOurs[0], lastTheirs[0]);
        EXPECT_EQ(lastOurs[1], lastTheirs[1]);
        EXPECT_EQ(lastOurs[2], lastTheirs[2]);
    }
}

TEST_F(CliUnzipHabits, VerboseBeforeOrAfterListGivesTheDetailsAndStaysVerboseElsewhere)
{
    const std::string good = Q(m_dir.File("good.zip"));
    const auto after = m_cli.Run("list -v " + good);
    const auto before = m_cli.Run("-v list " + good);
    const auto plain = m_cli.Run("list " + good);
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(after.out.find("CRC-32"), std::string::npos) << after.out;
    EXPECT_EQ(plain.out.find("CRC-32"), std::string::npos) << plain.out;
    // Folders only with -a, as in the plain listing.
    EXPECT_EQ(after.out.find("docs/\n"), std::string::npos) << after.out;

    const auto test = m_cli.Run("-v test " + good);
    ASSERT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.out.find("testing: docs/log.txt  OK\n"), std::string::npos) << test.out;

    const auto secret = m_cli.Run("list -v " + Q(m_dir.File("secret.zip")));
    EXPECT_NE(secret.out.find(" *docs/log.txt\n"), std::string::npos) << secret.out;
    EXPECT_NE(secret.out.find("* encrypted\n"), std::string::npos) << secret.out;
}

TEST_F(CliUnzipHabits, ListJsonNamesTheMethod)
{
    const auto r = m_cli.Run("list --json " + Q(m_dir.File("good.zip")));
    ASSERT_EQ(r.status, 0) << r.err;
    int status = 0;
    const std::string out = RunCommand(
        "python3 -c " +
            Q("import json, sys; d = json.load(sys.stdin); "
              "print(' '.join('%s=%d:%s' % (e['name'], e['method'], e['method_name']) for e in d['entries']))") +
            " <<'EOF'\n" + r.out + "EOF\n",
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.find("readme.txt=0:stored"), std::string::npos) << out;
    EXPECT_NE(out.find("docs/log.txt=8:Deflate"), std::string::npos) << out;
}

} // namespace

namespace {

// Runs the rest of a test in folder, and goes back when it ends.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : m_before(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_before); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path m_before;
};

TEST_F(CliUnzipHabits, ExtractWithoutAFolderWritesIntoTheCurrentOneAsUnzipDoes)
{
    const std::string good = m_dir.File("good.zip");
    fs::create_directories(m_dir.Path() / "ours");
    fs::create_directories(m_dir.Path() / "theirs");
    {
        InFolder here(m_dir.File("ours"));
        const auto r = m_cli.Run("extract " + Q(good));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    int status = 0;
    RunCommand("cd " + Q(m_dir.File("theirs")) + " && unzip -q " + Q(good), &status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"readme.txt", "docs/log.txt", "docs/second.txt", "docs/deep/readme.txt", "notes.bak"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(m_dir.Path() / "ours" / name));
        EXPECT_EQ(ReadText(m_dir.File(std::string("ours/") + name)),
                  ReadText(m_dir.File(std::string("theirs/") + name)));
    }
    // The archive is never written over, and -d still works as before.
    const auto d = m_cli.Run("extract " + Q(good) + " readme.txt -d " + Q(m_dir.File("named")));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(fs::exists(m_dir.Path() / "named/readme.txt"));
}

} // namespace

namespace {

// The archive with one byte in the middle of docs/log.txt's compressed data changed.
std::string Corrupt(const TempDir& dir, const std::string& source, const std::string& target)
{
    int status = 0;
    RunCommand("python3 -c " + Q(R"(
import sys, struct, zipfile
src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, 'rb').read())
info = zipfile.ZipFile(src).getinfo('docs/log.txt')
n, m = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])
start = info.header_offset + 30 + n + m
data[start + info.compress_size // 2] ^= 0x55
open(dst, 'wb').write(data)
)") + " " + Q(dir.File(source)) + " " + Q(dir.File(target)),
               &status);
    EXPECT_EQ(status, 0);
    return dir.File(target);
}

TEST_F(CliUnzipHabits, ExtractToStdoutGivesTheBytesUnzipPGives)
{
    const std::string good = Q(m_dir.File("good.zip"));
    struct Case {
        const char* flag;
        const char* entries;
    };
    const Case cases[] = {
        {"-p", "readme.txt"},
        {"--stdout", "docs/log.txt"},
        {"-p", ""},                           // every file, in archive order
        {"-p", "docs/second.txt readme.txt"}, // archive order, not the order given
        {"-p", "'docs/*'"},
        {"-p", "'*readme.txt'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " " + c.entries);
        const auto r = m_cli.Run("extract " + good + " " + c.entries + " " + c.flag);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        int status = 0;
        const std::string theirs = Unzip("-p " + good + " " + c.entries, &status);
        ASSERT_EQ(status, 0);
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(r.out == theirs) << r.out.size() << " bytes against " << theirs.size();
    }
    // Encrypted, with the right password: the plain bytes, and no copy of them on the disk.
    const std::string secret = Q(m_dir.File("secret.zip"));
    const auto right = m_cli.Run("extract " + secret + " -p", "KELDOR_PASSWORD=secret");
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_TRUE(right.out == Unzip("-P secret -p " + secret)) << right.out;
    EXPECT_FALSE(fs::exists(m_cli.TempFolder()) && !fs::is_empty(m_cli.TempFolder()));
    // An archive whose directory is gone: the rebuilt list gives the same bytes, and the notice
    // about the rebuild stays off stdout.
    int cut = 0;
    RunCommand("python3 -c " +
                   Q("import sys; d = open(sys.argv[1], 'rb').read(); "
                     "open(sys.argv[2], 'wb').write(d[:d.find(b'PK\\x01\\x02')])") +
                   " " + good + " " + Q(m_dir.File("nodir.zip")),
               &cut);
    ASSERT_EQ(cut, 0);
    const auto rebuilt = m_cli.Run("extract " + Q(m_dir.File("nodir.zip")) + " -p");
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_TRUE(rebuilt.out == Unzip("-p " + good)) << rebuilt.out.substr(0, 200);
    // Folders to write into make no sense here.
    EXPECT_EQ(m_cli.Run("extract " + good + " -p -d " + Q(m_dir.File("out"))).status, 2);
    EXPECT_FALSE(fs::exists(m_dir.Path() / "out"));
}

TEST_F(CliUnzipHabits, ExtractToStdoutOfADamagedOrLockedEntryFailsOnStderr)
{
    const std::string corrupt = Q(Corrupt(m_dir, "good.zip", "corrupt.zip"));
    const std::string original = ReadText(m_dir.File("src/docs/log.txt"));

    // As far as it decodes: unzip -p goes on to the end of the stream, we stop at the stated
    // size; what we give is the front of what unzip gives.
    const auto damaged = m_cli.Run("extract " + corrupt + " docs/log.txt -p");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("docs/log.txt: damaged: "), std::string::npos) << damaged.err;
    ASSERT_FALSE(damaged.out.empty());
    const std::string theirs = Unzip("-p " + corrupt + " docs/log.txt");
    EXPECT_EQ(theirs.compare(0, damaged.out.size(), damaged.out), 0);
    EXPECT_NE(damaged.out, original);
    EXPECT_EQ(damaged.out.substr(0, 1000), original.substr(0, 1000));

    // The good entries around it come out whole, in their places.
    const auto all = m_cli.Run("extract " + corrupt + " -p");
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out.rfind("Keldor salvages damaged archives.\n", 0), 0u) << all.out.substr(0, 80);
    EXPECT_NE(all.out.find("second file\n"), std::string::npos);

    const std::string secret = Q(m_dir.File("secret.zip"));
    struct Case {
        const char* env;
        const char* reason;
    };
    const Case locked[] = {
        {"", "no password was given"},
        {"KELDOR_PASSWORD=wrong", "the password is wrong"},
    };
    for (const auto& c : locked) {
        SCOPED_TRACE(c.env);
        const auto r = m_cli.Run("extract " + secret + " -p", c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("docs/log.txt"), std::string::npos) << r.err;
    }
    // A name that matches nothing is said on stderr; the rest still comes out.
    const auto missing = m_cli.Run("extract " + Q(m_dir.File("good.zip")) + " readme.txt nothing.txt -p");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Keldor salvages damaged archives.\n");
    EXPECT_NE(missing.err.find("nothing.txt"), std::string::npos);
}

// A wrong password passes the check byte of a traditionally encrypted entry once in 256
// times. Alone in its archive nothing tells such an entry from a damaged one, and the noise
// behind it must not reach stdout, which cannot take it back.
TEST_F(CliUnzipHabits, AWrongPasswordThatPassesTheCheckByteWritesNothingToStdout)
{
    const std::string alone = m_dir.File("alone.zip");
    int status = 0;
    RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -P secret " + Q(alone) + " readme.txt", &status);
    ASSERT_EQ(status, 0);
    CZipArchive zip;
    zip.Open(alone, CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 1);
    std::string lucky;
    for (int i = 0; i < 100000 && lucky.empty(); ++i) {
        const std::string guess = "wrong" + std::to_string(i);
        zip.SetPassword(guess);
        try {
            zip.TestEntry(0);
        } catch (...) {
        }
        try {
            zip.CloseEntry(std::string(), true);
        } catch (...) {
        }
        if (zip.GetLastFailure() != EntryFailure::PasswordWrong)
            lucky = guess;
    }
    zip.Close();
    ASSERT_FALSE(lucky.empty());
    const auto r = m_cli.Run("extract " + Q(alone) + " -p", "KELDOR_PASSWORD=" + lucky);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("do not check out behind this password"), std::string::npos) << r.err;
}

} // namespace

namespace {

// Every file below root as "relative path=contents", sorted.
std::vector<std::string> Tree(const fs::path& root)
{
    std::vector<std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        files.push_back(fs::relative(item.path(), root).string() +
                        (item.is_directory() ? std::string("/") : "=" + ReadText(item.path().string())));
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(CliUnzipHabits, ExcludeLeavesEntriesOutOfExtractTestAndListAsUnzipXDoes)
{
    const std::string good = Q(m_dir.File("good.zip"));
    struct Case {
        const char* ours;   // our -x options
        const char* theirs; // unzip's -x list
    };
    const Case cases[] = {
        {"-x 'docs/*'", "'docs/*'"},
        {"-x '*.bak' -x docs/log.txt", "'*.bak' docs/log.txt"},
        {"-x '*readme.txt'", "'*readme.txt'"},
        {"-x nothing.txt", "nothing.txt"}, // matches nothing: everything is extracted
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours);
        const std::string ours = m_dir.File("ours" + std::to_string(n));
        const std::string theirs = m_dir.File("theirs" + std::to_string(n));
        ++n;
        const auto r = m_cli.Run("extract " + good + " -d " + Q(ours) + " " + c.ours);
        EXPECT_EQ(r.status, 0) << r.err;
        int status = 0;
        Unzip("-q " + good + " -d " + Q(theirs) + " -x " + c.theirs, &status);
        EXPECT_TRUE(status == 0 || status == 11) << status;
        // unzip makes the folder entries' folders; compare the files.
        auto files = [](std::vector<std::string> tree) {
            std::erase_if(tree, [](const std::string& s) { return s.back() == '/'; });
            return tree;
        };
        EXPECT_EQ(files(Tree(ours)), files(Tree(theirs)));

        const auto piped = m_cli.Run("extract " + good + " -p " + c.ours);
        EXPECT_TRUE(piped.out == Unzip("-p " + good + " -x " + c.theirs)) << piped.out;

        // list and test leave out the same entries.
        const auto listed = m_cli.Run("list " + good + " " + c.ours);
        const auto tested = m_cli.Run("test -v " + good + " " + c.ours);
        EXPECT_EQ(tested.status, 0) << tested.err;
        for (const char* name :
             {"readme.txt", "docs/log.txt", "docs/second.txt", "docs/deep/readme.txt", "notes.bak"}) {
            SCOPED_TRACE(name);
            const bool kept = fs::exists(fs::path(theirs) / name);
            EXPECT_EQ(listed.out.find("  " + std::string(name) + "\n") != std::string::npos ||
                          listed.out.find(" " + std::string(name) + "\n") != std::string::npos,
                      kept)
                << listed.out;
            EXPECT_EQ(tested.out.find("testing: " + std::string(name) + "  OK") != std::string::npos, kept)
                << tested.out;
        }
    }
    // In the JSON listing too, and -x with a selection narrows it further.
    const auto json = m_cli.Run("list --json " + good + " -x docs");
    EXPECT_EQ(json.out.find("docs/"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("readme.txt"), std::string::npos) << json.out;
    const auto narrowed = m_cli.Run("extract " + good + " docs -x docs/log.txt -p");
    EXPECT_TRUE(narrowed.out == Unzip("-p " + good + " 'docs/*' -x docs/log.txt")) << narrowed.out;
    // One pattern an -x: a second word is an ENTRY for extract, a mistake for list.
    EXPECT_EQ(m_cli.Run("list " + good + " -x docs readme.txt").status, 2);
}

TEST_F(CliUnzipHabits, JunkPathsWritesFilesWithoutFoldersAndTreatsAClashAsAnExistingFile)
{
    const std::string good = Q(m_dir.File("good.zip"));
    // readme.txt and docs/deep/readme.txt meet: with every file replaced the last one stays,
    // as with unzip -j -o.
    const std::string ours = m_dir.File("ours");
    const std::string theirs = m_dir.File("theirs");
    const auto all = m_cli.Run("extract " + good + " -j -d " + Q(ours) + " --overwrite all");
    EXPECT_EQ(all.status, 0) << all.err;
    int status = 0;
    Unzip("-q -j -o " + good + " -d " + Q(theirs), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Tree(ours), Tree(theirs));
    EXPECT_EQ(ReadText(ours + "/readme.txt"), "another readme, deeper down\n");
    EXPECT_FALSE(fs::exists(fs::path(ours) / "docs"));

    // Existing files kept: the first readme.txt stays and the second is reported as kept.
    const std::string kept = m_dir.File("kept");
    const auto none = m_cli.Run("extract -v " + good + " --junk-paths -d " + Q(kept) + " --overwrite none");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(ReadText(kept + "/readme.txt"), "Keldor salvages damaged archives.\n");
    EXPECT_NE(none.out.find("kept: docs/deep/readme.txt"), std::string::npos) << none.out;
    EXPECT_EQ(Tree(kept).size(), 4u);

    // With a selection and -x, into the current folder.
    fs::create_directories(m_dir.Path() / "here");
    {
        InFolder here(m_dir.File("here"));
        const auto r = m_cli.Run("extract " + good + " docs -j -x docs/deep");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(Tree(m_dir.Path() / "here"),
              (std::vector<std::string>{"log.txt=" + ReadText(m_dir.File("src/docs/log.txt")),
                                        "second.txt=second file\n"}));
}

} // namespace
