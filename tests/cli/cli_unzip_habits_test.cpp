// keldor-cli used as zip and unzip users are used to: list -v, extract -p, extract without
// -d, -x and -j, compared end to end with what Info-ZIP unzip does on the same archives.

#include "CliRun.h"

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
    const std::string good = Q(m_dir.File("good.zip"));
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
        const auto it = theirs.find(words[8]);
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
        EXPECT_EQ(words[7], modes[words[8]]);           // attributes
    }
    EXPECT_EQ(rows, theirs.size()) << r.out;

    // The totals agree too.
    const auto lastOurs = Words(ours.back());
    const auto unzipLines = Lines(Unzip("-v " + good));
    const auto lastTheirs = Words(unzipLines.back());
    ASSERT_GE(lastOurs.size(), 3u);
    ASSERT_GE(lastTheirs.size(), 3u);
    EXPECT_EQ(lastOurs[0], lastTheirs[0]);
    EXPECT_EQ(lastOurs[1], lastTheirs[1]);
    EXPECT_EQ(lastOurs[2], lastTheirs[2]);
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
        EXPECT_EQ(ReadText(m_dir.File(std::string("ours/") + name)), ReadText(m_dir.File(std::string("theirs/") + name)));
    }
    // The archive is never written over, and -d still works as before.
    const auto d = m_cli.Run("extract " + Q(good) + " readme.txt -d " + Q(m_dir.File("named")));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(fs::exists(m_dir.Path() / "named/readme.txt"));
}

} // namespace
