// keldor-cli scan end to end: a tree of archives of every kind found by content, one line per
// archive that needs attention, a JSON list, the exit status, the same answer on any number
// of threads, and nothing in the tree changed.

#include "CliRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

std::string Text(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " of a stored file\n";
    return text;
}

std::vector<std::uint8_t> Archive(const std::vector<std::pair<std::string, std::string>>& files)
{
    ZipBuilder zip;
    for (const auto& [name, data] : files)
        zip.AddEntry({.name = name, .data = data});
    return zip.Finish();
}

class CliScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto good = Archive({{"a.txt", Text(20)}, {"b.txt", Text(200)}});
        Put("good.zip", good);

        auto flipped = good;
        flipped[flipped.size() / 2] ^= 0xff; // inside b.txt's stored data
        Put("flipped.zip", flipped);

        // Everything but the directory and end record: the local headers are all there is.
        ZipBuilder cut;
        cut.AddEntry({.name = "a.txt", .data = Text(20)});
        cut.AddEntry({.name = "b.txt", .data = Text(30)});
        Put("old/cut.zip", cut.Bytes());

        // An office document is a ZIP archive under another name.
        Put("old/letter.dat", Archive({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w/>"}}));
        Put("lib/tool.jar", Archive({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"a/B.class", "cafe"}}));

        // Encrypted, and no password is given: not checked, not damage.
        ZipBuilder secret;
        secret.AddEntry({.name = "secret.txt", .data = std::string(12, '\x5a') + "ciphertext", .flags = 1});
        Put("secret.zip", secret.Finish());

        // An end record alone, the empty archive: good, with no entries.
        ZipBuilder empty;
        Put("empty.zip", empty.Finish());

        // An end record that points at nothing, and no local header to rebuild from.
        ZipBuilder lost;
        lost.Raw(std::string("PK\x05\x06\0\0\0\0\x05\0\x05\0\0\x10\0\0\0\x20\0\0\0\0", 22));
        Put("lost.zip", lost.Bytes());

        // Not archives: text, and bytes that hold an end record's signature whose comment
        // would run past the end of the file.
        m_tree.Write("readme.txt", std::string("just some text\n"));
        m_tree.Write("old/noise.bin", std::string("data PK\x05\x06", 9) + std::string(16, '\xff'));

        // A self-extractor: a program with the archive appended.
        fs::create_directories(m_tree.Path() / "bin");
        const auto made = m_cli.Run("sfx " + Q(m_tree.File("good.zip")) + " -o " + Q(m_tree.File("bin/setup.run")));
        ASSERT_EQ(made.status, 0) << made.err;

        // Links are never followed: not into a loop, not to an archive counted already.
        fs::create_symlink("..", m_tree.Path() / "old/loop");
        fs::create_symlink("../flipped.zip", m_tree.Path() / "old/again.zip");
    }

    void Put(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        fs::create_directories((m_tree.Path() / name).parent_path());
        m_tree.Write(name, bytes);
    }

    std::string P(const std::string& name) const { return m_tree.File(name); }

    TempDir m_tree;
    CliRunner m_cli;
};

TEST_F(CliScan, NamesEachArchiveThatNeedsAttentionAndCountsTheRest)
{
    const auto r = m_cli.Run("scan " + Q(m_tree.Path().string()));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "damaged: " + P("flipped.zip") + " (1 of 2 entries corrupt)\n" +
                         "unreadable: " + P("lost.zip") +
                         ": its directory is unusable and it holds no local header to rebuild it from\n" +
                         "damaged: " + P("old/cut.zip") + " (directory rebuilt from the local headers)\n" +
                         "not checked: " + P("secret.zip") +
                         " (1 of 1 entry not checked: password missing; no damage found)\n" +
                         "Scanned 9 archives in 4 folders: 2 damaged, 1 unreadable, 1 with entries not checked, "
                         "5 good. 2 other files are not archives.\n");
    // Nothing went wrong with the scan itself, and stderr is no terminal: no progress line.
    EXPECT_EQ(r.err, "");

    const auto verbose = m_cli.Run("scan -v " + Q(m_tree.Path().string()));
    EXPECT_EQ(verbose.status, 1);
    for (const std::string& line : {"good: " + P("bin/setup.run") + " (2 entries)\n",
                                   "good: " + P("empty.zip") + " (0 entries)\n",
                                   "good: " + P("lib/tool.jar") + " (2 entries)\n",
                                   "good: " + P("old/letter.dat") + " (2 entries)\n",
                                   "damaged: " + P("flipped.zip") + " (1 of 2 entries corrupt)\n  corrupt: b.txt\n",
                                   std::string("  not checked: secret.txt: password missing\n")})
        EXPECT_NE(verbose.out.find(line), std::string::npos) << line << verbose.out;
}

TEST_F(CliScan, JsonListsEveryArchiveWithItsVerdict)
{
    const auto r = m_cli.Run("scan --json " + Q(m_tree.Path().string()));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::map<std::string, std::string> verdicts = {
        {"bin/setup.run", "good"},  {"empty.zip", "good"},       {"flipped.zip", "damaged"},
        {"good.zip", "good"},       {"lib/tool.jar", "good"},    {"lost.zip", "unreadable"},
        {"old/cut.zip", "damaged"}, {"old/letter.dat", "good"},  {"secret.zip", "not_checked"},
    };
    for (const auto& [name, verdict] : verdicts) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.out.find("{\"path\": \"" + P(name) + "\", \"verdict\": \"" + verdict + "\""), std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("\"verdict\": \"damaged\", \"entries\": 2, \"directory_rebuilt\": false, \"corrupt\": "
                         "[\"b.txt\"]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"not_checked\": [{\"name\": \"secret.txt\", \"reason\": \"password missing\"}]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"directory_rebuilt\": true"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("readme.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("again.zip"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"summary\": {\"archives\": 9, \"folders\": 4, \"damaged\": 2, \"unreadable\": 1, "
                         "\"not_checked\": 1, \"good\": 5, \"other_files\": 2, \"unreadable_folders\": 0}"),
              std::string::npos)
        << r.out;
}

