// The repair worker under faults: a temporary folder that refuses writes, a cache folder
// someone else prepared, a run killed half-way. A repair never calls lost data repaired and
// never leaves half an archive under the target's name.

#include "operations/KeldorThread.h"
#include "operations/Workers.h"
#include "support/FaultInjection.h"
#include "support/WorkerFixture.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Shared steps for the fault tests: the archives and the target live in dir, the temporary folder
// is scratch. The tests vary what the repair meets there and then look at the target and at what
// is left behind.
class RepairSafety : public WorkerFixture {
protected:
    std::string Target() const { return dir.File("repaired.zip"); }
    std::string Cache() const { return RepairCacheFolder(); }
    // Returns only when the repair has ended, so the files can be checked right after it. A failed
    // ASSERT leaves this helper alone, and the caller carries on.
    void Repair(const std::string& archive)
    {
        ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
        ASSERT_TRUE(doc.StartRepair(String(Target())));
        WaitForAllOperations();
    }
    // Builds n bytes of repetitive text: large on disk when unpacked, small when deflated. The
    // file size limit test depends on that difference.
    std::string Text(std::size_t n) const
    {
        std::string s;
        for (int i = 0; s.size() < n; ++i)
            s += "line " + std::to_string(i) + " of text that deflates well\n";
        s.resize(n);
        return s;
    }
};

TEST_F(RepairSafety, AFullTemporaryFolderFailsTheEntryInsteadOfRepairingACutCopy)
{
    const auto path = WriteArchive("two.zip", {FileEntry("small.txt", "small"), FileEntry("big.txt", Text(400000)),
                                               FileEntry("after.txt", "after")});
    // The limit cuts the cache copy of big.txt; deflated, the cut copy would still fit the target.
    const std::string seen = InChildWithFileSizeLimit(100000, [&] {
        // Runs in the child process, under the limit. What the parent needs to know comes back as
        // one string, the completed count followed by "|name=reason" for each failed entry, for
        // example "2|big.txt=...".
        Repair(path);
        const auto reports = ui.Reports();
        if (reports.empty() || !reports.back().report)
            return std::string("no report");
        const ReportData& r = *reports.back().report;
        std::string out = std::to_string(r.completed);
        // failed and failedReasons run in parallel: the reason at i belongs to the name at i.
        for (std::size_t i = 0; i < r.failed.size(); ++i)
            out += "|" + std::string(r.failed[i].View()) + "=" + std::string(r.failedReasons[i].View());
        return out;
    });
    // rfind with position 0 only matches at the start, so this says "begins with": two entries
    // completed, and big.txt is the first that failed.
    EXPECT_EQ(seen.rfind("2|big.txt=", 0), 0u) << seen;
    // The system's text for a write beyond the file size limit, so the real cause reaches the
    // report.
    EXPECT_NE(seen.find("File too large"), std::string::npos) << seen;
    EXPECT_EQ(PeerTestProblems(Target()), "");
    // The target is still delivered with the entries around the failed one, in their old order and
    // without a cut big.txt.
    EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"small.txt", "after.txt"}));
    EXPECT_FALSE(fs::exists(Cache()));
}

