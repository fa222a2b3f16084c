// The document over an archive whose line ends a text-mode transfer widened: it reads a
// private copy with them put back, names the user's file everywhere, says what it did in
// every report (also when all went well), and changes nothing, neither the file nor the copy.

#include "operations/OperationReport.h"
#include "support/WorkerFixture.h"

#include <sys/stat.h>

#include <filesystem>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Puts a CR before each LF whatever stands in front of it, so CR LF becomes CR CR LF. Run over the
// finished archive it also hits headers and directory, and each added byte shifts what follows.
// Taking one CR away before each LF undoes it exactly.
std::vector<std::uint8_t> Widened(const std::vector<std::uint8_t>& in)
{
    std::vector<std::uint8_t> out;
    for (const std::uint8_t b : in) {
        if (b == '\n')
            out.push_back('\r');
        out.push_back(b);
    }
    return out;
}

class TextModeDoc : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        ZipBuilder b;
        b.AddEntry(FileEntry("readme.txt", "first line\nsecond line\n"));
        b.AddEntry(FileEntry("dos.txt", "one\r\ntwo\r\n"));
        // The length is given because the NUL would otherwise end the string. The five bytes LF,
        // CR, LF, NUL, LF widen to eight, and the lone LFs and the CR LF must each come back as
        // they were.
        b.AddEntry(FileEntry("bytes.bin", std::string("\n\r\n\0\n", 5)));
        m_widened = Widened(b.Finish());
        m_path = dir.Write("ftp.zip", m_widened);
    }

    bool AnyReportSaysSo() const
    {
        for (const std::string& text : ReportTexts())
            if (text.find(kTextModeRestoredLine) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::uint8_t> m_widened;
    std::string m_path;
};

} // namespace

TEST_F(TextModeDoc, ReadsTheRestoredCopyAndNamesTheUsersFile)
{
    ASSERT_TRUE(doc.OnOpenDocument(String(m_path)));
    ASSERT_TRUE(doc.IsTextModeRestored());
    EXPECT_FALSE(doc.IsHeaderDamaged());
    EXPECT_EQ(doc.GetPathName().ToStdString(), fs::absolute(m_path).string());
    EXPECT_EQ(fe.RecentFiles(), std::vector<std::string>{fs::absolute(m_path).string()});
    // The path still answers although no folder lists the file, so the copy lasts only while
    // something holds it open. Mode 0600 keeps other users out of it.
    struct stat copy {};
    ASSERT_EQ(::stat(doc.ReadPath().c_str(), &copy), 0);
    EXPECT_EQ(copy.st_nlink, 0u) << "the copy has no name";
    EXPECT_EQ(copy.st_mode & 0777, 0600u);

    // Every run says what was done, also one that found nothing wrong.
    const std::vector<String> names = {String("readme.txt"), String("dos.txt"), String("bytes.bin")};
    // Kept as functions so that each operation starts in its turn, after the loop has opened the
    // archive afresh.
    const std::vector<std::function<bool()>> runs = {
        [&] { return doc.StartTest(names); },
        [&] { return doc.StartExtract(names, String(dir.File("out")), false, false, true, false); },
        [&] { return doc.StartRepair(String(dir.File("repaired.zip"))); },
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        // Without this, the report of the first run would satisfy the check for the later ones
        // too.
        ui.Clear();
        ASSERT_TRUE(doc.OnOpenDocument(String(m_path)));
        ASSERT_TRUE(runs[i]());
        WaitForAllOperations();
        EXPECT_TRUE(AnyReportSaysSo());
    }
    EXPECT_EQ(ReadTextFile(dir.File("out/readme.txt")), "first line\nsecond line\n");
    EXPECT_EQ(ReadTextFile(dir.File("out/dos.txt")), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadTextFile(dir.File("out/bytes.bin")), std::string("\n\r\n\0\n", 5));
    EXPECT_EQ(PeerTestProblems(dir.File("repaired.zip")), "");

    // Closing lets the copy go.
    const std::string copyPath = doc.ReadPath();
    // The path was taken beforehand, so that the check after closing asks about the same copy.
    doc.CloseArchive();
    EXPECT_FALSE(doc.IsTextModeRestored());
    EXPECT_FALSE(fs::exists(copyPath));
    EXPECT_TRUE(ReadFileBytes(m_path) == m_widened);
}

TEST_F(TextModeDoc, NothingCanBeChangedInTheCopy)
{
    ASSERT_TRUE(doc.OnOpenDocument(String(m_path)));
    ASSERT_TRUE(doc.IsTextModeRestored());
    EXPECT_FALSE(doc.CanAddFiles());
    const std::string added = dir.Write("new.txt", std::string("new"));
    // This call, AddFile and RemoveEntries are each turned down with one box, which makes the 3
    // counted below; CanAddFiles only answers and shows none. The entry count must stay at the 3
    // from SetUp.
    EXPECT_FALSE(doc.StartAdd({ZAT_DATA{String(added), String(dir.Path().string())}}));
    doc.AddFile(String(added));
    doc.RemoveEntries({String("readme.txt")});
    WaitForAllOperations();
    EXPECT_EQ(doc.m_zip.GetEntryCount(), 3);
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& box : boxes)
        EXPECT_EQ(box.text, CZipDoc::kTextModeReadOnlyMessage);
    doc.CloseArchive();
    EXPECT_TRUE(ReadFileBytes(m_path) == m_widened);
}
