// The extract worker driven through the document: destinations, overwrite answers, damaged
// entries and the report, observed through the recording view.

#include "operations/Workers.h"
#include "operations/ZipExtractThread.h"
#include "support/ReadFixtures.h"
#include "support/WorkerFixture.h"

#include <filesystem>
#include <map>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Provides an archive with two good entries and one damaged one, and the opening lines of an
// ordinary report, so that tests can compare the whole report text and not just parts of it.
class ExtractWorker : public WorkerFixture {
protected:
    // a.txt and sub/b.txt good, sub/c.txt stored with a byte that no longer matches its CRC.
    std::string WriteMixed()
    {
        ZipBuilder b;
        b.AddEntry(FileEntry("a.txt", "alpha"));
        b.AddEntry(FileEntry("sub/b.txt", "bravo"));
        b.AddEntry(FileEntry("sub/c.txt", "charlie"));
        // The byte is flipped after Finish, so the headers still hold the CRC of "charlie" while
        // the data reads "Charlie". The size does not change, which leaves the checksum as the
        // only sign of damage.
        return dir.Write("mixed.zip", WithFlippedByte(b.Finish(), "charlie"));
    }
    std::vector<String> MixedNames() const
    {
        // The order matters: OverwriteAnswers expects its questions in this sequence.
        return {String("a.txt"), String("sub/b.txt"), String("sub/c.txt")};
    }
    std::string Dest() const { return dir.File("out"); }
    std::string Header(const std::string& archive, int queued) const
    {
        return "Zip File: " + archive + "\r\n" + std::to_string(queued) + " file(s) were queued for extraction.\r\n";
    }
};

TEST_F(ExtractWorker, AllGoodWritesEveryFileAndPostsNoReport)
{
    const auto path = WriteArchive("good.zip", {FileEntry("a.txt", "alpha"), FolderEntry("sub/"),
                                                FileEntry("sub/b.txt", "bravo!")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // "nope" is not in the archive. Such a name is dropped without a failure, so the run still
    // counts as all good and posts no report.
    ASSERT_TRUE(doc.StartExtract({String("a.txt"), String("sub/"), String("sub/b.txt"), String("nope")},
                                 String(Dest()), false, false, false, false));
    WaitForAllOperations();

    EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "alpha");
    EXPECT_EQ(ReadTextFile(Dest() + "/sub/b.txt"), "bravo!");
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
    // "alpha" has 5 bytes and "bravo!" has 6, which makes 11 for each pass. The folder and the
    // unknown name add nothing.
    EXPECT_EQ(ui.ProgressTotal(), 2u * 11) << "two passes over the found entries";
    EXPECT_EQ(ui.ProgressDone(), 22u);
}

TEST_F(ExtractWorker, CorruptEntryIsReportedAndSkippedOnlyWhenAsked)
{
    const auto path = WriteMixed();
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipDamaged on" : "skipDamaged off");
        fs::remove_all(Dest());
        ui.Clear();
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        ASSERT_TRUE(doc.StartExtract(MixedNames(), String(Dest()), skip, false, false, false));
        WaitForAllOperations();

        // With skipping off the damaged file is still written and counts as extracted, giving 3.
        // With it on the file is left out, giving 2. The list of corrupt entries is the same
        // either way.
        const std::string counted = skip ? "2" : "3";
        EXPECT_EQ(ReportTexts(), std::vector<std::string>{Header(path, 3) +
                                                          "Of these 1 are corrupt, namely:\r\nsub/c.txt\r\n"
                                                          "\r\n" + counted + " file(s) extracted.\r\n"});
        EXPECT_EQ(fs::exists(Dest() + "/sub/c.txt"), !skip);
        EXPECT_EQ(ReadTextFile(Dest() + "/sub/b.txt"), "bravo");
        // The report has to come before Ended, so the view hears of the findings while the
        // operation is still running.
        EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::ReportShown, UiCall::Ended}));
    }
}

