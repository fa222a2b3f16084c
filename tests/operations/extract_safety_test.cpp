// The extract worker under faults and hostile input: a disk that refuses writes, names that
// leave no file, links planted in the destination, Unix permissions, password trouble. In
// every case a file counts as extracted only when it was written.

#include "operations/Workers.h"
#include "operations/ZipExtractThread.h"
#include "support/FaultInjection.h"
#include "support/WorkerFixture.h"

#include "engine/zip/LittleEndian.h"

#include <filesystem>
#include <random>
#include <sys/stat.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// The fixed seed makes the bytes identical in every run. Random bytes give a compressor nothing to
// shrink, so an entry made from them takes about its full size in the archive too.
std::string Incompressible(std::size_t size)
{
    std::mt19937 gen(7);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

class ExtractSafety : public WorkerFixture {
protected:
    // Only a path: nothing is created here. Tests that need something in place before the run
    // create the folder themselves, and the others leave that to the worker.
    std::string Dest() const { return dir.File("out"); }

    // Extracts names into Dest() and returns the report the worker posted (empty when none).
    ReportData Extract(const std::string& archive, const std::vector<std::string>& names, bool overwriteAll = true)
    {
        // Drops what earlier runs recorded, so the last report read below can only come from this
        // one.
        ui.Clear();
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which does not
        // compile in a function that returns ReportData.
        EXPECT_TRUE(doc.OnOpenDocument(String(archive)));
        std::vector<String> list;
        for (const auto& n : names)
            list.emplace_back(n);
        // The four flags are, in order: skip damaged entries, open the file afterwards, overwrite
        // without asking, and take the destination as a file name and not a folder.
        EXPECT_TRUE(doc.StartExtract(list, String(Dest()), false, false, overwriteAll, false));
        WaitForAllOperations();
        const auto reports = ui.Reports();
        // No report and a report without data both come back as an empty ReportData. A test that
        // must tell them apart has to read ui.Reports() itself, as the password test does.
        if (reports.empty() || !reports.back().report)
            return {};
        return *reports.back().report;
    }
};

std::vector<std::string> Names(const std::vector<String>& names)
{
    std::vector<std::string> out;
    for (const auto& n : names)
        out.emplace_back(n.View());
    return out;
}

TEST_F(ExtractSafety, AFileTheDiskRefusesIsFailedWithItsReasonAndNotLeftBehind)
{
    // The entry that fails stands between two that fit, so a worker that gave up at the first
    // failure would miss after.txt. The archive is written before the limit applies, since 300000
    // random bytes make it larger than the limit of 100000.
    const auto path = WriteArchive("big.zip", {FileEntry("small.txt", "small"),
                                               FileEntry("big.bin", Incompressible(300000)),
                                               FileEntry("after.txt", "after")});
    // A file-size limit stands for a full disk; the child reports what the worker said.
    const std::string seen = InChildWithFileSizeLimit(100000, [&] {
        const ReportData r = Extract(path, {"small.txt", "big.bin", "after.txt"});
        // The run happens in a child process and only the returned string reaches the parent, so
        // the findings are flattened into one line of the form "2|big.bin=reason;|report text".
        std::string out = std::to_string(r.completed) + "|";
        for (std::size_t i = 0; i < r.failed.size(); ++i)
            out += std::string(r.failed[i].View()) + "=" +
                   (i < r.failedReasons.size() ? std::string(r.failedReasons[i].View()) : "") + ";";
        return out + "|" + ReportTexts().back();
    });
    // rfind with position 0 can match only at the start, so this is a prefix test: two files
    // completed, and big.bin is the first failure listed.
    EXPECT_EQ(seen.rfind("2|big.bin=", 0), 0u) << seen;
    // This is the system's text for EFBIG, the error a write gets beyond the file-size limit, so
    // the reason must come from the write that failed.
    EXPECT_NE(seen.find("File too large"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Failed to extract 1 file(s), namely:\r\nbig.bin\r\n\r\n2 file(s) extracted."),
              std::string::npos)
        << seen;
    // The child wrote to the same file system, so the parent can check the files directly.
    EXPECT_EQ(ReadTextFile(Dest() + "/small.txt"), "small");
    EXPECT_EQ(ReadTextFile(Dest() + "/after.txt"), "after");
    EXPECT_FALSE(fs::exists(Dest() + "/big.bin")) << "a cut-short file is not left as if it were the entry";
}

TEST_F(ExtractSafety, NamesThatLeaveNoFileAreFailedNotExtracted)
{
    struct Case {
        const char* name;
    };
    // Each name consists of dots and slashes alone, so once the dot parts are resolved no file
    // name remains to write to. The entry must then be listed as failed, with completed staying at
    // 0.
    for (const Case c : {Case{".."}, Case{"."}, Case{"../.."}, Case{"./../."}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dest());
        // The folder is made here because fs::is_empty at the end of the loop throws when the path
        // does not exist.
        fs::create_directories(Dest());
        const auto path = WriteArchive("dots.zip", {FileEntry(c.name, "payload")});
        const ReportData r = Extract(path, {c.name});
        EXPECT_EQ(r.completed, 0);
        EXPECT_EQ(Names(r.failed), std::vector<std::string>{c.name});
        ASSERT_EQ(r.failedReasons.size(), 1u);
        EXPECT_NE(std::string(r.failedReasons[0].View()).find("no file"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(Dest()));
    }
}

TEST_F(ExtractSafety, KeptFilesCountAsSkipped)
{
    const auto path = WriteArchive("two.zip", {FileEntry("a.txt", "new a"), FileEntry("b.txt", "new b")});
    fs::create_directories(Dest());
    WriteTextFile(Dest() + "/a.txt", "old");
    // One answer is enough: only a.txt exists, so b.txt is written without a question. The two
    // queued files then split into one extracted and one skipped, and the skip alone is enough to
    // bring up a report.
    ui.ScriptOverwriteAnswers({OVERWRITE_NO});
    const ReportData r = Extract(path, {"a.txt", "b.txt"}, false);
    EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "old");
    EXPECT_EQ(ReadTextFile(Dest() + "/b.txt"), "new b");
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(ReportTexts(), std::vector<std::string>{"Zip File: " + path +
                                                      "\r\n2 file(s) were queued for extraction.\r\n"
                                                      "\r\n1 file(s) extracted.\r\n1 file(s) skipped.\r\n"});
}

TEST_F(ExtractSafety, ALinkInsideTheDestinationIsNeverFollowed)
{
    const std::string elsewhere = dir.File("elsewhere");
    fs::create_directories(elsewhere);
    WriteTextFile(elsewhere + "/file.txt", "precious");
    fs::create_directories(Dest());
    // out/sub now leads to elsewhere. The entries try it in three ways: over an existing file,
    // into a folder that would have to be made, and as a folder entry. fine/ok.txt shows that the
    // rest of the archive is still extracted.
    fs::create_directory_symlink(elsewhere, Dest() + "/sub");
    const auto path = WriteArchive("links.zip", {FileEntry("sub/file.txt", "payload"),
                                                 FileEntry("sub/deeper/x.txt", "payload"),
                                                 FolderEntry("sub/made/"),
                                                 FileEntry("fine/ok.txt", "ok")});
    const ReportData r = Extract(path, {"sub/file.txt", "sub/deeper/x.txt", "sub/made/", "fine/ok.txt"});

    EXPECT_EQ(ReadTextFile(elsewhere + "/file.txt"), "precious") << "neither replaced nor deleted";
    EXPECT_FALSE(fs::exists(elsewhere + "/deeper"));
    EXPECT_FALSE(fs::exists(elsewhere + "/made"));
    EXPECT_EQ(ReadTextFile(Dest() + "/fine/ok.txt"), "ok");
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(Names(r.failed), (std::vector<std::string>{"sub/file.txt", "sub/deeper/x.txt", "sub/made/"}));
    // Each refusal has to name the part of the path that is the link, here "sub", and not just the
    // entry.
    for (const auto& reason : r.failedReasons)
        EXPECT_NE(std::string(reason.View()).find("link \"sub\""), std::string::npos) << reason.View();
}

TEST_F(ExtractSafety, ALinkAsTheFileItselfIsReplacedNotWrittenThrough)
{
    const std::string outside = dir.File("outside.txt");
    WriteTextFile(outside, "precious");
    fs::create_directories(Dest());
    fs::create_symlink(outside, Dest() + "/a.txt");
    const auto path = WriteArchive("one.zip", {FileEntry("a.txt", "payload")});
    // Extract overwrites without asking by default, so the link at a.txt is replaced with no
    // question scripted.
    Extract(path, {"a.txt"});
    EXPECT_EQ(ReadTextFile(outside), "precious");
    // is_symlink looks at the path itself, while reading the file would follow a link. Both checks
    // are needed to show that a.txt now holds the payload on its own.
    EXPECT_FALSE(fs::is_symlink(Dest() + "/a.txt"));
    EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "payload");
}

TEST_F(ExtractSafety, UnixPermissionsAreKeptWithoutSpecialBits)
{
    struct Case {
        const char* file;
        mode_t stored;
        mode_t expected; // under umask 022
    };
    // Expected is the stored mode cut to its nine permission bits, less what the umask removes.
    // For example 01666 becomes 0666 and then 0644, and 04755 becomes 0755.
    const std::vector<Case> cases = {
        {"run.sh", 0755, 0755},
        {"plain.txt", 0644, 0644},
        {"open.txt", 0777, 0755},
        {"setuid.sh", 04755, 0755},
        {"sticky.txt", 01666, 0644},
        {"private.txt", 0600, 0600},
    };
    const std::string src = dir.File("src");
    fs::create_directories(src);
    std::string files;
    for (const auto& c : cases) {
        WriteTextFile(src + "/" + c.file, "#!/bin/sh\n");
        // The mode is set with chmod because, unlike file creation, it is not reduced by the
        // umask; 0777 would otherwise not reach the archive.
        ASSERT_EQ(::chmod((src + "/" + c.file).c_str(), c.stored), 0);
        files += std::string(" ") + c.file;
    }
    int status = 0;
    // zip runs inside src, so the entries carry bare file names and the archive lands next to src,
    // where dir.File finds it.
    RunCommand("cd " + ShellQuote(src) + " && zip -q ../perm.zip" + files, &status);
    ASSERT_EQ(status, 0);
    // The umask belongs to the whole process, so the worker's thread sees it too. It is put back
    // only after Extract has waited for the worker to finish.
    const mode_t old = ::umask(022);
    std::vector<std::string> names;
    for (const auto& c : cases)
        names.emplace_back(c.file);
    const ReportData r = Extract(dir.File("perm.zip"), names);
    ::umask(old);
    EXPECT_TRUE(r.failed.empty());
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::lstat((Dest() + "/" + c.file).c_str(), &st), 0) << c.file;
        // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison; with 0777 a
        // special bit left on the file would go unnoticed.
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.file;
    }
}

