// The document driving the list and test workers, observed through the recording port.

#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/Workers.h"
#include "operations/ZipListThread.h"
#include "support/RecordingUiPort.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedFrontend.h"
#include "support/WorkerFixture.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace keldor::test;

namespace {

// Shared by the tests below: a document wired to a scripted front end and a recording view, over
// temporary folders. A test writes an archive, opens it, starts a worker through doc, waits with
// WaitForAllOperations and only then reads what ui and fe recorded. Members are destroyed in
// reverse order, so doc, which is built on fe and given the address of ui, has to stay declared
// after both.
class DocWorkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings object is shared by the whole process, so it is reset for each test;
        // otherwise one test would inherit what an earlier one had set.
        theSettings.SetDefaults();
        theSettings.m_strTempFolder = String(scratch.Path());
        doc.AttachUi(&ui);
        doc.OnNewDocument();
    }
    // Runs before the members are destroyed, so that a worker still running after a failed
    // assertion has ended before doc and ui go away.
    void TearDown() override { WaitForAllOperations(); }

    // Entries go in the order given, which the tests rely on when they expect rows in sequence or
    // look an entry up by index.
    std::string WriteArchive(const std::string& name, std::vector<FixtureEntry> entries)
    {
        ZipBuilder b;
        for (const auto& e : entries)
            b.AddEntry(e);
        return dir.Write(name, b.Finish());
    }

    // Row calls are not among these: the listing test records two rows, yet expects just the four
    // calls around them.
    std::vector<UiCall> ViewIds() const { return ui.ViewCalls(); }

    ScratchFolder scratch;
    TempDir dir;
    ScriptedFrontend fe;
    RecordingUiPort ui;
    CZipDoc doc{fe};
};

FixtureEntry File(const std::string& name, const std::string& data)
{
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

FixtureEntry Folder(const std::string& name)
{
    FixtureEntry e;
    e.name = name;
    e.attributes = 0x10;
    return e;
}

} // namespace

TEST_F(DocWorkers, OpeningListsFileEntriesAndResorts)
{
    const auto path = WriteArchive("t.zip", {File("a.txt", "hello"), Folder("sub/"), File("sub/b.txt", "world!")});
    // The test itself never starts the listing; it has to follow from the update that opening
    // sends. The check keeps an update that comes with no archive open from starting one.
    fe.onUpdate = [&] {
        if (doc.IsArchiveOpen())
            doc.StartList();
    };
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    WaitForAllOperations();

    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::ListCleared,
                                                 UiCall::Ended, UiCall::ResortWanted}));
    // The stored path is split into folder and name. Both entries are stored uncompressed, so the
    // two sizes agree, 5 and 5 for "hello", 6 and 6 for "world!", with a ratio of 0 %. The entry
    // "sub/" gets no row of its own.
    EXPECT_EQ(ui.Rows(), (std::vector<std::string>{"|a.txt||5|0 %|5", "sub/|b.txt||6|0 %|6"}));
    // A listing counts entries, folders included: two files and one folder make 3.
    EXPECT_EQ(ui.ProgressTotal(), 3u);
    EXPECT_EQ(ui.ProgressDone(), 2u) << "folders take no step";
    EXPECT_EQ(doc.GetTitle(), "t.zip");
    EXPECT_EQ(fe.RecentFiles(), std::vector<std::string>{path});
    EXPECT_FALSE(doc.IsSelfExtracting());
}

