// The document driving the add worker, observed through the recording port and front end;
// the archives it leaves are checked by real peers.

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/Workers.h"
#include "operations/ZipAddThread.h"
#include "support/PeerCheck.h"
#include "support/RecordingUiPort.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedFrontend.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Each test follows the same path: Put writes source files, OpenStartArchive opens a one-entry
// archive, StartAdd launches the worker, WaitForAllOperations lets it finish, and only then are
// the recorded messages and the archive examined. Reading ui or fe before the wait would race with
// the running operation.
class AddWorker : public ::testing::Test {
protected:
    // Settings are global state that outlasts a test, so they are reset here and the temp folder
    // is pointed at this test's scratch folder. Both happen before the document is touched, and
    // the port is attached before OnNewDocument.
    void SetUp() override
    {
        theSettings.SetDefaults();
        theSettings.m_strTempFolder = String(std::string_view(scratch.Path()));
        doc.AttachUi(&ui);
        doc.OnNewDocument();
    }
    // GoogleTest runs this even when an ASSERT has ended the test body early, and before the
    // members are destroyed. Without the wait, a running operation could outlive doc, ui and fe.
    void TearDown() override { WaitForAllOperations(); }

    // An archive made by Info-ZIP holding one file, opened as the document.
    std::string OpenStartArchive()
    {
        Put("start/existing.txt", "already here\n");
        int status = -1;
        // Running zip from inside start/ stores the bare name existing.txt; the archive lands one
        // level up, beside the source folders.
        RunCommand("cd " + ShellQuote(dir.File("start")) + " && zip -q ../t.zip existing.txt", &status);
        // The checks here are EXPECT, not ASSERT, because a fatal assertion needs a function
        // returning void. After a failure the test therefore runs on, and later failures may only
        // be consequences.
        EXPECT_EQ(status, 0);
        const std::string path = dir.File("t.zip");
        EXPECT_TRUE(doc.OnOpenDocument(String(std::string_view(path))));
        return path;
    }

    // Writes a file below the test folder, creating its folders.
    void Put(const std::string& relative, const std::string& data)
    {
        fs::create_directories(fs::path(dir.File(relative)).parent_path());
        dir.Write(relative, data);
    }

    static ZAT_DATA Item(const std::string& path, const std::string& root)
    {
        return {String(std::string_view(path)), String(std::string_view(root))};
    }

    // Closes the document (which writes the directory) and checks the archive with peers;
    // returns its entry names in order.
    std::vector<std::string> CloseAndCheck(const std::string& path)
    {
        // Closing comes first so that the peers read the finished file and not one the document
        // still holds open.
        doc.CloseArchive();
        int status = -1;
        const std::string test = RunCommand("unzip -t " + ShellQuote(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << test;
        RunCommand("7zz t " + ShellQuote(path) + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << "7zz t";
        const std::string py = RunCommand(
            "python3 -c 'import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " + ShellQuote(path) +
                " 2>&1",
            &status);
        // testzip returns None when no entry is bad. Since stderr is merged into the output, a
        // Python traceback also breaks this comparison.
        EXPECT_EQ(py, "None\n");
        std::vector<std::string> names;
        // The -Z1 listing gives one bare name per line in directory order, so callers can check
        // the order of adding as well as the names. Folder entries end in a slash.
        std::istringstream lines(RunCommand("unzip -Z1 " + ShellQuote(path)));
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        return names;
    }

    ScratchFolder scratch;
    TempDir dir;
    ScriptedFrontend fe;
    RecordingUiPort ui;
    // Declared last because it is built from fe and holds a pointer to ui; members are destroyed
    // in reverse order, so both outlive the document.
    CZipDoc doc{fe};
};

TEST_F(AddWorker, FilesAreStoredRelativeToTheirRootAndTheListIsRefreshed)
{
    const std::string path = OpenStartArchive();
    Put("src/a.txt", std::string(70000, 'a')); // more than one 65535-byte chunk
    Put("src/sub/b.txt", "bee\n");
    Put("other/deep/c.txt", "sea\n");
    std::int64_t rangeAtRefresh = -1;
    std::int64_t positionAtRefresh = -1;
    const int updatesBefore = fe.ViewUpdates();
    fe.onUpdate = [&] {
        rangeAtRefresh = static_cast<std::int64_t>(ui.ProgressTotal());
        positionAtRefresh = static_cast<std::int64_t>(ui.ProgressDone());
        if (doc.IsArchiveOpen())
            doc.StartList();
    };

    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/a.txt"), dir.File("src")),
                              Item(dir.File("src/sub/b.txt"), dir.File("src")),
                              Item(dir.File("other/deep/c.txt"), dir.File("other"))}));
    WaitForAllOperations();

