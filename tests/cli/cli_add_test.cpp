// keldor-cli add with the habits of Info-ZIP zip: stored names, -u and -f, -0 to -9, checked
// against what the real zip stores for the same arguments.

#include "CliRun.h"
#include "support/PeerCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// The stored names, sorted, one a line, folders left out (keldor stores a folder only when
// it is empty, zip -r every one).
std::string FileNames(const std::string& archive)
{
    return Python("import sys, zipfile\n"
                  "print('\\n'.join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if n[-1] != '/')))",
                  Q(archive));
}

void SetModTime(const std::string& path, std::time_t t)
{
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A local time of 2024-03-10, as a DOS time holds it.
std::time_t LocalTime(int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 10;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class CliAdd : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.Path() / "work/proj/src");
        fs::create_directories(m_dir.Path() / "work/data/photos/b");
        fs::create_directories(m_dir.Path() / "other");
        m_dir.Write("work/proj/src/x.c", std::string("int x;\n"));
        m_dir.Write("work/top.txt", std::string("top\n"));
        m_dir.Write("work/data/photos/a.jpg", std::string("a picture\n"));
        m_dir.Write("work/data/photos/b/c.jpg", std::string("another\n"));
        m_dir.Write("other/y.c", std::string("int y;\n"));
    }

    std::string Work() const { return m_dir.File("work"); }

    // What zip -q -r stores for arguments given in folder.
    std::string ZipStores(const std::string& folder, const std::string& arguments)
    {
        const std::string archive = m_dir.File("by-zip.zip");
        fs::remove(archive);
        int status = 0;
        const std::string out = RunCommand("cd " + Q(folder) + " && zip -q -r " + Q(archive) + " " + arguments, &status);
        EXPECT_EQ(status, 0) << out;
        return FileNames(archive);
    }

    TempDir m_dir;
    CliRunner m_cli;
};

