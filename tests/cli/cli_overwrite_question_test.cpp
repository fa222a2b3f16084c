// The overwrite question of extract as unzip users know it: None keeps every existing file
// from then on, rename writes the entry under a new name below the destination folder (asking
// again when that name is taken too, refusing one that leads outside). End to end through
// the built program, the answers typed on stdin, compared with Info-ZIP unzip where it does
// the same.

#include "CliRun.h"

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Every file below folder with its contents.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadText(entry.path().string());
    return files;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class CliOverwriteQuestion : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v zip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Info-ZIP zip is needed to make the archive";
        fs::create_directories(m_dir.Path() / "src");
        m_dir.Write("src/a.txt", std::string("alpha\n"));
        m_dir.Write("src/b.txt", std::string("bravo\n"));
        m_dir.Write("src/c.txt", std::string("charlie\n"));
        int status = 0;
        RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q " + Q(m_dir.File("abc.zip")) + " a.txt b.txt c.txt",
                   &status);
        ASSERT_EQ(status, 0);
    }

    // A destination where a.txt, b.txt and taken.txt exist already, c.txt not.
    std::string Destination(const std::string& name) const
    {
        const std::string folder = m_dir.File(name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        m_dir.Write(name + "/a.txt", std::string("old a\n"));
        m_dir.Write(name + "/b.txt", std::string("old b\n"));
        m_dir.Write(name + "/taken.txt", std::string("taken\n"));
        return folder;
    }

    TempDir m_dir;
    CliRunner m_cli;
};

struct QuestionCase {
    const char* label;
    std::string typed;                            // the answers, one a line
    int questions;                                // how many times the question was put
    std::map<std::string, std::string> changed;   // files that differ from the fresh destination
    bool unzipAlike;                              // unzip given the same answers leaves the same files
    std::string said;                             // on stderr besides the questions
};

TEST_F(CliOverwriteQuestion, NoneAndRenameAnswerAsAtUnzipsQuestion)
{
    const bool haveUnzip = std::system("command -v unzip >/dev/null 2>&1") == 0;
    const std::vector<QuestionCase> cases = {
        {"N keeps every existing file, unasked", "N\n", 1, {{"c.txt", "charlie\n"}}, true, ""},
        {"none spelt out", "none\n", 1, {{"c.txt", "charlie\n"}}, false, ""},
        {"n is No for this file only", "n\ny\n", 2, {{"b.txt", "bravo\n"}, {"c.txt", "charlie\n"}}, true, ""},
        {"y then N", "y\nN\n", 2, {{"a.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, true, ""},
        {"r writes under the new name", "r\nrenamed.txt\nn\n", 2,
         {{"renamed.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, true, ""},
        {"r into a new folder", "r\nnew/a.txt\nn\n", 2, {{"new/a.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, true, ""},
        {"r with a name that exists asks again", "r\ntaken.txt\nr\nfresh.txt\nn\n", 3,
         {{"fresh.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, true, ""},
        {"r with a name that exists, then replaced", "r\ntaken.txt\ny\nn\n", 3,
         {{"taken.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, true, ""},
        {"r with ../x is refused and asked again", "r\n../x.txt\nsafe.txt\nn\n", 2,
         {{"safe.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, false,
         "keldor-cli: the new name \"../x.txt\" leads outside the destination folder"},
        {"r with an absolute name is refused", "r\n/x.txt\n\nn\nn\n", 3, {{"c.txt", "charlie\n"}}, false,
         "keldor-cli: the new name \"/x.txt\" leads outside the destination folder"},
        {"an empty name answers the question again", "r\n\ny\nn\n", 3,
         {{"a.txt", "alpha\n"}, {"c.txt", "charlie\n"}}, false, ""},
        {"no more input keeps the file", "r\n", 2, {{"c.txt", "charlie\n"}}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = Destination("out");
        auto expected = FilesBelow(out);
        for (const auto& [file, text] : c.changed)
            expected[file] = text;

        const auto r = m_cli.Run("extract " + Q(m_dir.File("abc.zip")) + " -d " + Q(out) + " --overwrite ask", {},
                                 c.typed);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FilesBelow(out), expected);
        EXPECT_FALSE(fs::exists(m_dir.File("x.txt")));
        EXPECT_EQ(Count(r.err, "Confirm overwrite: "), c.questions) << r.err;
        EXPECT_NE(r.err.find("[y]es, yes to [a]ll, [n]o, [N]one, [r]ename, [c]ancel: "), std::string::npos);
        if (!c.said.empty()) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }

        if (c.unzipAlike && haveUnzip) {
            const std::string theirs = Destination("unzip-out");
            int status = 0;
            RunCommand("printf %s " + Q(c.typed) + " | unzip " + Q(m_dir.File("abc.zip")) + " -d " + Q(theirs) +
                           " >/dev/null 2>&1",
                       &status);
            EXPECT_EQ(FilesBelow(theirs), FilesBelow(out)) << "unzip given the same answers";
        }
    }
}

} // namespace
