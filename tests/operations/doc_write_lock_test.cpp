// The desktop's document on an archive another program is writing: it opens for reading,
// and a change is refused with the reason instead of being lost or tearing the archive.

#include "operations/Workers.h"
#include "support/WorkerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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

// A window only showing an archive holds no lock, so another program's add goes through beside
// it; the window's own change then finds the archive changed, reads it again and writes over
// nothing, and takes the lock only while it writes.
TEST_F(DocWriteLock, AWindowLocksOnlyWhileItWritesAndRereadsWhatAnotherProgramChanged)
{
    const auto path = WriteArchive("shared.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", "bravo")});
    const std::string added = dir.Write("c.txt", std::string("charlie"));
    doc.SetLockOnlyWhileWriting(true);
    doc.SetWaitForWriteLock(false);
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));

    const auto otherProgram = [&path](const std::function<void(CZipArchive&)>& change) {
        CZipArchive other;
        other.SetWriteLockWait(0);
        other.Open(path, CZipArchive::zipOpen);
        const bool locked = !other.IsInUseElsewhere();
        if (locked)
            change(other);
        other.Close();
        return locked;
    };
    ASSERT_TRUE(otherProgram([&added](CZipArchive& zip) { zip.AddFile(added, false); }))
        << "the window holds the lock while it only shows the archive";

    doc.RemoveEntries({String("a.txt")});
    ASSERT_EQ(fe.Boxes().size(), 1u);
    EXPECT_EQ(fe.Boxes()[0].text, CZipDoc::kChangedElsewhereMessage);
    WaitForAllOperations();
    while (doc.IsOpening()) {
        doc.OnIdle();
        WaitForAllOperations();
    }
    ASSERT_TRUE(doc.IsArchiveOpen());
    EXPECT_EQ(doc.m_zip.GetEntryCount(), 3) << "read again with the other program's entry";
    EXPECT_EQ(PeerNames(path), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << "nothing removed yet";

    WaitForAllOperations(); // the listing of the archive read again
    doc.RemoveEntries({String("a.txt")});
    EXPECT_EQ(fe.Boxes().size(), 1u);
    EXPECT_EQ(PeerNames(path), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(PeerTestProblems(path), "");
    EXPECT_TRUE(otherProgram([](CZipArchive&) {})) << "the lock is given back once the change is written";
    doc.CloseArchive();
}

// Another program's remove puts a new file under the name; the window's own descriptor still
// shows the old file, its size and time unchanged.
TEST_F(DocWriteLock, AWindowSeesItsArchiveReplacedByAnotherProgram)
{
    doc.SetLockOnlyWhileWriting(true);
    doc.SetWaitForWriteLock(false);
    {
        const auto path = WriteArchive("replaced.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", "bravo"),
                                                        FileEntry("c.txt", "charlie")});
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        CZipArchive other;
        other.SetWriteLockWait(0);
        other.Open(path, CZipArchive::zipOpen);
        ASSERT_FALSE(other.IsInUseElsewhere());
        other.DeleteEntries({2});
        other.Close();

        doc.RemoveEntries({String("a.txt")});
        ASSERT_EQ(fe.Boxes().size(), 1u);
        EXPECT_EQ(fe.Boxes()[0].text, CZipDoc::kChangedElsewhereMessage);
        EXPECT_EQ(PeerNames(path), (std::vector<std::string>{"a.txt", "b.txt"}));
        WaitForAllOperations();
        while (doc.IsOpening()) {
            doc.OnIdle();
            WaitForAllOperations();
        }
        EXPECT_EQ(doc.m_zip.GetEntryCount(), 2);
        doc.CloseArchive();
    }
}

// A file the window may not write is read, and a change of it fails as such: it is never
// taken for one another program changed (which would read it again at every try).
TEST_F(DocWriteLock, AnArchiveTheWindowMayNotWriteIsNeverCalledChanged)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write a file of mode 0444";
    doc.SetLockOnlyWhileWriting(true);
    doc.SetWaitForWriteLock(false);
    {
        const auto path = WriteArchive("readonly.zip", {FileEntry("a.txt", "alpha")});
        ::chmod(path.c_str(), 0444);
        ASSERT_TRUE(doc.OnOpenDocument(String(path)));
        const std::size_t before = fe.Boxes().size();
        doc.RemoveEntries({String("a.txt")});
        for (std::size_t i = before; i < fe.Boxes().size(); ++i)
            EXPECT_NE(fe.Boxes()[i].text, CZipDoc::kChangedElsewhereMessage);
        EXPECT_FALSE(doc.IsOpening()) << "never read again for nothing";
        doc.CloseArchive();
        ::chmod(path.c_str(), 0644);
    }
}

} // namespace