TEST_F(CliAdd, AFileIsStoredUnderItsPathAsTypedAsZipStoresIt)
{
    const std::string top = m_dir.File("work/top.txt");
    struct Case {
        std::string folder; // where the command runs
        std::string arguments;
        std::string stored;
        bool asZip; // zip stores the same names
    };
    const Case cases[] = {
        {Work(), "proj/src/x.c", "proj/src/x.c\n", true},
        {Work(), "./top.txt", "top.txt\n", true},
        {Work(), Q(top), top.substr(1) + "\n", true},
        {Work(), "proj/src/x.c top.txt", "proj/src/x.c\ntop.txt\n", true},
        // zip keeps "//" and "/./"; they name nothing, and the same file is found without them.
        {Work(), "proj//src/./x.c", "proj/src/x.c\n", false},
        // zip stores "../other/y.c", which would be extracted outside the folder; what follows
        // the last ".." is stored.
        {Work(), "../other/y.c", "other/y.c\n", false},
        {m_dir.File("work/proj/src"), "../../../other/y.c ../../top.txt", "other/y.c\ntop.txt\n", false},
        {Work(), "proj/src/../../top.txt", "top.txt\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string archive = m_dir.File("k.zip");
        fs::remove(archive);
        const auto r = m_cli.RunIn(c.folder, "add " + Q(archive) + " " + c.arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FileNames(archive), c.stored);
        if (c.asZip) {
            EXPECT_EQ(ZipStores(c.folder, c.arguments), c.stored);
        }
        int status = 0;
        const std::string tested = RunCommand("unzip -tq " + Q(archive) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << tested;
    }
}

// A folder keeps its own name as it always has, where zip -r keeps the path typed; "." and
// ".." store what they hold, as zip -r does.
TEST_F(CliAdd, AFolderIsStoredUnderItsOwnName)
{
    struct Case {
        std::string folder;
        std::string arguments;
        std::string stored;
        std::string zipPrefix; // what zip -r puts before each of the names stored here
    };
    const Case cases[] = {
        {Work(), "data/photos", "photos/a.jpg\nphotos/b/c.jpg\n", "data/"},
        {Work(), "./data/photos/", "photos/a.jpg\nphotos/b/c.jpg\n", "data/"},
        {m_dir.File("work/data/photos"), ".", "a.jpg\nb/c.jpg\n", ""},
        {m_dir.File("work/data/photos/b"), "..", "a.jpg\nb/c.jpg\n", "../"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + ": " + c.arguments);
        const std::string archive = m_dir.File("k.zip");
        fs::remove(archive);
        const auto r = m_cli.RunIn(c.folder, "add " + Q(archive) + " " + c.arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FileNames(archive), c.stored);
        std::string zipped;
        for (std::size_t start = 0; start < c.stored.size();) {
            const std::size_t end = c.stored.find('\n', start) + 1;
            zipped += c.zipPrefix + c.stored.substr(start, end - start);
            start = end;
        }
        EXPECT_EQ(ZipStores(c.folder, c.arguments), zipped);
    }
    // An absolute folder is stored under its own name, not its whole path.
    const std::string archive = m_dir.File("abs.zip");
    ASSERT_EQ(m_cli.Run("add " + Q(archive) + " " + Q(m_dir.File("work/data/photos"))).status, 0);
    EXPECT_EQ(FileNames(archive), "photos/a.jpg\nphotos/b/c.jpg\n");
}

TEST_F(CliAdd, AddingAPathAgainReplacesItsOneEntry)
{
    // An archive from zip with the file at its path, and one of the same name at the root.
    const std::string archive = m_dir.File("old.zip");
    int status = 0;
    RunCommand("cd " + Q(Work()) + " && zip -q " + Q(archive) + " proj/src/x.c && cp proj/src/x.c x.c && zip -q " +
                   Q(archive) + " x.c && rm x.c",
               &status);
    ASSERT_EQ(status, 0);
    m_dir.Write("work/proj/src/x.c", std::string("int x = 2;\n"));

    for (const char* arguments : {"proj/src/x.c", "./proj/src/x.c proj/src/x.c", "-u proj//src/x.c"}) {
        SCOPED_TRACE(arguments);
        const auto r = m_cli.RunIn(Work(), "add -v " + Q(archive) + " " + arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                         "print(sorted(z.namelist()), z.read('proj/src/x.c'))",
                         Q(archive)),
                  "['proj/src/x.c', 'x.c'] b'int x = 2;\\n'\n");
        SetModTime(m_dir.File("work/proj/src/x.c"), std::time(nullptr) + 60);
    }
    // Two files that would be stored under one name: the first is added, the second named.
    const auto twice = m_cli.RunIn(Work(), "add " + Q(archive) + " top.txt ./top.txt proj/../top.txt");
    EXPECT_EQ(twice.status, 0) << twice.err << " (the same file, twice)";
    m_dir.Write("top.txt", std::string("another top\n"));
    const auto clash = m_cli.RunIn(Work(), "add " + Q(archive) + " top.txt ../top.txt");
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.err.find("../top.txt: not added: top.txt is stored under the same name top.txt"),
              std::string::npos)
        << clash.err;
    EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(sorted(z.namelist()), "
                     "z.read('top.txt'), z.testzip())",
                     Q(archive)),
              "['proj/src/x.c', 'top.txt', 'x.c'] b'top\\n' None\n");
}