TEST_F(ExtractWorker, ReportIsOffWhenShowReportIsOff)
{
    const auto path = WriteMixed();
    theSettings.m_bShowReport = false;
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.StartExtract(MixedNames(), String(Dest()), false, false, false, false));
    WaitForAllOperations();
    EXPECT_TRUE(ReportTexts().empty());
    // The findings still reach the list, as data without a dialog.
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::ReportData, UiCall::Ended}));
    std::shared_ptr<const ReportData> data;
    // Keeps the last match; ViewIds above has already shown that there is exactly one.
    for (const auto& m : ui.Calls())
        if (m.call == UiCall::ReportData)
            data = m.report;
    ASSERT_TRUE(data);
    EXPECT_EQ(data->corrupt, std::vector<String>{String("sub/c.txt")});
    ASSERT_EQ(data->damaged.size(), 1u);
    // The size of the damaged entry in bytes, the length of "charlie".
    EXPECT_EQ(data->damaged[0].size, 7u);
}

TEST_F(ExtractWorker, AFileThatCannotBeReplacedIsFailed)
{
    const auto path = WriteArchive("one.zip", {FileEntry("a.txt", "alpha")});
    // A folder with something in it can be neither removed as a file nor replaced by renaming a
    // file over it. Overwriting is allowed in this run, so the failure comes from the file system
    // and not from an answer.
    fs::create_directories(Dest() + "/a.txt/inside"); // a folder where the file should go
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.StartExtract({String("a.txt")}, String(Dest()), false, false, true, false));
    WaitForAllOperations();
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{Header(path, 1) +
                                                      "\r\nFailed to extract 1 file(s), namely:\r\na.txt\r\n"
                                                      "\r\n0 file(s) extracted.\r\n"});
    // The folder must survive with its contents: overwriting a file does not extend to deleting a
    // tree.
    EXPECT_TRUE(fs::is_directory(Dest() + "/a.txt/inside"));
}

TEST_F(ExtractWorker, DamagedHeaderIsWarnedAbout)
{
    ZipBuilder b; // local headers only: the list is rebuilt from them
    b.AddEntry(FileEntry("a.txt", "alpha"));
    b.AddEntry(FileEntry("b.txt", "bravo"));
    // Bytes is used in place of Finish, so no central directory is written. The flipped byte adds
    // a damaged entry, so the report has to show both the header warning and the corrupt file.
    const auto path = dir.Write("nodir.zip", WithFlippedByte(b.Bytes(), "bravo"));
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.IsHeaderDamaged());
    ASSERT_TRUE(doc.StartExtract({String("a.txt"), String("b.txt")}, String(Dest()), false, false, false, false));
    WaitForAllOperations();
    // Written out in full because the warning stands between the two lines that Header would join.
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{"Zip File: " + path + "\r\nWarning: the Zip File header is damaged.\r\n"
                                                      "2 file(s) were queued for extraction.\r\n"
                                                      "Of these 1 are corrupt, namely:\r\nb.txt\r\n"
                                                      "\r\n2 file(s) extracted.\r\n"});
    EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "alpha");
    EXPECT_EQ(ReadTextFile(Dest() + "/b.txt"), "Bravo") << "damaged data is kept";
}

// One run over a folder where all three files already exist. The counts extracted and skipped are
// compared only when reported is true, so they are plain zeros in the cancelled cases.
struct OverwriteCase {
    const char* label;
    std::vector<int> answers;
    int questions;                 // how many times the user was asked
    std::vector<bool> replaced;    // a.txt, sub/b.txt, sub/c.txt
    bool reported;
    int extracted;
    int skipped;                   // kept as they were: not extracted
};

