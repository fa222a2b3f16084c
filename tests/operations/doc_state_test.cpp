// What the document says about itself (open or not, its full path, whether a password is
// needed) and the encrypted tree archives that everyday tools write: the folder entry comes
// first, unencrypted, and only the files after it are encrypted.

#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

class DocState : public WorkerFixture {
protected:
    // docs/ with two files and a nested folder, archived by a peer with password "secret".
    std::string WriteEncryptedTree(const std::string& maker)
    {
        // Creates docs on the way to docs/deep, so both files below have a folder to go into.
        fs::create_directories(dir.File("tree/docs/deep"));
        dir.Write("tree/docs/readme.txt", std::string(3000, 'r') + "end");
        // The length is given explicitly: three control bytes and " binary" make 10.
        dir.Write("tree/docs/deep/data.bin", std::string("\x01\x02\x03 binary", 10));
        const std::string out = dir.File(maker + ".zip");
        // Archiving from inside the tree makes the stored names start with docs/. The output path
        // must therefore not be a relative one.
        const std::string cd = "cd " + ShellQuote(dir.File("tree")) + " && ";
        const std::string command = maker == "zip" ? cd + "zip -qr -P secret " + ShellQuote(out) + " docs"
                                                   : cd + "7zz a -bso0 -bsp0 -tzip -psecret " + ShellQuote(out) + " docs";
        int status = 0;
        RunCommand(command + " 2>&1", &status);
        // Not fatal: the path is returned even if the tool failed, and the caller's attempt to
        // open it then stops the test.
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    // Collects the names of the file entries in archive order, ready to pass to StartTest and
    // StartExtract. Entries that can't be read and folders are left out.
    std::vector<String> FileNames()
    {
        std::vector<String> names;
        for (int i = 0; i < doc.m_zip.GetEntryCount(); ++i) {
            CZipFileHeader h;
            const auto index = static_cast<std::uint16_t>(i);
            if (doc.m_zip.GetEntryInfo(h, index) && !doc.m_zip.IsEntryDirectory(index))
                names.emplace_back(h.GetName().c_str());
        }
        return names;
    }
};

// Cuts an archive just before its central directory, so that the entry list must be rebuilt.
std::string WithoutDirectory(const std::string& path, TempDir& dir, const std::string& name)
{
    std::string bytes = ReadTextFile(path);
    // Looks for the first central directory signature. Everything from there on is dropped, the
    // end record included, while the local headers and the data stay for the rebuild.
    const auto at = bytes.find("PK\x01\x02");
    // With no signature the bytes stay whole, and the caller's check for a damaged header then
    // fails.
    bytes.resize(at == std::string::npos ? bytes.size() : at);
    return dir.Write(name, bytes);
}

} // namespace

TEST_F(DocState, OpenStateIsTrue)
{
    EXPECT_FALSE(doc.IsArchiveOpen());
    doc.OnNewDocument();
    doc.OnNewDocument();
    EXPECT_FALSE(doc.IsArchiveOpen()) << "new-document steps open nothing";

    const auto path = WriteArchive("a.zip", {FileEntry("a.txt", "alpha")});
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    EXPECT_TRUE(doc.IsArchiveOpen());
    doc.CloseArchive();
    EXPECT_FALSE(doc.IsArchiveOpen());

    // The document is closed at this point, and a failed open must leave it so.
    const auto junk = dir.Write("junk.zip", std::string(100, 'x'));
    EXPECT_FALSE(doc.OnOpenDocument(String(junk)));
    EXPECT_FALSE(doc.IsArchiveOpen());
}

TEST_F(DocState, CreateArchiveSaysWhenItCouldNotWrite)
{
    EXPECT_TRUE(doc.CreateArchive(String(dir.File("new.zip"))));
    EXPECT_TRUE(fs::exists(dir.File("new.zip")));
    // Missing parent folders are not created on the way; the call just returns false.
    EXPECT_FALSE(doc.CreateArchive(String(dir.File("no/such/folder/new.zip"))));
    // Root may write despite the mode bits, so the check of the read-only folder means something
    // only for other users. Mode 0500 lets the owner list and enter, but not create files.
    if (::geteuid() != 0) {
        fs::create_directory(dir.File("ro"));
        ::chmod(dir.File("ro").c_str(), 0500);
        EXPECT_FALSE(doc.CreateArchive(String(dir.File("ro/new.zip"))));
    }
}

TEST_F(DocState, ArchiveIsNamedByItsFullPath)
{
    WriteArchive("rel.zip", {FileEntry("a.txt", "alpha")});
    // The system can follow "sub/.." only if sub exists.
    fs::create_directory(dir.File("sub"));
    const auto cwd = fs::current_path();
    fs::current_path(dir.Path());
    const bool opened = doc.OnOpenDocument(String("./sub/../rel.zip"));
    // Restored before the assert, so a failed open doesn't leave the process in the temporary
    // folder. The path name is read only after this, so it must have been made absolute while
    // opening.
    fs::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(doc.GetPathName().ToStdString(), fs::path(dir.File("rel.zip")).lexically_normal().string());
    EXPECT_EQ(fe.RecentFiles(), std::vector<std::string>{doc.GetPathName().ToStdString()});
}

TEST_F(DocState, EncryptedTreesTestExtractAndRepairWithThePassword)
{
    // Four rounds: each tool's archive with its directory and without it. Only the second kind may
    // report a damaged header.
    for (const std::string maker : {"zip", "7zz"}) {
        const std::string intact = WriteEncryptedTree(maker);
        for (const bool lost : {false, true}) {
            SCOPED_TRACE(maker + (lost ? ", directory lost" : ", intact"));
            const std::string path = lost ? WithoutDirectory(intact, dir, maker + "-lost.zip") : intact;
            ui.Clear();
            ASSERT_TRUE(doc.OnOpenDocument(String(path)));
            EXPECT_EQ(doc.IsHeaderDamaged(), lost);
            EXPECT_TRUE(doc.IsAnyEntryEncrypted());
            const auto names = FileNames();
            // The tree has two files; the folder entries must not be among the names, even when
            // the list was rebuilt.
            ASSERT_EQ(names.size(), 2u);

            // The front end counts prompts over all rounds, so each round compares with its own
            // starting value.
            const int promptsBefore = fe.PasswordPrompts();
            // One password is scripted per round. The extraction and the repair below go on with
            // the one given for the test.
            fe.ScriptPasswords({"secret"});
            ASSERT_TRUE(doc.StartTest(names));
            WaitForAllOperations();
            EXPECT_EQ(fe.PasswordPrompts(), promptsBefore + 1) << "asked although entry 0 is a plain folder";
            for (const auto& text : ReportTexts())
                EXPECT_NE(text.find("All tested files are OK"), std::string::npos) << text;

            const std::string out = dir.File(maker + (lost ? "-out-lost" : "-out"));
            ASSERT_TRUE(doc.StartExtract(names, String(out), false, false, true, false));
            WaitForAllOperations();
            EXPECT_EQ(ReadTextFile(out + "/docs/readme.txt"), std::string(3000, 'r') + "end");
            EXPECT_EQ(ReadTextFile(out + "/docs/deep/data.bin"), std::string("\x01\x02\x03 binary", 10));

            const std::string repaired = dir.File(maker + (lost ? "-fixed-lost.zip" : "-fixed.zip"));
            ASSERT_TRUE(doc.StartRepair(String(repaired)));
            WaitForAllOperations();
            EXPECT_EQ(PeerTestProblems(repaired, "secret"), "");
            // Closing drops the password, so the next round has to ask again.
            doc.CloseArchive();
        }
    }
}
