// The repair worker driven through the document: the repaired archive is checked with the
// peers (unzip -t, Python's zipfile), the report compared whole.

#include "operations/KeldorThread.h"
#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/stat.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Repair() runs one whole repair into Target(), after which the tests compare what the peers read
// there, and the text from Report(), with what the damage should lead to. Target() is one fixed
// path, so a second Repair() in the same test writes over the first result.
class RepairWorker : public WorkerFixture {
protected:
    std::string Target() const { return dir.File("repaired.zip"); }
    std::string Cache() const { return RepairCacheFolder(); }
    // The body holds what differs between tests, the corrupt list and the count. It ends in a line
    // break, so the break added after it here makes the blank line before the target.
    std::string Report(const std::string& archive, bool damaged, int queued, const std::string& body) const
    {
        return "Archive: " + archive + "\r\n" + (damaged ? "Warning: the Zip File header is damaged.\r\n" : "") +
               "This Zip File contains " + std::to_string(queued) + " file(s) queued for archive repair.\r\n" + body +
               "\r\nThe repaired Zip File can be found at:\r\n" + Target();
    }
    // Waits for the worker, so that everything it records is there on return. ASSERT_TRUE needs a
    // void function and leaves only this helper when it fails; the calling test still goes on with
    // its own checks.
    void Repair(const std::string& archive)
    {
        ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
        ASSERT_TRUE(doc.StartRepair(String(Target())));
        WaitForAllOperations();
    }
};

TEST_F(RepairWorker, IntactArchiveGivesACompleteTargetAndNoReport)
{
    const auto path = WriteArchive("good.zip", {FileEntry("a.txt", "alpha"), FolderEntry("sub/"),
                                                FileEntry("sub/b.txt", std::string(70000, 'b')),
                                                FileEntry("empty.txt", "")});
    Repair(path);
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt", "empty.txt"}))
        << "folders are carried over";
    EXPECT_EQ(PeerRead(Target(), 2), std::string(70000, 'b'));
    EXPECT_TRUE(ReportTexts().empty());
    // The progress calls do not appear in this list, so comparing it whole also rules out a
    // ReportShown between the two.
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
    // Intact entries count twice: their test, then the copy of their stored bytes.
    EXPECT_EQ(ui.ProgressTotal(), 2u * 70005);
    // The contents come to 5 + 70000 + 0 = 70005 bytes and the folder adds none, so total and done
    // must both reach 140010.
    EXPECT_EQ(ui.ProgressDone(), 2u * 70005);
    EXPECT_FALSE(fs::exists(Cache())) << "the cache is removed at the end";
    EXPECT_TRUE(fe.Opened().empty());
    EXPECT_TRUE(fe.Boxes().empty());
}

TEST_F(RepairWorker, OnlyFoldersGiveATargetOfTheSameEmptyFolders)
{
    const auto path = WriteArchive("dirs.zip", {FolderEntry("d/"), FolderEntry("d/e/")});
    Repair(path);
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"d/", "d/e/"}));
    // Folders have no bytes to test or copy, so the total stays 0; such a run must still finish
    // its target.
    EXPECT_EQ(ui.ProgressTotal(), 0u);
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_FALSE(fs::exists(Cache()));
}

TEST_F(RepairWorker, CorruptEntryKeepsItsDataUnlessSkipDamaged)
{
    ZipBuilder b;
    b.AddEntry(FileEntry("a.txt", "alpha"));
    b.AddEntry(FileEntry("sub/c.txt", "charlie"));
    b.AddEntry(FileEntry("z.txt", "zulu"));
    // The flipped byte makes Charlie out of charlie in the stored data, while the recorded CRC
    // still belongs to the old text. Only sub/c.txt fails its check.
    const auto path = dir.Write("bad.zip", WithFlippedByte(b.Finish(), "charlie"));
    // Both runs queue 3 files and name the same corrupt one. With the setting off it is written
    // all the same and 3 count as repaired; with it on, 3 - 1 = 2. Without ui.Clear() the first
    // run's report and calls would still be in the second comparison.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipdamaged on" : "skipdamaged off");
        theSettings.m_bSkipDamaged = skip;
        ui.Clear();
        Repair(path);
        EXPECT_EQ(ReportTexts(), std::vector<std::string>{Report(path, false, 3,
                                                                 "Of these 1 are corrupt, namely:\r\nsub/c.txt\r\n"
                                                                 "\r\n" + std::string(skip ? "2" : "3") +
                                                                     " file(s) repaired.\r\n")});
        EXPECT_EQ(PeerTestProblems(Target()), "");
        if (skip) {
            EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"a.txt", "z.txt"}));
        } else {
            EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"a.txt", "sub/c.txt", "z.txt"}));
            EXPECT_EQ(PeerRead(Target(), 1), "Charlie") << "salvaged content, now with a matching CRC";
        }
        EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::ReportShown, UiCall::Ended}));
    }
}