TEST_F(DocWorkers, TestReportsCorruptEntriesAndCountsEveryQueuedName)
{
    ZipBuilder b;
    b.AddEntry(File("a.txt", "hello"));
    b.AddEntry(File("sub/b.txt", "world"));
    auto bytes = b.Finish();
    const std::string body = Str(bytes);
    // The first "world" in the archive is the entry's data, since no name contains it. Changing
    // one letter keeps the length, so headers and offsets stay valid and only the checksum fails.
    bytes[body.find("world")] = 'W'; // stored data no longer matches its CRC
    const auto path = dir.Write("bad.zip", bytes);
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));

    // The name the archive lacks still counts among the 3 queued, but is not reported as corrupt.
    ASSERT_TRUE(doc.StartTest({String("a.txt"), String("sub/b.txt"), String("missing.txt")}));
    WaitForAllOperations();

    const auto reports = ui.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Zip File: " + path + "\r\n3 file(s) were queued for testing.\r\n"
                               "Of these 1 are corrupt, namely:\r\nsub/b.txt\r\n");
    EXPECT_FALSE(reports[0].askPasswordAgain);
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::ReportShown, UiCall::Ended}));
    // A test counts bytes where a listing counts entries: 5 for "hello" and 5 for "world", with
    // nothing added for the missing name.
    EXPECT_EQ(ui.ProgressTotal(), 10u);
}

TEST_F(DocWorkers, TestOfOnlyFoldersIsAllOkAndAsksNoPassword)
{
    const auto path = WriteArchive("dirs.zip", {Folder("d/"), Folder("e/")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));

    ASSERT_TRUE(doc.StartTest({String("d/"), String("e/")}));
    WaitForAllOperations();
    ASSERT_EQ(ui.Reports().size(), 1u);
    EXPECT_EQ(ui.Reports()[0].text, "Zip File: " + path +
                                        "\r\n2 file(s) were queued for testing.\r\n\r\nAll tested files are OK");
    EXPECT_FALSE(ui.Reports()[0].askPasswordAgain);

    ui.Clear();
    // An empty list of names is still accepted and still ends in exactly one report; the Clear
    // above keeps the first run's report out of the count.
    ASSERT_TRUE(doc.StartTest({}));
    WaitForAllOperations();
    ASSERT_EQ(ui.Reports().size(), 1u);
    EXPECT_FALSE(ui.Reports()[0].askPasswordAgain) << "no password opened nothing: none is asked for again";
}

TEST_F(DocWorkers, CancellingAListingLeavesTheListEmptyAndClosesOnceIdle)
{
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back(File("f" + std::to_string(i) + ".txt", "x"));
    const auto path = WriteArchive("many.zip", entries);
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));

    std::atomic<int> rows{0};
    ui.onRecord = [&](const RecordedCall& m) {
        // True once, at the fifth of 300 rows, so the cancel is certain to arrive in the middle of
        // the listing, with rows already shown.
        if (m.call == UiCall::Row && ++rows == 5)
            StaticWorker<ZipListThread>().SetCancel(true);
    };
    ASSERT_TRUE(doc.StartList());
    WaitForAllOperations();

    const auto ids = ViewIds();
    // Guards the index ids.size() - 2 below.
    ASSERT_GE(ids.size(), 3u);
    // The clearing comes after Ended, which is how the five or more rows already sent disappear
    // again.
    EXPECT_EQ(ids.back(), UiCall::ListCleared);
    EXPECT_EQ(ids[ids.size() - 2], UiCall::Ended);
    EXPECT_TRUE(ui.Rows().empty());
    EXPECT_FALSE(StaticWorker<ZipListThread>().IsCancelled()) << "the flag is cleared";
    // Only the worker's own flag was set here. Closing the archive takes CancelOperations followed
    // by OnIdle, as the next test shows.
    EXPECT_TRUE(doc.IsArchiveOpen());
}

TEST_F(DocWorkers, SecondStartIsRefusedAndCancelClosesOnlyAfterTheWorkerStops)
{
    const auto path = WriteArchive("one.zip", {File("a.txt", "hello")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));

    // Holding the worker at its wait makes the refusal below certain; a listing of one entry could
    // otherwise finish before the second StartList.
    ui.SetReady(false); // the window is not up yet: the listing waits
    ASSERT_TRUE(doc.StartList());
    EXPECT_FALSE(doc.StartList());
    EXPECT_TRUE(IsAnyOperationRunning());

    EXPECT_TRUE(doc.CancelOperations());
    doc.OnIdle(); // the worker may still be running: nothing is closed under it
    WaitForAllOperations();
    // With the worker surely stopped, this idle call is the one that must have closed the archive
    // by the time it returns.
    doc.OnIdle();
    EXPECT_FALSE(doc.IsArchiveOpen());
    EXPECT_EQ(doc.GetTitle(), "No Zip File");
    EXPECT_TRUE(ViewIds().empty()) << "a wait that ends before the start sends nothing";
}