TEST_F(CliScan, TheAnswerIsTheSameOnAnyNumberOfThreads)
{
    // More archives than threads, so that several are tested at once and finish out of order.
    for (int i = 0; i < 24; ++i)
        Put("many/copy" + std::to_string(i) + ".zip", ReadFileBytes(P(i % 3 == 0 ? "flipped.zip" : "good.zip")));
    const std::string args = "scan -v " + Q(m_tree.Path().string());
    const auto one = m_cli.Run(args, "KELDOR_THREADS=1");
    const auto oneJson = m_cli.Run("scan --json " + Q(m_tree.Path().string()), "KELDOR_THREADS=1");
    EXPECT_EQ(one.status, 1);
    for (const char* threads : {"2", "7", "64"}) {
        SCOPED_TRACE(threads);
        const auto many = m_cli.Run(args, std::string("KELDOR_THREADS=") + threads);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(m_cli.Run("scan --json " + Q(m_tree.Path().string()), std::string("KELDOR_THREADS=") + threads).out,
                  oneJson.out);
    }
}

TEST_F(CliScan, ExitStatusSaysWhetherSomethingNeedsRepairOrTheScanFailed)
{
    struct Case {
        const char* label;
        std::string args;
        std::string env;
        int status;
        std::string out; // a line the output holds
    };
    const Case cases[] = {
        {"good archives only", Q(P("lib")) + " " + Q(P("good.zip")), "", 0,
         "Scanned 2 archives in 1 folder: 0 damaged, 0 unreadable, 0 with entries not checked, 2 good.\n"},
        {"entries not checked are no damage", Q(P("secret.zip")) + " " + Q(P("empty.zip")), "", 0,
         "not checked: " + P("secret.zip")},
        {"a password that does not open them", Q(P("secret.zip")), "KELDOR_PASSWORD=other", 0,
         "1 of 1 entry not checked: wrong password; no damage found"},
        {"one damaged", Q(P("lib")) + " " + Q(P("flipped.zip")), "", 1, "damaged: " + P("flipped.zip")},
        // The others are still scanned and reported.
        {"a folder that does not exist", Q(P("nothere")) + " " + Q(P("flipped.zip")), "", 2,
         "damaged: " + P("flipped.zip")},
        {"not an archive at all", Q(P("readme.txt")), "", 0,
         "Scanned 0 archives in 0 folders: 0 damaged, 0 unreadable, 0 with entries not checked, 0 good. 1 other "
         "file is not an archive.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = m_cli.Run("scan " + c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_NE(m_cli.Run("scan " + Q(P("nothere"))).err.find(P("nothere") + ": No such file or directory"),
              std::string::npos);
}

TEST_F(CliScan, TheRightPasswordChecksEncryptedEntries)
{
    int status = 0;
    RunCommand("command -v zip >/dev/null", &status);
    if (status != 0)
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    m_tree.Write("plain.txt", Text(50));
    RunCommand("cd " + Q(m_tree.Path().string()) + " && zip -q -P opensesame locked.zip plain.txt", &status);
    ASSERT_EQ(status, 0);
    const auto r = m_cli.Run("scan -v " + Q(P("locked.zip")), "KELDOR_PASSWORD=opensesame");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "good: " + P("locked.zip") + " (1 entry)\nScanned 1 archive in 0 folders: 0 damaged, 0 "
                                                  "unreadable, 0 with entries not checked, 1 good.\n");
}

TEST_F(CliScan, NoFileInTheTreeIsChanged)
{
    std::map<std::string, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> before;
    for (const auto& entry : fs::recursive_directory_iterator(m_tree.Path()))
        if (entry.is_regular_file() && !entry.is_symlink())
            before[entry.path().string()] = {ReadFileBytes(entry.path().string()), entry.last_write_time()};
    ASSERT_FALSE(before.empty());
    m_cli.Run("scan " + Q(m_tree.Path().string()));
    std::size_t after = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_tree.Path())) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        ++after;
        const auto it = before.find(entry.path().string());
        ASSERT_NE(it, before.end()) << "new file " << entry.path();
        EXPECT_EQ(ReadFileBytes(entry.path().string()), it->second.first) << entry.path();
        EXPECT_EQ(entry.last_write_time(), it->second.second) << entry.path();
    }
    EXPECT_EQ(after, before.size());
}

TEST_F(CliScan, AFolderOrFileThatCannotBeReadIsSkippedWithALine)
{
    // Root reads every folder and file whatever its mode: there is nothing to skip.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which can read a folder or file of mode 000";
    Put("closed/hidden.zip", ReadFileBytes(P("flipped.zip")));
    fs::permissions(m_tree.Path() / "closed", fs::perms::none);
    // Whether it is an archive cannot be told, so it cannot be called good either.
    fs::permissions(m_tree.Path() / "good.zip", fs::perms::none);
    const auto r = m_cli.Run("scan " + Q(m_tree.Path().string()));
    fs::permissions(m_tree.Path() / "closed", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("unreadable: " + P("good.zip") + ": Permission denied\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cannot read the folder " + P("closed") + ": Permission denied; skipped"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("hidden.zip"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 unreadable, 1 with entries not checked, 4 good. 2 other files are not archives. 1 folder "
                         "could not be read.\n"),
              std::string::npos)
        << r.out;
}

} // namespace
