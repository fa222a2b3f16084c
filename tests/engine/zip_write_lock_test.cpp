// The write lock on an archive: one writer at a time, readers never held up, and a writer
// that waited while the archive was replaced under its name works on the new file.

#include "engine/zip/ZipArchive.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

std::string Archive(const TempDir& dir)
{
    ZipBuilder zb;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        FixtureEntry e;
        e.name = name;
        e.data = std::string("data of ") + name;
        zb.AddEntry(e);
    }
    return dir.Write("shared.zip", zb.Finish());
}

TEST(ZipWriteLock, ASecondWriterCanReadButNotChangeWhileTheFirstHoldsTheArchive)
{
    TempDir dir;
    const std::string path = Archive(dir);
    const std::string added = dir.Write("new.txt", std::string("new"));
    const auto before = ReadFileBytes(path);
    CZipArchive first;
    first.Open(path, CZipArchive::zipOpen);
    EXPECT_FALSE(first.IsInUseElsewhere());

    // A reader opens at once and is told nothing.
    CZipArchive reader;
    reader.Open(path, CZipArchive::zipOpenReadOnly);
    EXPECT_FALSE(reader.IsInUseElsewhere());
    EXPECT_EQ(reader.GetEntryCount(), 3);
    reader.Close();

    CZipArchive second;
    second.Open(path, CZipArchive::zipOpen); // waits for the lock a while, then reads only
    ASSERT_TRUE(second.IsInUseElsewhere());
    EXPECT_EQ(second.GetEntryCount(), 3);
    struct Change {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Change> changes = {
        {"add", [&] { second.AddFile(added, false); }},
        {"remove", [&] { second.DeleteEntries({0}); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        try {
            c.run();
            ADD_FAILURE() << "the change went through";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "the archive is in use by another process");
        }
    }
    second.Close(true);
    first.Close();
    EXPECT_EQ(ReadFileBytes(path), before);

    // Once the first has closed, the next writer gets the lock.
    CZipArchive third;
    third.Open(path, CZipArchive::zipOpen);
    EXPECT_FALSE(third.IsInUseElsewhere());
    third.AddFile(added, false);
    third.Close();
    CZipArchive check;
    check.Open(path, CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(check.GetEntryCount(), 4);
}

// The first writer removes an entry (the archive is written anew and renamed over the old
// one) while the second waits: the second gets the new file, locked only once the first let
// go, and adds to it without bringing the removed entry back or losing anything.
TEST(ZipWriteLock, AWriterThatWaitedWorksOnTheArchiveAsTheFirstLeftIt)
{
    TempDir dir;
    const std::string path = Archive(dir);
    const std::string added = dir.Write("new.txt", std::string("new"));
    CZipArchive first;
    first.Open(path, CZipArchive::zipOpen);
    std::promise<void> started;
    auto second = std::async(std::launch::async, [&] {
        CZipArchive zip;
        started.set_value();
        zip.Open(path, CZipArchive::zipOpen);
        const bool inUse = zip.IsInUseElsewhere();
        const int count = zip.GetEntryCount();
        if (!inUse)
            zip.AddFile(added, false);
        zip.Close();
        return std::make_pair(inUse, count);
    });
    started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.DeleteEntries({0});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.Close();
    const auto [inUse, count] = second.get();
    EXPECT_FALSE(inUse);
    EXPECT_EQ(count, 2) << "the directory read is the one the first writer left";
    CZipArchive check;
    check.Open(path, CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(check.GetEntryCount(), 3);
    CZipFileHeader header;
    ASSERT_TRUE(check.GetEntryInfo(header, 0));
    EXPECT_EQ(header.GetName(), "b.txt");
}

} // namespace