TEST_F(DocWorkers, ClosingTheArchiveEndsAWaitingListing)
{
    const auto path = WriteArchive("one.zip", {File("a.txt", "hello")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ui.SetReady(false);
    ASSERT_TRUE(doc.StartList());
    // The view is never made ready and nothing else cancels, so closing has to end the wait by
    // itself.
    doc.CloseArchive();
    WaitForAllOperations();
    EXPECT_FALSE(IsAnyOperationRunning());
    EXPECT_TRUE(ViewIds().empty());
}

TEST_F(DocWorkers, WrongPasswordIsNotDamageAndTheRunIsRepeatedWithANewOne)
{
    dir.Write("p1.txt", std::string(5000, 'a'));
    dir.Write("p2.txt", "second file");
    const std::string zipPath = dir.File("enc.zip");
    int status = 0;
    RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -e -P secret enc.zip p1.txt p2.txt", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(doc.OnOpenDocument(String(zipPath)));
    EXPECT_TRUE(doc.IsAnyEntryEncrypted());

    // One password is scripted for two encrypted entries: the run asks once and uses the answer
    // for both, hence the single prompt expected below.
    fe.ScriptPasswords({"wrong"});
    ASSERT_TRUE(doc.StartTest({String("p1.txt"), String("p2.txt")}));
    WaitForAllOperations();
    EXPECT_EQ(fe.PasswordPrompts(), 1);
    ASSERT_EQ(ui.Reports().size(), 1u);
    EXPECT_TRUE(ui.Reports()[0].askPasswordAgain);
    const std::string text = ui.Reports()[0].text;
    EXPECT_EQ(text.find("are corrupt"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to test 2 file(s), namely:\r\np1.txt: wrong password\r\np2.txt: wrong password\r\n"),
              std::string::npos)
        << text;
    // Checked before the pointer is followed. The list of corrupt entries must stay empty, not
    // just the text, as the password was at fault and not the data.
    ASSERT_TRUE(ui.Reports()[0].report);
    EXPECT_TRUE(ui.Reports()[0].report->corrupt.empty());

    // The view asks again after the report and the test runs again with the new password.
    fe.ScriptPasswords({"secret"});
    ui.Clear();
    ASSERT_TRUE(doc.RetryWithNewPassword({String("p1.txt"), String("p2.txt")}));
    WaitForAllOperations();
    // The front end's count runs on across ui.Clear, so 2 means one prompt in each run.
    EXPECT_EQ(fe.PasswordPrompts(), 2);
    ASSERT_EQ(ui.Reports().size(), 1u);
    EXPECT_FALSE(ui.Reports()[0].askPasswordAgain);
    EXPECT_NE(ui.Reports()[0].text.find("All tested files are OK"), std::string::npos);
}

TEST_F(DocWorkers, OpenFailureResetsTheDocumentAndSaysSo)
{
    const auto good = WriteArchive("good.zip", {File("a.txt", "hello")});
    ASSERT_TRUE(doc.OnOpenDocument(String(good)));
    fe.ScriptPasswords({});

    const auto junk = dir.Write("junk.zip", std::string(4096, 'J'));
    // The good archive was open until now; a failed open leaves the document with none instead of
    // going back to it.
    EXPECT_FALSE(doc.OnOpenDocument(String(junk)));
    EXPECT_FALSE(doc.IsArchiveOpen());
    EXPECT_EQ(doc.GetTitle(), "No Zip File");
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The Zip File is irreparably damaged or has unsupported format");
    EXPECT_EQ(boxes[0].caption, "Error");

    EXPECT_FALSE(doc.OnOpenDocument(String(dir.File("does-not-exist.zip"))));
    // Boxes add up over the test: one for the junk file, one for the missing file.
    EXPECT_EQ(fe.Boxes().size(), 2u);
}

TEST_F(DocWorkers, SelfExtractingNameAndPasswordRules)
{
    // The content is an ordinary zip like in the other tests, so the answer rests on the name, and
    // the capitals show that case does not matter.
    const auto sfx = WriteArchive("Backup.ZIP.EXE", {File("a.txt", "hello")});
    ASSERT_TRUE(doc.OnOpenDocument(String(sfx)));
    EXPECT_TRUE(doc.IsSelfExtracting());
    EXPECT_EQ(doc.GetTitle(), "Backup.ZIP.EXE");
    doc.EnsurePassword(true);
    EXPECT_EQ(fe.PasswordPrompts(), 0) << "entry 0 is not encrypted";
    doc.CloseArchive();
    EXPECT_FALSE(doc.IsSelfExtracting());

    // With no entries there is no entry 0 to look at, and EnsurePassword must cope with that
    // without asking.
    const auto empty = dir.Write("empty.zip", ZipBuilder().Finish());
    ASSERT_TRUE(doc.OnOpenDocument(String(empty)));
    doc.EnsurePassword(true);
    EXPECT_EQ(fe.PasswordPrompts(), 0);
    EXPECT_FALSE(doc.IsAnyEntryEncrypted());
}

TEST_F(DocWorkers, RemovingSkipsNamesTheArchiveLacks)
{
    const auto path = WriteArchive("rm.zip", {File("a.txt", "hello"), File("b.txt", "bye")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    doc.RemoveEntries({String("a.txt"), String("nope.txt")});
    EXPECT_EQ(doc.m_zip.GetEntryCount(), 1);
    // The second entry moves up from index 1 to 0 once the first is removed.
    EXPECT_EQ(doc.m_zip.FindEntry("b.txt", true), 0);
    // Closed first, so that unzip reads the finished file from disk and not a state only the
    // document knows.
    doc.CloseArchive();
    int status = 0;
    const auto listing = RunCommand("unzip -Z1 " + ShellQuote(path), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listing, "b.txt\n");
}

// The entries are tested on every core the machine has; the report must not show it. The
// entries are large enough for the threads to get ahead of the worker.
TEST_F(DocWorkers, TestReportIsTheSameOnOneCoreAndOnSeveral)
{
    const std::string path = dir.File("several.zip");
    int status = 0;
    // Each file has 30000 lines; f0.txt, for example, comes to 618890 bytes of text.
    const std::string out = RunCommand("python3 -c " + ShellQuote(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(20):
        z.writestr('f%d.txt' % i, ''.join('line %d of file %d\n' % (n, i) for n in range(30000)))
    z.writestr('sub/', '')
)PY") + " " + ShellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    DamageEntryData(path, {"f3.txt", "f12.txt", "f19.txt"});
    std::vector<String> names;
    for (int i = 0; i < 20; ++i)
        names.push_back(String("f" + std::to_string(i) + ".txt"));
    names.push_back(String("sub/"));
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));

    std::vector<std::string> texts;
    for (const char* cores : {"1", "2", "5"}) {
        // Lives until the end of the pass, so the setting holds while the worker runs and has to
        // stay declared before StartTest.
        const ScopedEnv env("KELDOR_THREADS", std::string(cores));
        ui.Clear();
        ASSERT_TRUE(doc.StartTest(names));
        WaitForAllOperations();
        ASSERT_EQ(ui.Reports().size(), 1u) << cores;
        texts.push_back(ui.Reports()[0].text);
    }
    // Compared with the full text first, so three runs that are wrong in the same way do not pass.
    // Corrupt names come in the order queued, neither the order in which threads finish nor the
    // alphabetical one, which would put f12.txt before f3.txt. The 21 is 20 files and the folder.
    EXPECT_EQ(texts[0], "Zip File: " + path + "\r\n21 file(s) were queued for testing.\r\n"
                        "Of these 3 are corrupt, namely:\r\nf3.txt\r\nf12.txt\r\nf19.txt\r\n");
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
}