    EXPECT_EQ(rangeAtRefresh, 70008);
    EXPECT_EQ(positionAtRefresh, 70008);
    EXPECT_EQ(fe.ViewUpdates(), updatesBefore + 1);
    EXPECT_TRUE(ui.Reports().empty());
    EXPECT_TRUE(fe.Boxes().empty());
    const auto ids = ui.ViewCalls();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], UiCall::Started);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UiCall::ResortWanted), 2) << "the add's and the new listing's";
    const auto rows = ui.Rows();
    ASSERT_EQ(rows.size(), 4u) << "the refreshed list shows the old and the new entries";
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("deep/|c.txt|", 0) == 0; }), 1);

    EXPECT_EQ(CloseAndCheck(path),
              (std::vector<std::string>{"existing.txt", "a.txt", "sub/b.txt", "deep/c.txt"}));
}

TEST_F(AddWorker, AnEmptyListStartsEndsAndRefreshes)
{
    OpenStartArchive();
    const int updatesBefore = fe.ViewUpdates();
    ASSERT_TRUE(doc.StartAdd({}));
    WaitForAllOperations();
    EXPECT_EQ(ui.ViewCalls(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended, UiCall::ResortWanted}));
    EXPECT_EQ(ui.ProgressTotal(), 0u);
    EXPECT_EQ(fe.ViewUpdates(), updatesBefore + 1);
}

// Files that cannot be read (run as root, so permissions do not stop a read): one removed
// before the add, a link to nothing. They count 0 bytes and are skipped without a word; the
// others are added.
TEST_F(AddWorker, UnreadableFilesAreSkippedAndTheOthersAdded)
{
    const std::string path = OpenStartArchive();
    Put("src/first.txt", "first file\n");
    Put("src/last.txt", "last file\n");
    fs::create_symlink(dir.File("src/nowhere"), dir.File("src/dangling.txt"));

    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/first.txt"), dir.File("src")),
                              Item(dir.File("src/gone.txt"), dir.File("src")),
                              Item(dir.File("src/dangling.txt"), dir.File("src")),
                              Item(dir.File("src/last.txt"), dir.File("src"))}));
    WaitForAllOperations();

    EXPECT_EQ(ui.ProgressTotal(), 21u);
    EXPECT_EQ(ui.ViewCalls(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended, UiCall::ResortWanted}));
    EXPECT_TRUE(fe.Boxes().empty());
    EXPECT_TRUE(doc.IsArchiveOpen());
    EXPECT_EQ(CloseAndCheck(path), (std::vector<std::string>{"existing.txt", "first.txt", "last.txt"}));
}

// Cancel during the second file: the first stays, the second is dropped, the third is not
// started. Nothing is read ahead, so every file reports its chunks.
TEST_F(AddWorker, CancellingKeepsTheFilesAddedSoFarWithoutARefresh)
{
    const std::string path = OpenStartArchive();
    doc.m_zip.m_aheadThreads = 0;
    for (const char* name : {"one.bin", "two.bin", "three.bin"})
        Put(std::string("src/") + name, std::string(150000, name[0]));
    const int updatesBefore = fe.ViewUpdates();
    ui.onRecord = [](const RecordedCall& c) {
        if (c.call == UiCall::Progress && c.done > 150000)
            StaticWorker<ZipAddThread>().SetCancel(true);
    };

    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/one.bin"), dir.File("src")),
                              Item(dir.File("src/two.bin"), dir.File("src")),
                              Item(dir.File("src/three.bin"), dir.File("src"))}));
    WaitForAllOperations();
    ui.onRecord = nullptr;

    EXPECT_EQ(ui.ViewCalls(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
    EXPECT_EQ(fe.ViewUpdates(), updatesBefore) << "no refresh";
    EXPECT_FALSE(StaticWorker<ZipAddThread>().IsCancelled()) << "the flag is cleared";
    EXPECT_EQ(CloseAndCheck(path), (std::vector<std::string>{"existing.txt", "one.bin"}))
        << "the file being added when Cancel came is dropped; the rest are not started";
}

// A file streamed in many pieces (more than the whole-buffer budget) hears Cancel at its
// first piece rather than when it is done, and the archive is left byte for byte as it was.
TEST_F(AddWorker, CancelInsideALargeFileStopsThereAndLeavesTheArchiveAsItWas)
{
    const std::string path = OpenStartArchive();
    const auto before = ReadFileBytes(path);
    doc.m_zip.m_aheadThreads = 0;
    doc.m_zip.m_wholeBufferBudget = 1u << 16;
    std::string big;
    for (int i = 0; big.size() < (4u << 20); ++i)
        big += "line " + std::to_string(i * 7919 % 100003) + " of a large file\n";
    Put("src/big.txt", big);
    int steps = 0;
    ui.onRecord = [&steps](const RecordedCall& c) {
        if (c.call == UiCall::Progress && c.done > 0 && ++steps == 1) // a piece of the file done
            StaticWorker<ZipAddThread>().SetCancel(true);
    };

    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/big.txt"), dir.File("src"))}));
    WaitForAllOperations();
    ui.onRecord = nullptr;

    EXPECT_EQ(steps, 1) << "no piece after the one Cancel came in";
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(CloseAndCheck(path), (std::vector<std::string>{"existing.txt"}));
}

// The same file deflated in chunks on several threads: Cancel leaves the chunks in flight to
// their threads and the archive byte for byte as it was; without Cancel the file goes in whole.
TEST_F(AddWorker, CancelInsideAFileDeflatedInChunksLeavesTheArchiveAsItWas)
{
    const std::string path = OpenStartArchive();
    const auto before = ReadFileBytes(path);
    doc.m_zip.m_aheadThreads = 4;
    doc.m_zip.m_wholeBufferBudget = 1u << 16;
    doc.m_zip.m_deflateChunk = 1u << 16;
    std::string big;
    for (int i = 0; big.size() < (4u << 20); ++i)
        big += "line " + std::to_string(i * 7919 % 100003) + " of a large file\n";
    Put("src/big.txt", big);
    int steps = 0;
    ui.onRecord = [&steps](const RecordedCall& c) {
        // Past the budget and a few chunks: the stream in chunks is under way.
        if (c.call == UiCall::Progress && c.done > (1u << 19) && ++steps == 1)
            StaticWorker<ZipAddThread>().SetCancel(true);
    };

    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/big.txt"), dir.File("src"))}));
    WaitForAllOperations();
    ui.onRecord = nullptr;

    EXPECT_EQ(steps, 1) << "no piece after the one Cancel came in";
    EXPECT_EQ(doc.m_zip.m_codecCounts.chunkedDeflates, 1u);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(CloseAndCheck(path), (std::vector<std::string>{"existing.txt"}));

    const std::string again = OpenStartArchive();
    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/big.txt"), dir.File("src"))}));
    WaitForAllOperations();
    EXPECT_EQ(CloseAndCheck(again), (std::vector<std::string>{"existing.txt", "big.txt"}));
}

} // namespace