// -u and -f against entries with an exact time (keldor's, zip's) and a DOS time alone
// (Python's zipfile), whose two seconds make a file within them the same one.
TEST_F(CliAdd, UpdateAndFreshenReplaceOnlyWhatIsNewer)
{
    const std::time_t t = LocalTime(12, 0, 0);
    for (const char* maker : {"keldor", "zip", "python"}) {
        SCOPED_TRACE(maker);
        const std::string folder = m_dir.File(std::string("u-") + maker);
        fs::create_directories(folder);
        for (const char* name : {"older.txt", "same.txt", "newer.txt", "nearly.txt"}) {
            m_dir.Write(fs::path(folder).filename().string() + "/" + name, std::string("first ") + name);
            SetModTime(folder + "/" + name, t);
        }
        const std::string archive = folder + ".zip";
        int status = 0;
        const std::string files = "older.txt same.txt newer.txt nearly.txt";
        if (std::string(maker) == "keldor") {
            ASSERT_EQ(m_cli.RunIn(folder, "add " + Q(archive) + " " + files).status, 0);
        } else if (std::string(maker) == "zip") {
            RunCommand("cd " + Q(folder) + " && zip -q " + Q(archive) + " " + files, &status);
            ASSERT_EQ(status, 0);
        } else {
            Python("import sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    for n in sys.argv[2:]: z.writestr(zipfile.ZipInfo(n, (2024, 3, 10, 12, 0, 0)), 'first ' + n)",
                   Q(archive) + " " + files);
        }
        // Unchanged: nothing is added, the archive is left as it is.
        const auto before = ReadFileBytes(archive);
        for (const char* option : {"-u", "--freshen"}) {
            const auto r = m_cli.RunIn(folder, std::string("add -v ") + option + " " + Q(archive) + " " + files);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "") << option;
        }
        EXPECT_TRUE(ReadFileBytes(archive) == before) << "an unchanged file is not added again";

        for (const char* name : {"older.txt", "newer.txt", "nearly.txt"})
            m_dir.Write(fs::path(folder).filename().string() + "/" + name, std::string("second ") + name);
        SetModTime(folder + "/older.txt", t - 3600);
        SetModTime(folder + "/same.txt", t);
        SetModTime(folder + "/newer.txt", t + 3);
        SetModTime(folder + "/nearly.txt", t + 1); // within a DOS time's two seconds
        m_dir.Write(fs::path(folder).filename().string() + "/new.txt", std::string("second new.txt"));

        const auto freshened = m_cli.RunIn(folder, "add -v -f " + Q(archive) + " " + files + " new.txt");
        EXPECT_EQ(freshened.status, 0) << freshened.err;
        const std::string nearly = std::string(maker) == "python" ? "" : "  updating: nearly.txt\n";
        EXPECT_EQ(freshened.out, "  updating: newer.txt\n" + nearly);
        const auto updated = m_cli.RunIn(folder, "add -v -u " + Q(archive) + " " + files + " new.txt");
        EXPECT_EQ(updated.status, 0) << updated.err;
        EXPECT_EQ(updated.out, "    adding: new.txt\n");
        EXPECT_EQ(Python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                         "print(sorted((n, z.read(n).decode()) for n in z.namelist()), z.testzip())",
                         Q(archive)),
                  "[('nearly.txt', '" + std::string(nearly.empty() ? "first" : "second") +
                      " nearly.txt'), ('new.txt', 'second new.txt'), ('newer.txt', 'second newer.txt'), "
                      "('older.txt', 'first older.txt'), ('same.txt', 'first same.txt')] None\n");
    }
    EXPECT_NE(m_cli.Run("add -u -f a.zip b").status, 0) << "-u and -f exclude each other";
    // Freshening a missing archive creates none; updating one creates it, as zip does.
    const std::string missing = m_dir.File("missing.zip");
    const auto freshened = m_cli.RunIn(Work(), "add -f " + Q(missing) + " top.txt");
    EXPECT_EQ(freshened.status, 2);
    EXPECT_NE(freshened.err.find("--freshen only replaces entries of an existing one"), std::string::npos)
        << freshened.err;
    EXPECT_FALSE(fs::exists(missing));
    ASSERT_EQ(m_cli.RunIn(Work(), "add -u " + Q(missing) + " top.txt").status, 0);
    EXPECT_EQ(FileNames(missing), "top.txt\n");
}

TEST_F(CliAdd, LevelZeroStoresAndEveryOtherLevelDeflates)
{
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses\n";
    m_dir.Write("work/big.txt", text);
    std::uint64_t previous = 0;
    std::uint64_t fastest = 0;
    for (int level = 0; level <= 10; ++level) {
        // 10: no level given, the default 9.
        const std::string option = level == 10 ? "" : "-" + std::to_string(level);
        SCOPED_TRACE(option);
        const std::string archive = m_dir.File("level" + std::to_string(level) + ".zip");
        const auto r = m_cli.RunIn(Work(), "add " + option + " " + Q(archive) + " big.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(PeerProblems(archive, {{"big.txt", text}}), "");
        const std::string info = Python("import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).getinfo('big.txt'); "
                                        "print(i.compress_type, i.compress_size)",
                                        Q(archive));
        const std::uint64_t packed = std::stoull(info.substr(info.find(' ') + 1));
        EXPECT_EQ(info.substr(0, info.find(' ')), level == 0 ? "0" : "8");
        if (level == 0) {
            EXPECT_EQ(packed, text.size());
        } else if (level == 10) {
            EXPECT_EQ(packed, previous) << "the default is -9";
        } else {
            EXPECT_LT(packed, text.size() / 4);
        }
        if (level == 1)
            fastest = packed;
        previous = packed;
    }
    EXPECT_GT(fastest, previous) << "-1 is the fastest, not the smallest";
    // The last level given counts, as for zip.
    const std::string archive = m_dir.File("last.zip");
    ASSERT_EQ(m_cli.RunIn(Work(), "add -9 -0 " + Q(archive) + " big.txt").status, 0);
    EXPECT_EQ(Python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo('big.txt').compress_type)",
                     Q(archive)),
              "0\n");
}

} // namespace