TEST_F(ExtractSafety, PasswordTroubleIsSaidAndLeavesNoFile)
{
    dir.Write("p1.txt", std::string(5000, 'a'));
    dir.Write("p2.txt", "second file");
    int status = 0;
    RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -e -P secret enc.zip p1.txt p2.txt", &status);
    ASSERT_EQ(status, 0);
    struct Case {
        const char* label;
        std::vector<std::string> passwords;
        const char* reason;
    };
    // An empty password list stands for a user who gives none. The two cases must yield different
    // reasons, so a report tells a wrong password from an absent one.
    for (const Case& c : {Case{"wrong", {"wrong"}, "wrong password"}, Case{"missing", {}, "password missing"}}) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Dest());
        // A new document for each case, so that nothing the first one holds, such as a password,
        // can carry over into the second.
        CZipDoc fresh{fe};
        fresh.AttachUi(&ui);
        fresh.OnNewDocument();
        fe.ScriptPasswords(c.passwords);
        ui.Clear();
        ASSERT_TRUE(fresh.OnOpenDocument(String(dir.File("enc.zip"))));
        ASSERT_TRUE(fresh.StartExtract({String("p1.txt"), String("p2.txt")}, String(Dest()), false, false, true,
                                       false));
        WaitForAllOperations();
        const auto reports = ui.Reports();
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].report);
        const ReportData& r = *reports[0].report;
        EXPECT_EQ(r.completed, 0);
        EXPECT_TRUE(r.corrupt.empty()) << "a password problem is not damage";
        EXPECT_EQ(Names(r.failed), (std::vector<std::string>{"p1.txt", "p2.txt"}));
        // Only one wrong password is scripted for two entries, yet both have to fail with the same
        // reason.
        for (const auto& reason : r.failedReasons)
            EXPECT_EQ(std::string(reason.View()), c.reason);
        EXPECT_FALSE(fs::exists(Dest() + "/p1.txt"));
        EXPECT_FALSE(fs::exists(Dest() + "/p2.txt"));
    }
}

} // namespace

