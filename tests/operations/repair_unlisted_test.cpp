// Repair also saves the entries that lie in front of the directory without being listed in
// it (an archive appended to an old copy of itself), and nothing from a program in front.

#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <algorithm>

using namespace keldor::test;

namespace {

class RepairUnlisted : public WorkerFixture {
protected:
    std::vector<std::string> RepairedNames(const std::string& source)
    {
        const std::string target = dir.File("repaired.zip");
        EXPECT_TRUE(doc.OnOpenDocument(String(source)));
        EXPECT_TRUE(doc.StartRepair(String(target)));
        WaitForAllOperations();
        EXPECT_EQ(PeerTestProblems(target), "");
        auto names = PeerNames(target);
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(RepairUnlisted, EntriesInFrontOfTheDirectoryAreSavedWhenTheyCheckOut)
{
    ZipBuilder old;
    old.AddEntry(FileEntry("old/kept.txt", "an entry only the old copy has"));
    old.AddEntry(FileEntry("old/also.txt", std::string(3000, 'a')));
    ZipBuilder current;
    current.AddEntry(FileEntry("new.txt", "the archive's own entry"));
    std::vector<std::uint8_t> glued = old.Finish();
    const auto tail = current.Finish();
    glued.insert(glued.end(), tail.begin(), tail.end());
    const std::string path = dir.Write("glued.zip", glued);

    EXPECT_EQ(RepairedNames(path), (std::vector<std::string>{"new.txt", "old/also.txt", "old/kept.txt"}));
    EXPECT_EQ(doc.m_zip.GetEntryCount(), 1) << "the list the user sees is not changed";
    EXPECT_TRUE(ReportTexts().empty()) << "nothing was corrupt";
}

TEST_F(RepairUnlisted, AProgramInFrontAddsNothing)
{
    ZipBuilder b;
    b.AddEntry(FileEntry("payload.txt", "inside the self-extractor"));
    std::vector<std::uint8_t> bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    // A stray local-header signature in the program must not become an entry.
    bytes[5000] = 'P';
    bytes[5001] = 'K';
    bytes[5002] = 3;
    bytes[5003] = 4;
    const auto archive = b.Finish();
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    const std::string path = dir.Write("setup.exe", bytes);
    EXPECT_EQ(RepairedNames(path), (std::vector<std::string>{"payload.txt"}));
}