TEST_F(ExtractWorker, OverwriteAnswers)
{
    // Answers may outnumber questions: "No to all at the first" scripts three but only one is used
    // up. In the cancelled cases the files replaced before the cancel keep their new contents;
    // nothing is rolled back.
    const std::vector<OverwriteCase> cases = {
        {"Yes", {OVERWRITE_YES, OVERWRITE_YES, OVERWRITE_YES}, 3, {true, true, true}, true, 3, 0},
        {"Yes to all", {OVERWRITE_YES_TO_ALL}, 1, {true, true, true}, true, 3, 0},
        {"No", {OVERWRITE_NO, OVERWRITE_NO, OVERWRITE_NO}, 3, {false, false, false}, true, 0, 3},
        {"Yes then No", {OVERWRITE_YES, OVERWRITE_NO, OVERWRITE_YES}, 3, {true, false, true}, true, 2, 1},
        {"unknown answer is No", {0, 99, OVERWRITE_NO}, 3, {false, false, false}, true, 0, 3},
        {"Cancel", {OVERWRITE_YES, OVERWRITE_CANCEL}, 2, {true, false, false}, false, 0, 0},
        {"Cancel at the last entry", {OVERWRITE_YES, OVERWRITE_YES, OVERWRITE_CANCEL}, 3, {true, true, false}, false, 0, 0},
        {"No to all keeps the rest unasked", {OVERWRITE_YES, OVERWRITE_NO_TO_ALL}, 2, {true, false, false}, true, 1, 2},
        {"No to all at the first", {OVERWRITE_NO_TO_ALL, OVERWRITE_YES, OVERWRITE_YES}, 1, {false, false, false}, true, 0, 3},
    };
    const auto path = WriteMixed();
    const std::vector<std::string> files = {"a.txt", "sub/b.txt", "sub/c.txt"};
    // The third text is the damaged one, since these runs do not skip damaged entries.
    const std::vector<std::string> fresh = {"alpha", "bravo", "Charlie"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Dest());
        for (const auto& f : files) {
            fs::create_directories(fs::path(Dest() + "/" + f).parent_path());
            // Every file starts as "old", so each entry meets an existing target and the text
            // tells afterwards whether it was replaced.
            WriteTextFile(Dest() + "/" + f, "old");
        }
        ui.Clear();
        ui.ScriptOverwriteAnswers(c.answers);
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        ASSERT_TRUE(doc.StartExtract(MixedNames(), String(Dest()), false, false, false, false));
        WaitForAllOperations();

        int asked = 0;
        for (const auto& m : ui.Calls()) {
            if (m.call == UiCall::Overwrite) {
                // The count so far serves as the index, so each question must name the next file
                // in the list. That works because the questions always cover the list from its
                // start, even when they stop early.
                EXPECT_EQ(m.text, Dest() + "/" + files[static_cast<std::size_t>(asked)]);
                ++asked;
            }
        }
        EXPECT_EQ(asked, c.questions);
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(ReadTextFile(Dest() + "/" + files[i]), c.replaced[i] ? fresh[i] : "old") << files[i];
        if (c.reported) {
            // The corrupt entry is listed even when the answer kept the old file, so testing an
            // entry does not depend on whether it is written. The line for skipped files appears
            // only when there are some.
            EXPECT_EQ(ReportTexts(), std::vector<std::string>{Header(path, 3) +
                                                              "Of these 1 are corrupt, namely:\r\nsub/c.txt\r\n\r\n" +
                                                              std::to_string(c.extracted) + " file(s) extracted.\r\n" +
                                                              (c.skipped > 0 ? std::to_string(c.skipped) +
                                                                                   " file(s) skipped.\r\n"
                                                                             : std::string())});
        } else {
            EXPECT_TRUE(ReportTexts().empty()) << "a cancelled run reports nothing";
            EXPECT_EQ(ViewIds().back(), UiCall::Ended);
            // The worker object is reached through StaticWorker and used again by the next case,
            // so the cancel flag must be down once the run has ended.
            EXPECT_FALSE(StaticWorker<ZipExtractThread>().IsCancelled());
        }
    }
}

TEST_F(ExtractWorker, NoToAllStillWritesFilesThatDoNotExist)
{
    const auto path = WriteMixed();
    fs::create_directories(Dest());
    WriteTextFile(Dest() + "/a.txt", "old");
    // The answer is used up on a.txt. The other two do not exist yet, so the refusal does not
    // touch them and they are written.
    ui.ScriptOverwriteAnswers({OVERWRITE_NO_TO_ALL});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.StartExtract(MixedNames(), String(Dest()), false, false, false, false));
    WaitForAllOperations();
    EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "old");
    EXPECT_EQ(ReadTextFile(Dest() + "/sub/b.txt"), "bravo");
    EXPECT_TRUE(fs::exists(Dest() + "/sub/c.txt"));
}