TEST_F(RepairSafety, APlantedCacheLinkIsNeverWrittenThrough)
{
    const std::string theirs = dir.File("theirs");
    fs::create_directories(theirs);
    WriteTextFile(theirs + "/keep.txt", "theirs");
    // Links where a cache was once kept and under a cache's name: neither used nor followed.
    for (const char* name : {"TmpRepairCache", "TmpRepairCache-l1nked"})
        fs::create_directory_symlink(theirs, scratch / name);
    const auto path = WriteArchive("one.zip", {FileEntry("secret.txt", "decrypted secret")});
    Repair(path);
    // Together with the count below this pins the folder down to the one file that was there
    // before.
    EXPECT_EQ(fs::directory_iterator(theirs)->path().filename(), "keep.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1)
        << "nothing of the archive reaches a folder someone else chose, nothing of it goes";
    EXPECT_EQ(PeerRead(Target(), 0), "decrypted secret");
    // The link has a name that a cache could have, so a cleanup by name might have taken it; it
    // must survive as a link.
    EXPECT_TRUE(fs::is_symlink(scratch / "TmpRepairCache-l1nked"));
}

// A temporary folder that cannot be the user's alone (another user made it first, someone
// planted a link) does not stop repairs: the run's cache is made fresh in the system's
// temporary folder instead, and nothing reaches the planted place.
TEST_F(RepairSafety, AnUnusableTemporaryFolderGivesWayToAFreshCacheInTheSystemsOne)
{
    // One way to make the temporary folder unusable; plant receives the path and puts the obstacle
    // there.
    struct Case {
        const char* label;
        std::function<void(const std::string&)> plant;
    };
    const std::string elsewhere = dir.File("elsewhere");
    fs::create_directories(elsewhere);
    const std::vector<Case> cases = {
        {"a link", [&](const std::string& p) { fs::create_directory_symlink(elsewhere, p); }},
        {"another user's",
         [](const std::string& p) {
             fs::create_directories(p);
             // Giving a folder away needs root, which is why the loop below passes over this case
             // for other users.
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }},
        {"a file", [](const std::string& p) { WriteTextFile(p, "not a folder"); }},
    };
    // TMPDIR points to a folder of the test's own, so the cache made in the system's place can be
    // watched, and nothing else writes there to disturb the check that it ends up empty.
    const std::string system = dir.File("system tmp");
    fs::create_directories(system);
    const ScopedEnv tmpdir("TMPDIR", system);
    ZipBuilder b;
    b.AddEntry(FileEntry("a.txt", "alpha"));
    b.AddEntry(FileEntry("c.txt", "charlie"));
    // The changed byte turns "charlie" into "Charlie", so the data no longer fits its CRC. Only a
    // damaged entry makes the repair use its cache here, and the capital letter shows later that
    // the data was taken as found.
    const auto path = dir.Write("bad.zip", WithFlippedByte(b.Finish(), "charlie"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (geteuid() != 0 && std::string(c.label) == "another user's")
            continue; // only root can give a folder away
        // The label makes the path different for each case; the last one, "temp a file", is used
        // again after the loop.
        const std::string temp = dir.File(std::string("temp ") + c.label);
        c.plant(temp);
        theSettings.m_strTempFolder = String(temp);
        fs::remove(Target());
        std::atomic<bool> cacheSeen{false};
        // Checked on progress calls only, while the work is going on. Once seen, the flag stays
        // set, so it doesn't matter that the cache is gone by the end.
        ui.onRecord = [&](const RecordedCall& m) {
            if (m.call != UiCall::Progress)
                return;
            std::error_code ec;
            for (const auto& item : fs::directory_iterator(system, ec))
                cacheSeen = cacheSeen || item.path().filename().string().rfind("TmpRepairCache-", 0) == 0;
        };
        // The boxes add up over the cases, so the test compares their number before and after.
        const std::size_t shown = fe.Boxes().size();
        Repair(path);
        ui.onRecord = nullptr;
        EXPECT_EQ(fe.Boxes().size(), shown);
        EXPECT_EQ(PeerTestProblems(Target()), "");
        EXPECT_EQ(PeerRead(Target(), 1), "Charlie") << "the damaged entry went through the cache";
        // Without this, an empty system folder afterwards could just mean that no cache was ever
        // made there.
        EXPECT_TRUE(cacheSeen.load());
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(fs::is_empty(system)) << "the cache goes at the end";
    }

    // Only when neither place gives a cache is the repair refused, with the reasons.
    const ScopedEnv noSystem("TMPDIR", dir.File("no such folder"));
    // The last case left a regular file at this path, and TMPDIR now names a folder that doesn't
    // exist, so both places fail.
    theSettings.m_strTempFolder = String(dir.File("temp a file"));
    fs::remove(Target());
    const std::size_t shown = fe.Boxes().size();
    // The document still has bad.zip open from the loop, so the repair is started directly.
    ASSERT_TRUE(doc.StartRepair(String(Target())));
    WaitForAllOperations();
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), shown + 1);
    const std::string text = boxes.back().text;
    EXPECT_EQ(text.rfind("The temporary folder cannot be used: ", 0), 0u) << text;
    EXPECT_NE(text.find("is not a folder"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(RepairSafety, TheCacheIsTheUsersAloneWhileItExists)
{
    // Opened to everyone first, so that the tightening has something to change.
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0777), 0);
    const auto path = WriteArchive("two.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", "bravo")});
    std::atomic<unsigned> cacheMode{0};
    std::atomic<unsigned> tempMode{0};
    // lstat looks at the folder itself and would not follow a link. The modes are ORed together,
    // so one looser moment sticks: 0700 and 0755 give 0755, which fails the test. A cache that was
    // never seen leaves 0 and fails too.
    ui.onRecord = [&](const RecordedCall& m) {
        struct stat st {};
        if (m.call == UiCall::Progress && ::lstat(Cache().c_str(), &st) == 0) {
            cacheMode |= st.st_mode & 0777;
            if (::lstat(scratch.Path().c_str(), &st) == 0)
                tempMode |= st.st_mode & 0777;
        }
    };
    Repair(path);
    ui.onRecord = nullptr;
    EXPECT_EQ(cacheMode.load(), 0700u);
    EXPECT_EQ(tempMode.load(), 0700u) << "a temporary folder others may enter is tightened";
}

