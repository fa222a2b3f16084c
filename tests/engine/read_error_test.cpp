// The engine tells a read error from damage. Reads are made to fail by a preloaded library
// (tests/support/readfault), so each case runs this program again in a child with it loaded
// and the fault set; the child runs the case's body below.

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipBigFile.h"
#include "platform/FileError.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace keldor::test;

#ifndef KELDOR_READ_FAULT_SHIM
#error "KELDOR_READ_FAULT_SHIM names the library that makes reads fail"
#endif

namespace {

const char* Case()
{
    return std::getenv("KELDOR_READ_ERROR_CASE");
}

const char* Archive()
{
    return std::getenv("KELDOR_FAULT_FILE");
}

class ReadErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZipBuilder b;
        m_entryAt[0] = b.AddEntry({.name = "one.txt", .data = std::string(3000, 'a')});
        m_entryAt[1] = b.AddEntry({.name = "two.txt", .data = std::string(3000, 'b')});
        m_entryAt[2] = b.AddEntry({.name = "three.txt", .data = std::string(3000, 'c')});
        m_dirAt = b.WriteDirectory();
        b.WriteEnd();
        m_archive = m_dir.Write("three.zip", b.Bytes());
    }

    // Runs the case named `name` in a child whose reads of [offset, offset + length) of the
    // archive fail with EIO; its failures are this test's.
    void InChild(const std::string& name, std::size_t offset, std::size_t length) const
    {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        std::string env = "LD_PRELOAD=" + ShellQuote(KELDOR_READ_FAULT_SHIM) + " KELDOR_FAULT_FILE=" +
                          ShellQuote(m_archive) + " KELDOR_FAULT_RANGE=" + std::to_string(offset) + ":" +
                          std::to_string(length) + " KELDOR_READ_ERROR_CASE=" + name;
#ifdef KELDOR_SANITIZED
        env += " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1";
#endif
        int status = 0;
        const std::string out = RunCommand("env " + env + " " + ShellQuote(self) +
                                               " --gtest_filter=ReadErrorsInChild.Body 2>&1",
                                           &status);
        if (out.find("cannot be preloaded") != std::string::npos)
            GTEST_SKIP() << "the read-fault library cannot be preloaded here";
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }

    TempDir m_dir;
    std::string m_archive;
    std::size_t m_entryAt[3] = {};
    std::size_t m_dirAt = 0;
};

TEST_F(ReadErrors, DirectoryThatCannotBeReadFailsTheOpenWithTheSystemsReason)
{
    InChild("open-fails", m_dirAt + 60, 4);
}

TEST_F(ReadErrors, EndRecordThatCannotBeReadFailsTheOpen)
{
    // The record's directory size and offset, 22 bytes before the end (no comment).
    InChild("open-fails", std::filesystem::file_size(m_archive) - 22 + 12, 8);
}

TEST_F(ReadErrors, EntryDataThatCannotBeReadIsAReadErrorNotDamage)
{
    InChild("entry-two", m_entryAt[1] + 30 + 7 + 1500, 1);
}

TEST_F(ReadErrors, LocalHeaderThatCannotBeReadIsAReadErrorNotDamage)
{
    InChild("entry-two", m_entryAt[1] + 4, 2);
}

TEST_F(ReadErrors, BadBytesAheadOfAReadDoNotFailIt)
{
    InChild("read-ahead", 2000, 1);
}

TEST_F(ReadErrors, UnlistedEntryThatCannotBeReadIsNamedNotSkipped)
{
    // An older entry in front of what the directory lists, its data unreadable; far enough
    // in front that the search for the end record does not read it.
    ZipBuilder old;
    old.AddEntry({.name = "old.txt", .data = std::string(100000, 'o')});
    ZipBuilder b;
    b.Raw(old.Bytes());
    b.SetBase(b.Bytes().size());
    b.AddEntry({.name = "new.txt", .data = "listed"});
    b.Finish();
    m_archive = m_dir.Write("unlisted.zip", b.Bytes());
    InChild("unlisted", 30 + 7 + 1000, 1);
}

// The body of a case, in the child InChild starts.
TEST(ReadErrorsInChild, Body)
{
    if (Case() == nullptr || Archive() == nullptr)
        GTEST_SKIP() << "runs inside the ReadErrors tests, with reads made to fail";
    const std::string which = Case();
    if (which == "read-ahead") {
        CZipBigFile file;
        ASSERT_TRUE(file.Open(Archive(), CZipBigFile::modeRead));
        char head[30] = {};
        // The read-ahead block would reach the bad byte; the bytes asked for do not.
        EXPECT_EQ(file.Read(head, sizeof head), sizeof head);
        file.Seek(1990, CZipBigFile::begin);
        try {
            file.Read(head, sizeof head);
            ADD_FAILURE() << "a read over the bad byte succeeded";
        } catch (const keldor::FileError& e) {
            EXPECT_EQ(e.Errno(), EIO);
        }
        return;
    }
    CZipArchive zip;
    if (which == "open-fails") {
        try {
            zip.Open(Archive(), CZipArchive::zipOpenReadOnly);
            ADD_FAILURE() << "opened with " << zip.GetEntryCount() << " entries listed";
        } catch (const keldor::FileError& e) {
            EXPECT_EQ(e.Errno(), EIO) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a read error: " << e.what();
        }
        return;
    }
    if (which == "unlisted") {
        zip.Open(Archive(), CZipArchive::zipOpenReadOnly);
        ASSERT_EQ(zip.GetEntryCount(), 1);
        try {
            const auto found = zip.FindUnlistedEntries();
            ADD_FAILURE() << "the search ended quietly with " << found.size() << " entries";
        } catch (const keldor::FileError& e) {
            EXPECT_EQ(e.Errno(), EIO) << e.what();
        }
        EXPECT_THROW(zip.IncludeUnlistedEntries(), keldor::FileError);
        EXPECT_EQ(zip.GetEntryCount(), 1);
        return;
    }
    ASSERT_EQ(which, "entry-two");
    zip.Open(Archive(), CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 3);
    EXPECT_FALSE(zip.IsHeaderDamaged());
    EXPECT_TRUE(zip.TestEntry(0));
    bool tested = true;
    try {
        tested = zip.TestEntry(1);
    } catch (const keldor::FileError&) {
        tested = false;
        zip.Close(true);
        zip.Open(Archive(), CZipArchive::zipOpenReadOnly);
        // The failure is kept per archive object; test again to see it after the reopen.
        try {
            zip.TestEntry(1);
        } catch (const keldor::FileError&) {
        }
    }
    EXPECT_FALSE(tested);
    EXPECT_EQ(zip.GetLastFailure(), EntryFailure::ReadError);
    EXPECT_EQ(zip.GetLastReadError(), "Input/output error");
    EXPECT_TRUE(zip.TestEntry(2));
}

} // namespace
