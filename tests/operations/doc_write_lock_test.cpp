// The desktop's document on an archive another program is writing: it opens for reading,
// and a change is refused with the reason instead of being lost or tearing the archive.

#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace keldor::test;

namespace {

class DocWriteLock : public WorkerFixture {};

TEST_F(DocWriteLock, ChangesToAnArchiveAnotherProgramHoldsAreRefusedWithTheReason)
{
    const auto path = WriteArchive("held.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", "bravo")});
    const auto before = ReadFileBytes(path);
    const std::string added = dir.Write("c.txt", std::string("charlie"));
    CZipArchive holder;
    holder.Open(path, CZipArchive::zipOpen);

    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    EXPECT_EQ(doc.m_zip.GetEntryCount(), 2) << "it can still be read";
    doc.RemoveEntries({String("a.txt")});
    EXPECT_FALSE(doc.StartAdd({{String(std::string_view(added)), String(std::string_view(dir.Path().string()))}}));
    WaitForAllOperations();
    const auto boxes = fe.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, "the archive is in use by another process");
        EXPECT_EQ(box.caption, "Error");
    }
    doc.CloseArchive();
    holder.Close();
    EXPECT_EQ(ReadFileBytes(path), before);
}

// The desktop program opens on its user-interface thread and waits for no other program: a
// lock given up a moment later is still missed there, while a terminal's open waits for it.
TEST_F(DocWriteLock, AWindowDoesNotWaitForAnotherProgramsLockAndATerminalDoes)
{
    const auto path = WriteArchive("busy.zip", {FileEntry("a.txt", "alpha")});
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waits" : "does not wait");
        auto holder = std::make_unique<CZipArchive>();
        holder->Open(path, CZipArchive::zipOpen);
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder->Close();
        });
        doc.SetWaitForWriteLock(wait);
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        release.join();
        EXPECT_EQ(doc.m_zip.IsInUseElsewhere(), !wait);
        doc.CloseArchive();
    }
}

} // namespace