TEST_F(AddWorker, AFolderKeepsItsEmptyFolders)
{
    const std::string path = OpenStartArchive();
    Put("tree/docs/a.txt", "a\n");
    fs::create_directories(dir.File("tree/docs/empty"));
    fs::create_directories(dir.File("tree/blank/inner"));
    std::vector<String> found;
    CollectFilesAndEmptyFolders(String(std::string_view(dir.File("tree"))), found);
    std::vector<ZAT_DATA> items;
    // The root is the parent of tree, so the entry names keep the leading "tree/".
    for (const auto& f : found)
        items.push_back({f, String(std::string_view(dir.Path().string()))});
    ASSERT_TRUE(doc.StartAdd(items));
    WaitForAllOperations();
    auto names = CloseAndCheck(path);
    // Sorted because the order in which the folder walk finds things is not part of what is
    // tested.
    std::sort(names.begin(), names.end());
    // Only folders with nothing in them get an entry of their own: tree/blank holds inner, so it
    // appears just as part of tree/blank/inner/.
    EXPECT_EQ(names, (std::vector<std::string>{"existing.txt", "tree/blank/inner/", "tree/docs/a.txt",
                                               "tree/docs/empty/"}));
}

TEST_F(AddWorker, EachChangeLeavesAWholeArchiveOnDiskBeforeItIsClosed)
{
    // A crash or a kill after a change must not leave an archive without its directory.
    const std::string path = OpenStartArchive();
    Put("src/one.txt", "one\n");
    Put("src/two.txt", std::string(5000, 't'));
    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/one.txt"), dir.File("src"))}));
    WaitForAllOperations();
    // The document is still open here, so the peers see what the add itself left on disk. An empty
    // string means they found no problem.
    EXPECT_EQ(PeerProblems(path, {{"existing.txt", "already here\n"}, {"one.txt", "one\n"}}), "");

    ASSERT_TRUE(doc.StartAdd({Item(dir.File("src/two.txt"), dir.File("src"))}));
    WaitForAllOperations();
    EXPECT_EQ(PeerProblems(path, {{"existing.txt", "already here\n"},
                                  {"one.txt", "one\n"},
                                  {"two.txt", std::string(5000, 't')}}),
              "");

    // No wait follows, so the removal has to be complete on disk by the time the call returns.
    doc.RemoveEntries({String("one.txt")});
    EXPECT_EQ(PeerProblems(path, {{"existing.txt", "already here\n"}, {"two.txt", std::string(5000, 't')}}), "");

    EXPECT_EQ(CloseAndCheck(path), (std::vector<std::string>{"existing.txt", "two.txt"}));
}