// Answers and names are two separate scripts: each OVERWRITE_RENAME takes the next name, and the
// other answers take none.
struct RenameCase {
    const char* label;
    std::vector<int> answers;
    std::vector<std::string> names;
    std::vector<std::string> asked;  // the targets asked about, below the destination
    std::string written;             // where the entry went ("" for nowhere)
    std::string failure;             // the reason in the report ("" for none)
};

TEST_F(ExtractWorker, RenameWritesTheEntryUnderTheNewNameInsideTheDestination)
{
    // In the third case a.txt exists, so it is asked about; the new name taken.txt exists too and
    // is asked about in turn, and c.txt is free and gets written. The name sub/../../x.txt enters
    // sub and climbs two levels, ending beside the destination folder.
    const std::vector<RenameCase> cases = {
        {"a new name", {OVERWRITE_RENAME}, {"b.txt"}, {"a.txt"}, "b.txt", ""},
        {"into a new folder", {OVERWRITE_RENAME}, {"new/a.txt"}, {"a.txt"}, "new/a.txt", ""},
        {"a taken name is asked about again", {OVERWRITE_RENAME, OVERWRITE_RENAME}, {"taken.txt", "c.txt"},
         {"a.txt", "taken.txt"}, "c.txt", ""},
        {"a taken name replaced", {OVERWRITE_RENAME, OVERWRITE_YES}, {"taken.txt"}, {"a.txt", "taken.txt"},
         "taken.txt", ""},
        {"a taken name kept", {OVERWRITE_RENAME, OVERWRITE_NO}, {"taken.txt"}, {"a.txt", "taken.txt"}, "", ""},
        {"leading outside", {OVERWRITE_RENAME}, {"../x.txt"}, {"a.txt"}, "",
         "the new name \"../x.txt\" leads outside the destination folder"},
        {"outside through a folder", {OVERWRITE_RENAME}, {"sub/../../x.txt"}, {"a.txt"}, "",
         "the new name \"sub/../../x.txt\" leads outside the destination folder"},
        {"absolute", {OVERWRITE_RENAME}, {"/keldor-rename-test/x.txt"}, {"a.txt"}, "",
         "the new name \"/keldor-rename-test/x.txt\" leads outside the destination folder"},
        {"no name", {OVERWRITE_RENAME}, {}, {"a.txt"}, "", "no new name was given"},
    };
    const auto path = WriteArchive("one.zip", {FileEntry("a.txt", "new")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Dest());
        // This is where "../x.txt" would land. Clearing it keeps a stray file from one case from
        // failing the cases after it.
        fs::remove(dir.File("x.txt"));
        fs::create_directories(Dest());
        WriteTextFile(Dest() + "/a.txt", "old");
        WriteTextFile(Dest() + "/taken.txt", "taken");
        ui.Clear();
        ui.ScriptOverwriteAnswers(c.answers);
        ui.ScriptRenameNames(c.names);
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        ASSERT_TRUE(doc.StartExtract({String("a.txt")}, String(Dest()), false, false, false, false));
        WaitForAllOperations();

        std::vector<std::string> asked;
        for (const auto& m : ui.Calls())
            if (m.call == UiCall::Overwrite)
                asked.push_back(m.text);
        std::vector<std::string> expected;
        for (const auto& a : c.asked)
            expected.push_back(Dest() + "/" + a);
        EXPECT_EQ(asked, expected);
        // A rename leaves the file that raised the question as it was, whatever becomes of the new
        // name.
        EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "old");
        if (!c.written.empty()) {
            EXPECT_EQ(ReadTextFile(Dest() + "/" + c.written), "new");
        }
        // Only the case that answers Yes for taken.txt may change it; everywhere else, the one
        // that keeps it included, it holds its own text.
        if (c.written != "taken.txt") {
            EXPECT_EQ(ReadTextFile(Dest() + "/taken.txt"), "taken");
        }
        EXPECT_FALSE(fs::exists(dir.File("x.txt")));
        EXPECT_FALSE(fs::exists("/keldor-rename-test"));
        const auto reports = ReportTexts();
        if (c.failure.empty()) {
            // A report may still be posted without a failure, for instance about a skipped file,
            // so only the word "Failed" is ruled out.
            for (const auto& r : reports)
                EXPECT_EQ(r.find("Failed"), std::string::npos) << r;
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find("a.txt"), std::string::npos) << reports[0];
            ASSERT_EQ(ui.Reports().size(), 1u);
            ASSERT_TRUE(ui.Reports()[0].report);
            const auto& data = *ui.Reports()[0].report;
            ASSERT_EQ(data.failedReasons.size(), 1u);
            EXPECT_EQ(data.failedReasons[0].ToStdString(), c.failure);
        }
    }
}