TEST_F(RepairWorker, RebuiltArchiveKeepsFoldersAndEmptyFiles)
{
    ZipBuilder b; // no directory: rebuilt from local headers, where size 0 means folder
    b.AddEntry(FileEntry("docs/", ""));
    b.AddEntry(FileEntry("docs/a.txt", "alpha"));
    b.AddEntry(FileEntry("docs/empty.log", ""));
    b.AddEntry(FileEntry("b.txt", "bravo"));
    // Bytes() is taken without Finish(), so no directory follows the entries, and the expected
    // report carries the header warning.
    const auto path = dir.Write("rebuilt.zip", WithFlippedByte(b.Bytes(), "bravo"));
    Repair(path);
    // The folder is queued but not counted as a repaired file: docs/a.txt, docs/empty.log and the
    // damaged b.txt make 3, against 4 queued.
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{Report(path, true, 4,
                                                             "Of these 1 are corrupt, namely:\r\nb.txt\r\n"
                                                             "\r\n3 file(s) repaired.\r\n")});
    EXPECT_EQ(PeerTestProblems(Target()), "");
    // Both docs/ and docs/empty.log have size 0. The second must come back without a trailing
    // slash, or an empty file has become a folder.
    EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"docs/", "docs/a.txt", "docs/empty.log", "b.txt"}));
    EXPECT_EQ(PeerRead(Target(), 2), "");
}

TEST_F(RepairWorker, EmptyFileWhoseLocalHeaderIsLostIsStillCarriedOver)
{
    ZipBuilder b;
    b.AddEntry(FileEntry("a.txt", "alpha"));
    const std::size_t lost = b.AddEntry(FileEntry("empty.txt", ""));
    b.AddEntry(FileEntry("b.txt", "bravo"));
    auto bytes = b.Finish();
    // A local header is 30 fixed bytes followed by the name, here 9 letters. The 39 zeros wipe
    // that header and end where the header of b.txt begins, since the entry has no data. The
    // directory from Finish() still lists it.
    std::fill_n(bytes.begin() + static_cast<long>(lost), 30 + 9, std::uint8_t{0});
    const auto path = dir.Write("lost.zip", bytes);
    Repair(path);
    // The entry is named as corrupt and yet counts as repaired: at size 0 there is no content to
    // lose, so the count stays 3 of 3.
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{Report(path, false, 3,
                                                             "Of these 1 are corrupt, namely:\r\nempty.txt\r\n"
                                                             "\r\n3 file(s) repaired.\r\n")});
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"a.txt", "empty.txt", "b.txt"}));
    EXPECT_EQ(PeerRead(Target(), 1), "");
}

TEST_F(RepairWorker, EntryCutOffBeforeItsDescriptorKeepsItsPrefixAndIsNamed)
{
    ZipBuilder b; // sizes after the data; the file ends inside the second entry's data
    FixtureEntry first = FileEntry("first.txt", "complete");
    first.descriptor = true;
    FixtureEntry cut = FileEntry("cut.bin", std::string(1000, 'x') + std::string(1000, 'y'));
    cut.descriptor = true;
    b.AddEntry(first);
    const std::size_t at = b.AddEntry(cut);
    auto bytes = b.Bytes();
    // Keeps the 30-byte header, the 7-byte name and 1200 of the 2000 data bytes, which leaves all
    // 1000 x and the first 200 y. No descriptor and no directory follow, hence the header warning
    // in the report.
    bytes.resize(at + 30 + 7 + 1200);
    const auto path = dir.Write("cut.zip", bytes);
    Repair(path);
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{Report(path, true, 2,
                                                             "Of these 1 are corrupt, namely:\r\ncut.bin\r\n"
                                                             "\r\n2 file(s) repaired.\r\n")});
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerRead(Target(), 0), "complete");
    EXPECT_EQ(PeerRead(Target(), 1), std::string(1000, 'x') + std::string(200, 'y'))
        << "every byte that is there, and nothing else";
}

TEST_F(RepairWorker, TwoEntriesOfTheSameNameAreBothCarriedOver)
{
    // The contents differ in text and length, so if one entry took the other's place because of
    // the shared name, the reads by index below would show it.
    const auto path = WriteArchive("dup.zip", {FileEntry("same.txt", "first"), FileEntry("same.txt", "second!")});
    Repair(path);
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"same.txt", "same.txt"}));
    EXPECT_EQ(PeerRead(Target(), 0), "first");
    EXPECT_EQ(PeerRead(Target(), 1), "second!");
    EXPECT_TRUE(ReportTexts().empty());
}

