// Every entry a repair names as failed says why: a report line "name" alone leaves the user
// with nothing to act on. Each kind of damage below makes at least one entry fail.

#include "operations/KeldorThread.h"
#include "operations/RepairedEntry.h"
#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace keldor::test;

namespace {

// The archive with the local header of entry `name` (signature, fields and name) zeroed, as a
// wiped disk block leaves it; its directory record still points there.
void ZeroLocalHeader(const std::string& archive, const std::string& name)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(archive);
    const std::string text = Str(bytes);
    const std::string signature("PK\x03\x04", 4);
    for (std::size_t at = text.find(signature); at != std::string::npos; at = text.find(signature, at + 1)) {
        // A local header has 30 fixed bytes and then the name. The length is tested first because
        // compare throws when its start lies past the end of the text.
        if (at + 30 + name.size() > text.size() || text.compare(at + 30, name.size(), name) != 0)
            continue;
        // Zeroing in place keeps the file's length, so every offset in the directory still holds.
        // For b.txt this wipes 30 + 5 = 35 bytes and leaves the entry's data untouched.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 30 + name.size()), std::uint8_t{0});
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller opens the archive.
        std::ofstream(archive, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    // FAIL leaves only this helper: the test is marked failed, but the caller carries on with an
    // undamaged archive.
    FAIL() << "no local header for " << name;
}

// Numbered lines cut to exactly n bytes, the last one possibly in the middle. The text is the same
// on every call, and compresses well without being one repeated line.
std::string Text(std::size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(i) + " of a log that deflates well\n";
    s.resize(n);
    return s;
}

// Adds to the worker fixture one fixed target path, shared by all cases, and archives made by an
// outside tool, so that the repair also meets entries this program did not write.
class RepairFailureReasons : public WorkerFixture {
protected:
    std::string Target() const { return dir.File("repaired.zip"); }

    // a.txt, big.txt and c.txt written by Info-ZIP zip (deflated; encrypted with a password).
    std::string ZipMade(const std::string& archive, const std::string& password = {})
    {
        dir.Write("a.txt", "alpha");
        dir.Write("big.txt", Text(200000));
        dir.Write("c.txt", "charlie");
        int status = 0;
        // Running inside the folder stores bare names, which ZeroLocalHeader looks for. The old
        // archive is removed first because zip would otherwise update it instead of starting anew.
        RunCommand("cd " + ShellQuote(dir.Path().string()) + " && rm -f " + ShellQuote(archive) + " && zip -q " +
                       (password.empty() ? std::string() : "-e -P " + ShellQuote(password) + " ") +
                       ShellQuote(archive) + " a.txt big.txt c.txt",
                   &status);
        EXPECT_EQ(status, 0);
        return dir.File(archive);
    }
};

TEST_F(RepairFailureReasons, EveryFailedEntryInTheReportSaysWhy)
{
    // The archive is made by a function, not up front, so each one is built and damaged only when
    // its case runs. The last two members have defaults, which lets the plain cases leave them
    // out.
    struct Case {
        const char* label;
        std::function<std::string()> make; // the damaged archive
        std::vector<std::string> failed;   // the entries that cannot be repaired
        std::vector<std::string> passwords = {};
        bool deep = false;
    };
    // Each archive has one damaged entry among sound ones, and only that one may be listed as
    // failed; a neighbour that appears in the list fails the case too.
    const std::vector<Case> cases = {
        {"a stored entry whose local header is wiped",
         [&] {
             const auto path = WriteArchive("stored.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", Text(5000)),
                                                           FileEntry("c.txt", "charlie")});
             ZeroLocalHeader(path, "b.txt");
             return path;
         },
         {"b.txt"}},
        {"a deflated entry whose local header is wiped",
         [&] {
             const auto path = ZipMade("deflated.zip");
             ZeroLocalHeader(path, "big.txt");
             return path;
         },
         {"big.txt"}},
        {"the same with deep recovery",
         [&] {
             const auto path = ZipMade("deep.zip");
             ZeroLocalHeader(path, "big.txt");
             return path;
         },
         {"big.txt"},
         {},
         true},
        {"an encrypted entry whose local header is wiped, opened with its password",
         [&] {
             const auto path = ZipMade("encrypted.zip", "secret");
             ZeroLocalHeader(path, "big.txt");
             return path;
         },
         {"big.txt"},
         {"secret"}},
        {"the same opened with a wrong password",
         [&] {
             const auto path = ZipMade("wrong.zip", "secret");
             ZeroLocalHeader(path, "big.txt");
             return path;
         },
         {"big.txt"},
         {"wrong"}},
        {"an entry of a method that cannot be decoded, its local header wiped",
         [&] {
             FixtureEntry odd = FileEntry("odd.bin", Text(3000));
             odd.method = 99;
             const auto path = WriteArchive("method.zip", {FileEntry("a.txt", "alpha"), odd});
             ZeroLocalHeader(path, "odd.bin");
             return path;
         },
         {"odd.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set on every pass, since the settings outlive the document: the deep case would
        // otherwise carry over into the ones after it.
        theSettings.m_bDeepRecovery = c.deep;
        const std::string archive = c.make();
        // A new document for each case keeps one archive's state, passwords included, out of the
        // next. The front end and the port are shared, so the passwords are scripted again and the
        // port is cleared before opening.
        CZipDoc fresh{fe};
        fresh.AttachUi(&ui);
        fresh.OnNewDocument();
        fe.ScriptPasswords(c.passwords);
        ui.Clear();
        ASSERT_TRUE(fresh.OnOpenDocument(String(archive)));
        ASSERT_TRUE(fresh.StartRepair(String(Target())));
        // The repair runs on after StartRepair returns; the report and the target may be read only
        // once it has ended.
        WaitForAllOperations();
        const auto reports = ui.Reports();
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].report);
        const ReportData& r = *reports[0].report;
        std::vector<std::string> failed;
        for (const String& name : r.failed)
            failed.push_back(name.ToStdString());
        EXPECT_EQ(failed, c.failed);
        // Reasons are matched to names by index, so the loop below may run only when both lists
        // have the same length.
        ASSERT_EQ(r.failedReasons.size(), r.failed.size());
        for (std::size_t i = 0; i < r.failed.size(); ++i)
            EXPECT_FALSE(r.failedReasons[i].IsEmpty()) << r.failed[i].View() << " failed without a reason";
        // The check uses the password the archive was made with, even where the document was
        // opened with the wrong one: entries that were recovered must still open with "secret".
        // The target must be sound although an entry is missing from it.
        EXPECT_EQ(PeerTestProblems(Target(), c.passwords.empty() ? std::string() : "secret"), "");
    }
}

// The add from the cache says why it did not take the file, and leaves the target as it was.
TEST(RepairAddFromCache, ACacheFileThatCannotBeReadBackSaysWhy)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("a folder"));
    // The link's target does not exist. The expected reason still differs from that of a missing
    // file, which shows that the link itself is refused instead of being resolved.
    std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("a link"));
    struct Case {
        const char* label;
        std::string path;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"missing", dir.File("missing"), "No such file or directory"},
        {"a folder", dir.File("a folder"), "not a file"},
        {"a link, never followed", dir.File("a link"), "cannot be read back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case creates its archive anew, so the entry count below starts from zero and can
        // only come from this one add.
        CZipArchive target;
        target.Open(dir.File("target.zip"), CZipArchive::zipCreate);
        CZipFileHeader header;
        const std::string why = AddWithSourceFacts(target, header, "entry.txt", c.path, std::string(), nullptr);
        // Only a part of the message is compared, which leaves its remaining wording free; an
        // empty reason, the sign of an add that was accepted, would fail here.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(target.GetEntryCount(), 0);
        target.Close(false);
    }
}

} // namespace