namespace {

TEST_F(ExtractSafety, APreviewWritesOnlyIntoAPrivateTemporaryFolder)
{
    const auto path = WriteArchive("p.zip", {FileEntry("docs/readme.txt", "text")});
    const std::string elsewhere = dir.File("elsewhere");
    fs::create_directories(elsewhere);
    const std::string planted = dir.File("planted temp");
    // The temporary folder itself is the link here, not something below it. The preview has to
    // refuse it before writing, so elsewhere stays empty and there is nothing to open.
    fs::create_directory_symlink(elsewhere, planted);
    theSettings.m_strTempFolder = String(planted);
    ui.Clear();
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.StartExtract({String("docs/readme.txt")}, theSettings.m_strTempFolder, false, true, true, false));
    WaitForAllOperations();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const auto reports = ui.Reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].report);
    ASSERT_EQ(reports[0].report->failedReasons.size(), 1u);
    EXPECT_NE(std::string(reports[0].report->failedReasons[0].View()).find("is a symbolic link"), std::string::npos);
    EXPECT_TRUE(fe.Opened().empty()) << "nothing that was not written is opened";
}

} // namespace

namespace {

FixtureEntry LinkEntry(const std::string& name, const std::string& target)
{
    // A ZIP archive stores a symbolic link as an entry whose data is the target path, so the
    // target is passed as the content.
    FixtureEntry e = FileEntry(name, target);
    // The Unix mode sits in the upper 16 bits of the attributes, and S_IFLNK there marks the entry
    // as a link. Without it the entry would be a plain file containing the target text.
    e.attributes = (std::uint32_t{S_IFLNK | 0777} << 16) | 0x20;
    e.madeBy = (3 << 8) | 20;
    return e;
}

// 2025-01-15 12:01:01 UTC as an extended timestamp.
std::string Timestamp()
{
    keldor::LeWriter w;
    w.U16(0x5455);
    // The size of the data that follows: one byte of flags and four bytes of time.
    w.U16(5);
    w.U8(1);
    // The seconds are odd on purpose of the check: DOS times count in steps of two seconds, so an
    // exact match can only come from this field.
    w.U32(1736942461);
    return Str(w.Data());
}

TEST_F(ExtractSafety, EmptyFoldersAreMadeAndDatedAfterTheirContents)
{
    FixtureEntry empty = FolderEntry("empty/");
    empty.extra = Timestamp();
    FixtureEntry full = FolderEntry("full/");
    full.extra = Timestamp();
    // full/ comes before its file, and creating a file updates the modification time of its
    // folder. A date set as soon as the folder was made would be lost when inner.txt is written.
    const auto path = WriteArchive("folders.zip", {empty, full, FileEntry("full/inner.txt", "inner")});
    const ReportData r = Extract(path, {"empty/", "full/", "full/inner.txt"});
    EXPECT_TRUE(r.failed.empty());
    for (const char* folder : {"/empty", "/full"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::stat((Dest() + folder).c_str(), &st), 0) << "not made";
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mtim.tv_sec, 1736942461) << "dated before its contents were written, or not at all";
    }
    EXPECT_EQ(ReadTextFile(Dest() + "/full/inner.txt"), "inner");
}