TEST_F(RepairWorker, CancelLeavesAValidTargetAndNoCacheAndALaterRunClearsAStaleOne)
{
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(FileEntry("f" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
    const auto path = WriteArchive("many.zip", entries);

    std::atomic<int> steps{0};
    ui.onRecord = [&](const RecordedCall& m) {
        // Cancelling from inside a progress call stops the run at a counted point instead of after
        // a delay: the call with the total, then 15 steps. The counter passes 16 once, so the flag
        // is set once.
        if (m.call == UiCall::Progress && ++steps == 16) // the first gives the total
            StaticWorker<KeldorThread>().SetCancel(true);
    };
    Repair(path);
    // The callback refers to the local counter and has done its part; the second Repair() below
    // must run to its end.
    ui.onRecord = nullptr;

    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(ViewIds().back(), UiCall::Ended);
    // The flag has to be down again after the run, or the next one would start out cancelled.
    EXPECT_FALSE(StaticWorker<KeldorThread>().IsCancelled());
    EXPECT_EQ(PeerTestProblems(Target()), "");
    const auto done = PeerNames(Target());
    // The two bounds show that the cancel struck midway, without tying the test to how many steps
    // an entry takes.
    EXPECT_GT(done.size(), 0u);
    EXPECT_LT(done.size(), 40u);
    EXPECT_FALSE(fs::exists(Cache())) << "decrypted data is not left behind by a cancel";

    // A cache left by a run that was killed (nobody holds its lock) is cleared, not used or kept.
    const std::string stale = scratch / "TmpRepairCache-k1lled";
    fs::create_directories(stale);
    // f0.txt is also the name of the archive's first entry, so reusing this file would put the
    // stale text where "content 0" is expected below. leftover.txt matches no entry and goes only
    // if the folder is cleared as a whole.
    WriteTextFile(stale + "/f0.txt", "stale stale stale stale");
    WriteTextFile(stale + "/leftover.txt", "from a killed run");
    ui.Clear();
    Repair(path);
    EXPECT_EQ(PeerTestProblems(Target()), "");
    EXPECT_EQ(PeerNames(Target()).size(), 40u);
    EXPECT_EQ(PeerRead(Target(), 0), "content 0");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(Cache()));
}

TEST_F(RepairWorker, RefusesTheOpenArchiveAsTargetHoweverNamed)
{
    const auto path = WriteArchive("self.zip", {FileEntry("a.txt", "alpha")});
    const auto before = ReadFileBytes(path);
    fs::create_symlink(path, dir.File("link.zip"));
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // One file is reached by its plain path, by a path with an extra /./ and through a symbolic
    // link, so comparing the strings would not be enough. StartRepair() itself returns false: no
    // run starts, the view hears nothing, and each try adds one box, 3 in all.
    for (const std::string& spelling : {path, dir.Path().string() + "/./self.zip", dir.File("link.zip")}) {
        SCOPED_TRACE(spelling);
        EXPECT_FALSE(doc.StartRepair(String(spelling)));
        WaitForAllOperations();
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, KeldorThread::kSameFileMessage);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(ViewIds().empty());
    EXPECT_FALSE(fs::exists(Cache()));
}

TEST_F(RepairWorker, TargetThatCannotBeCreatedIsToldThroughTheFrontEnd)
{
    const auto path = WriteArchive("a.zip", {FileEntry("a.txt", "alpha")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // Unlike the refusal of the open archive, this failure comes after the start: StartRepair()
    // returns true, and the view gets Started and Ended around it.
    ASSERT_TRUE(doc.StartRepair(String(dir.File("no/such/folder/out.zip"))));
    WaitForAllOperations();
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't create target Zip File");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
    EXPECT_FALSE(fs::exists(Cache()));
}

// The last step fails (a folder holds the target's name): nothing is there, and the report
// says so rather than pointing at it.
TEST_F(RepairWorker, TargetThatCannotTakeItsNameIsNotPointedAtByTheReport)
{
    ZipBuilder b;
    b.AddEntry(FileEntry("a.txt", "alpha"));
    b.AddEntry(FileEntry("c.txt", "charlie"));
    const auto path = dir.Write("bad.zip", WithFlippedByte(b.Finish(), "charlie"));
    // The inner folder keeps the target's name from being freed by removing an empty folder, and
    // its survival is checked below.
    fs::create_directories(Target() + "/inside");
    Repair(path);
    const auto reports = ReportTexts();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].find("can be found at"), std::string::npos) << reports[0];
    const std::string tail = "\r\n0 file(s) repaired.\r\n\r\nThe repaired Zip File could not be written to:\r\n" + Target();
    // The sizes are unsigned, so with a report shorter than the tail the subtraction below would
    // wrap round and substr would throw.
    ASSERT_GE(reports[0].size(), tail.size());
    EXPECT_EQ(reports[0].substr(reports[0].size() - tail.size()), tail) << reports[0];
    EXPECT_TRUE(fs::is_directory(Target() + "/inside"));
    EXPECT_TRUE(fe.Opened().empty());
    std::size_t left = 0;
    // rfind at position 0 matches only at the start of a name. The folder itself gives 1; a
    // temporary file left beside it with the same beginning would make it 2.
    for (const auto& item : fs::directory_iterator(dir.Path()))
        left += item.path().filename().string().rfind("repaired.zip", 0) == 0 ? 1 : 0;
    EXPECT_EQ(left, 1u) << "the temporary file beside the target goes";
}

TEST_F(RepairWorker, RefusesATargetInsideTheCacheFolderItDeletesAtTheEnd)
{
    const auto path = WriteArchive("a.zip", {FileEntry("a.txt", "alpha")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    // Another run's cache, reached through a spelling that hides it.
    const std::string other = scratch / "TmpRepairCache-0ther1";
    fs::create_directories(other + "/sub");
    // The path leads through sub and back, so the file would lie directly in the cache folder. sub
    // is created first because the system follows .. only through a folder that exists.
    ASSERT_TRUE(doc.StartRepair(String(other + "/sub/../out.zip")));
    WaitForAllOperations();
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, KeldorThread::kInsideCacheMessage);
    EXPECT_FALSE(fs::exists(other + "/out.zip"));
    EXPECT_EQ(ViewIds(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
}

TEST_F(RepairWorker, EncryptedEntriesStayEncryptedWithTheSamePassword)
{
    WriteTextFile(dir.File("secret.txt"), std::string(3000, 's') + "end");
    WriteTextFile(dir.File("plain.txt"), "plain");
    int status = 0;
    // The second zip call adds to the same archive without a password, which gives an encrypted
    // entry at index 0 and a plain one at index 1.
    RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -e -P pw123 enc.zip secret.txt && "
               "zip -q enc.zip plain.txt", &status);
    ASSERT_EQ(status, 0);
    fe.ScriptPasswords({"pw123"});

    unsigned cacheMode = 0;
    // The mode has to be read during the run, because the cache is gone when Repair() returns. The
    // first progress call that finds the folder stores its mode, and the mask drops the file type
    // bits. If no call ever finds it, cacheMode stays 0 and the check for 0700 fails.
    ui.onRecord = [&](const RecordedCall& m) {
        struct stat st {};
        if (m.call == UiCall::Progress && cacheMode == 0 && ::stat(Cache().c_str(), &st) == 0)
            cacheMode = st.st_mode & 07777;
    };
    Repair(dir.File("enc.zip"));
    ui.onRecord = nullptr;

    EXPECT_EQ(cacheMode, 0700u) << "the cache holds decrypted data";
    EXPECT_TRUE(ReportTexts().empty());
    EXPECT_EQ(PeerTestProblems(Target(), "pw123"), "");
    // Encryption is a matter of each entry: it must neither be lost on the first nor spread to the
    // second.
    EXPECT_TRUE(PeerEncrypted(Target(), 0));
    EXPECT_FALSE(PeerEncrypted(Target(), 1));
    EXPECT_EQ(PeerRead(Target(), 0, "pw123"), std::string(3000, 's') + "end");
    EXPECT_EQ(PeerRead(Target(), 0, "wrong"), "<error>");
    EXPECT_EQ(PeerRead(Target(), 1), "plain");
}

TEST_F(RepairWorker, OpenWhenDoneStartsKeldorOpensWithTheDesktopOrDoesNothing)
{
    const auto path = WriteArchive("a.zip", {FileEntry("a.txt", "alpha")});
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {1, {"keldor:" + Target()}}, {2, {"default:" + Target()}}, {3, {}}, {0, {}}};
    std::size_t seen = 0;
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting);
        theSettings.m_nOpenWhenDone = setting;
        Repair(path);
        const auto opened = fe.Opened();
        // Opened() grows over all the runs, so only the items from seen onwards belong to this
        // one. In the second run the list has 2 items and seen is 1, which leaves the "default:"
        // item; settings 3 and 0 leave an empty slice.
        EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<long>(seen), opened.end()), expected);
        seen = opened.size();
    }
}

} // namespace