TEST_F(RepairSafety, AKilledRepairLeavesTheTargetsOldFileAlone)
{
    std::vector<FixtureEntry> entries;
    // Thirty entries give the repair enough progress steps to reach the latest kill, at step 30.
    for (int i = 0; i < 30; ++i)
        entries.push_back(FileEntry("f" + std::to_string(i) + ".txt", Text(20000)));
    const auto path = WriteArchive("many.zip", entries);
    for (const int killAt : {2, 10, 30}) {
        SCOPED_TRACE("killed after " + std::to_string(killAt) + " progress steps");
        WriteTextFile(Target(), "the user's old file");
        // The repair runs in a child because SIGKILL ends the whole process at once, with no
        // destructor or cleanup run.
        const bool killed = ChildKilled([&] {
            std::atomic<int> steps{0};
            ui.onRecord = [&](const RecordedCall& m) {
                if (m.call == UiCall::Progress && ++steps == killAt)
                    ::raise(SIGKILL);
            };
            Repair(path);
        });
        // Also fails if the child got through its work before the chosen step, when nothing would
        // have been interrupted.
        ASSERT_TRUE(killed);
        EXPECT_EQ(ReadTextFile(Target()), "the user's old file");
    }
    // A full run afterwards must still succeed and replace the old file, whatever the killed runs
    // left.
    Repair(path);
    EXPECT_EQ(PeerNames(Target()).size(), 30u);
    EXPECT_EQ(PeerTestProblems(Target()), "");
}