TEST_F(ExtractWorker, CancelledExtractionOpensNothing)
{
    const auto path = WriteArchive("one.zip", {FileEntry("only.txt", "new")});
    fs::create_directories(Dest());
    WriteTextFile(Dest() + "/only.txt", "old");
    ui.ScriptOverwriteAnswers({OVERWRITE_CANCEL});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // The second flag asks for the file to be opened after extraction. The old only.txt is still
    // on disk and could be opened, so the cancel itself has to prevent it.
    ASSERT_TRUE(doc.StartExtract({String("only.txt")}, String(Dest()), false, true, false, false));
    WaitForAllOperations();
    EXPECT_TRUE(fe.Opened().empty());
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(ReadTextFile(Dest() + "/only.txt"), "old");
}

TEST_F(ExtractWorker, ABareFileNameIsWrittenInTheWorkingFolder)
{
    const auto path = WriteArchive("bare.zip", {FileEntry("docs/note.txt", "noted")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    const auto cwd = fs::current_path();
    fs::create_directories(dir.File("work"));
    // The working folder belongs to the whole process, so it must stay changed until the worker
    // has finished.
    fs::current_path(dir.File("work"));
    const bool started = doc.StartExtract({String("docs/note.txt")}, String("saved.txt"), false, false, false, true);
    WaitForAllOperations();
    fs::current_path(cwd);
    // Checked only after the working folder is restored: a failing ASSERT returns at once and
    // would leave later tests running in the work folder.
    ASSERT_TRUE(started);
    EXPECT_EQ(ReadTextFile(dir.File("work/saved.txt")), "noted");
    // This is where the file would land if an empty folder part were joined to the name with a
    // slash.
    EXPECT_FALSE(fs::exists("/saved.txt"));
}

TEST_F(ExtractWorker, PreviewReplacesTheTemporaryCopyWithoutAskingAndOpensIt)
{
    const auto path = WriteArchive("p.zip", {FileEntry("docs/readme.txt", "new text")});
    // The stale copy is planted here while the run is given m_strTempFolder, so the test relies on
    // the fixture pointing both at the same folder.
    const std::string tmp = scratch.Path();
    fs::create_directories(tmp + "/docs");
    WriteTextFile(tmp + "/docs/readme.txt", "stale");
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.StartExtract({String("docs/readme.txt")}, theSettings.m_strTempFolder, false, true, true, false));
    WaitForAllOperations();
    EXPECT_EQ(ReadTextFile(tmp + "/docs/readme.txt"), "new text");
    // The opened path keeps the docs folder, so the stored folders are rebuilt below the temporary
    // one.
    EXPECT_EQ(fe.Opened(), std::vector<std::string>{"default:" + tmp + "/docs/readme.txt"});
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
}

TEST_F(ExtractWorker, FileDestinationWritesEachNameToTheSameFile)
{
    const auto path = WriteArchive("two.zip", {FileEntry("d/first.txt", "one"), FileEntry("second.txt", "two")});
    const std::string target = dir.File("saved as.txt");
    WriteTextFile(target, "existing");
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // The last flag makes the destination a file name. The folder part of d/first.txt is then
    // ignored, and an existing target is replaced without a question even though overwriting all
    // is off.
    ASSERT_TRUE(doc.StartExtract({String("d/first.txt"), String("second.txt")}, String(target), false, false,
                                 false, true));
    WaitForAllOperations();
    EXPECT_EQ(ReadTextFile(target), "two") << "the second replaces the first";
    EXPECT_FALSE(fs::exists(dir.File("d")));
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended})) << "no question asked";
}