TEST_F(ExtractSafety, LinksAreRestoredInsideAndRefusedWithTheReasonOtherwise)
{
    // A link's target counts from the folder the link is in: data/alias reaches data/file.txt,
    // while up would leave the destination. dir is acceptable as a link, but the entry after it
    // tries to write through it into data.
    const auto path = WriteArchive("links.zip", {FileEntry("data/file.txt", "data"),
                                                 LinkEntry("data/alias", "file.txt"),
                                                 LinkEntry("up", "../outside"),
                                                 LinkEntry("abs", "/etc/passwd"),
                                                 LinkEntry("dir", "data"),
                                                 FileEntry("dir/planted.txt", "through the link")});
    const ReportData r = Extract(path, {"data/file.txt", "data/alias", "up", "abs", "dir", "dir/planted.txt"});
    EXPECT_TRUE(fs::is_symlink(Dest() + "/data/alias"));
    EXPECT_EQ(ReadTextFile(Dest() + "/data/alias"), "data");
    EXPECT_TRUE(fs::is_symlink(Dest() + "/dir"));
    // fs::exists follows links, so a link to a target that does not exist would look absent.
    // symlink_status examines the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dest() + "/up")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dest() + "/abs")));
    EXPECT_FALSE(fs::exists(Dest() + "/data/planted.txt")) << "written through a link the archive made";
    // data/file.txt and the two restored links, data/alias and dir: a restored link counts as
    // extracted.
    EXPECT_EQ(r.completed, 3);
    ASSERT_EQ(Names(r.failed), (std::vector<std::string>{"up", "abs", "dir/planted.txt"}));
    EXPECT_EQ(std::string(r.failedReasons[0].View()),
              "the link is not restored: its target \"../outside\" leads outside the destination folder");
    EXPECT_EQ(std::string(r.failedReasons[1].View()),
              "the link is not restored: its target \"/etc/passwd\" is an absolute path");
    EXPECT_NE(std::string(r.failedReasons[2].View()).find("link \"dir\""), std::string::npos)
        << r.failedReasons[2].View();
}

} // namespace