// Killed while a damaged encrypted entry is decrypted into the cache and added from there:
// no plaintext is left in the temporary folder, and no cache file was ever one others could
// read.
TEST_F(RepairSafety, AKilledRepairLeavesNoDecryptedDataBehind)
{
    std::string secret;
    // The multiplier scatters the line numbers, so the text deflates less than a plain count
    // would. Each line starts with "secret line", the mark that look searches for.
    for (int i = 0; secret.size() < 1500000; ++i)
        secret += "secret line " + std::to_string(i * 7919 % 100003) + " of the plaintext\n";
    WriteTextFile(dir.File("secret.txt"), secret);
    int status = 0;
    RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -e -P pw123 enc.zip secret.txt", &status);
    ASSERT_EQ(status, 0);
    DamageEntryData(dir.File("enc.zip"), {"secret.txt"});
    // The plain input is removed, so it can't be mistaken for something the repair wrote.
    fs::remove(dir.File("secret.txt"));
    // Every regular file in the temporary folder, and whether one holds plaintext.
    const auto look = [&] {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(scratch.Path()))
            if (item.is_regular_file() && !item.is_symlink()) {
                const std::string text = ReadTextFile(item.path().string());
                // Every file is listed, with or without plaintext; the suffix only makes a failure
                // easier to read.
                found.push_back(item.path().string() + (text.find("secret line") != std::string::npos ? " (plaintext)" : ""));
            }
        return found;
    };
    for (const int killAt : {3, 12, 25}) {
        SCOPED_TRACE("killed after " + std::to_string(killAt) + " progress steps");
        const bool killed = ChildKilled([&] {
            std::atomic<int> steps{0};
            fe.ScriptPasswords({"pw123"});
            ui.onRecord = [&](const RecordedCall& m) {
                if (m.call == UiCall::Progress && ++steps == killAt)
                    ::raise(SIGKILL);
            };
            Repair(dir.File("enc.zip"));
        });
        ASSERT_TRUE(killed);
        // A killed process can't tidy up, so an empty list means that the cache data had no name
        // in the folder at the moment of the kill.
        EXPECT_EQ(look(), std::vector<std::string>{});
    }

    // A whole run never shows a named cache file either, and repairs the entry.
    std::vector<std::string> seen;
    // Guards seen, in case progress calls come from more than one thread; the folder is searched
    // before the lock is taken.
    std::mutex seenLock;
    fe.ScriptPasswords({"pw123"});
    ui.onRecord = [&](const RecordedCall& m) {
        if (m.call != UiCall::Progress)
            return;
        const auto now = look();
        const std::lock_guard<std::mutex> lock(seenLock);
        seen.insert(seen.end(), now.begin(), now.end());
    };
    Repair(dir.File("enc.zip"));
    ui.onRecord = nullptr;
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_EQ(PeerNames(Target()), std::vector<std::string>{"secret.txt"});
    EXPECT_TRUE(PeerEncrypted(Target(), 0));
    EXPECT_EQ(look(), std::vector<std::string>{});
}

} // namespace

namespace {

// Without the right password the entries cannot be checked, but they are not lost: they go
// into the repaired archive byte for byte, still encrypted, and the right password opens them.
TEST_F(RepairSafety, PasswordTroubleKeepsTheEntriesAsStoredAndSaysSo)
{
    dir.Write("p1.txt", std::string(5000, 'a'));
    dir.Write("p2.txt", "second file");
    int status = 0;
    RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -e -P secret enc.zip p1.txt p2.txt", &status);
    ASSERT_EQ(status, 0);
    // The passwords offered and the reason that the report must give. An empty list stands for a
    // user who enters none.
    struct Case {
        const char* label;
        std::vector<std::string> passwords;
        const char* reason;
    };
    for (const Case& c : {Case{"wrong", {"wrong"}, "wrong password"}, Case{"missing", {}, "password missing"}}) {
        SCOPED_TRACE(c.label);
        // A new document for each case, so that nothing the previous one remembers, such as a
        // password, can influence this one.
        CZipDoc fresh{fe};
        fresh.AttachUi(&ui);
        fresh.OnNewDocument();
        fe.ScriptPasswords(c.passwords);
        ui.Clear();
        ASSERT_TRUE(fresh.OnOpenDocument(String(dir.File("enc.zip"))));
        ASSERT_TRUE(fresh.StartRepair(String(Target())));
        WaitForAllOperations();
        const auto reports = ui.Reports();
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].report);
        const ReportData& r = *reports[0].report;
        // Entries kept without a check count as completed; they appear in the unchecked list
        // instead of the corrupt or failed one.
        EXPECT_EQ(r.completed, 2);
        EXPECT_TRUE(r.corrupt.empty()) << "a password problem is not damage";
        EXPECT_TRUE(r.failed.empty());
        ASSERT_EQ(r.unchecked.size(), 2u);
        for (const auto& entry : r.unchecked)
            EXPECT_EQ(std::string(entry.reason.View()), c.reason);
        EXPECT_NE(reports[0].text.find("Kept unchecked"), std::string::npos) << reports[0].text;
        EXPECT_EQ(PeerNames(Target()), (std::vector<std::string>{"p1.txt", "p2.txt"}));
        // Reading both entries with the right password shows that their encrypted data came
        // through whole.
        EXPECT_EQ(PeerRead(Target(), 0, "secret"), std::string(5000, 'a'));
        EXPECT_EQ(PeerRead(Target(), 1, "secret"), "second file");
    }
}

} // namespace