TEST_F(ExtractWorker, StoredNamesNeverReachOutsideTheFolder)
{
    const auto path = WriteArchive("evil.zip", {FileEntry("../victim.txt", "payload"),
                                                FileEntry("/abs/x.txt", "abs")});
    WriteTextFile(dir.File("victim.txt"), "precious");
    fs::create_directories(Dest());
    WriteTextFile(Dest() + "/victim.txt", "old");
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // The leading ".." and the leading slash are dropped and the rest is placed below the
    // destination: ../victim.txt becomes out/victim.txt, and /abs/x.txt becomes out/abs/x.txt.
    // Taken literally, the first would hit the file beside the destination.
    ASSERT_TRUE(doc.StartExtract({String("../victim.txt"), String("/abs/x.txt")}, String(Dest()), false, false,
                                 true, false));
    WaitForAllOperations();
    EXPECT_EQ(ReadTextFile(dir.File("victim.txt")), "precious") << "never deleted nor replaced";
    EXPECT_EQ(ReadTextFile(Dest() + "/victim.txt"), "payload");
    EXPECT_EQ(ReadTextFile(Dest() + "/abs/x.txt"), "abs");
}

} // namespace

// Entries are tested and decoded ahead on every core while the worker writes; the files, the
// report and what a damaged entry leaves must be the same with one core or several. The
// entries are large enough for the threads to get ahead of the worker.
TEST_F(ExtractWorker, OneCoreAndSeveralExtractTheSame)
{
    const std::string archive = dir.File("several.zip");
    int status = 0;
    // Files go to folders d0 to d2 by number and grow from 20000 to 50000 lines, so the entries
    // take different times to decode and may finish out of order. Error output is merged in, so a
    // failure shows its cause.
    const std::string out = RunCommand("python3 -c " + ShellQuote(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(16):
        z.writestr('d%d/f%02d.txt' % (i % 3, i), ''.join('line %d of file %d\n' % (n, i) for n in range(20000 + 2000 * i)))
)PY") + " " + ShellQuote(archive) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    DamageEntryData(archive, {"d2/f05.txt", "d0/f12.txt"});
    // Opened once, after the damage is done, and shared by the three runs, so the number of cores
    // is all that differs between them.
    ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
    std::vector<String> names;
    // Must build the same names as the script above: 5 gives d2/f05.txt and 12 gives d0/f12.txt.
    for (int i = 0; i < 16; ++i)
        names.push_back(String("d" + std::to_string(i % 3) + "/f" + (i < 10 ? "0" : "") + std::to_string(i) + ".txt"));

    std::vector<std::map<std::string, std::string>> trees;
    std::vector<std::vector<std::string>> reports;
    for (const char* cores : {"1", "2", "4"}) {
        // Set before the run starts and in force until the end of the loop body, which is after
        // the worker has finished.
        const ScopedEnv env("KELDOR_THREADS", std::string(cores));
        fs::remove_all(Dest());
        ui.Clear();
        ASSERT_TRUE(doc.StartExtract(names, String(Dest()), false, false, true, false));
        WaitForAllOperations();
        trees.push_back(ReadTree(Dest()));
        reports.push_back(ReportTexts());
    }
    ASSERT_EQ(trees[0].size(), 19u) << "16 files in 3 folders";
    ASSERT_EQ(reports[0].size(), 1u);
    // The corrupt names follow the requested order, f05 before f12, although d0 sorts before d2.
    // Listing them as threads finish could change the order from run to run.
    EXPECT_NE(reports[0][0].find("Of these 2 are corrupt, namely:\r\nd2/f05.txt\r\nd0/f12.txt\r\n"), std::string::npos)
        << reports[0][0];
    // The run with one core is the reference that the other two are held against.
    for (std::size_t i = 1; i < trees.size(); ++i) {
        // Names only: the contents are megabytes.
        std::vector<std::string> differ;
        for (const auto& [name, data] : trees[0]) {
            const auto it = trees[i].find(name);
            if (it == trees[i].end() || it->second != data)
                differ.push_back(name);
        }
        // The loop above only looks up names from the first tree, so a file that exists only in
        // this one shows up in the size alone.
        EXPECT_EQ(trees[i].size(), trees[0].size()) << i;
        // differ.front() is evaluated only when the check fails, and then the list has at least
        // one name.
        EXPECT_TRUE(differ.empty()) << i << ": " << differ.front();
        EXPECT_EQ(reports[i], reports[0]) << i;
    }
}
