// Writing archives: creating, adding files and folders, deleting entries and the directory
// written at close. Every archive written here is checked with unzip, 7-Zip and Python's
// zipfile (tested and extracted byte for byte); the record fields the peers do not look at
// are read straight from the file.

#include "support/PeerCheck.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// The extended timestamp every new entry carries in both headers: tag, length, flags, time.
constexpr std::uint32_t kTimestampBlock = 9;

// Deflate cannot shrink this. A fixed seed lets a test build the expected content again instead of
// keeping it.
std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Cut to exactly n bytes, in the middle of a line if need be. A shorter text is the beginning of a
// longer one.
std::string Text(std::size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of plain, compressible text\n";
    s.resize(n);
    return s;
}

// Text and noise in turns, as a real folder mixes them.
std::string Mixed(std::size_t n)
{
    // Runs of 100000 bytes of text and 50000 of noise, each noise run seeded by its turn. 300000
    // bytes are two of both, with seeds 1 and 3.
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += (i % 2 == 0) ? Text(100000) : RandomBytes(50000, i);
    s.resize(n);
    return s;
}

struct LocalRecord {
    std::uint16_t flags, method;
    std::uint32_t crc, compressed, size;
    std::string name;
};

// The caller passes the exact start of a local header. A wrong signature is reported, but the
// fields are read all the same, so the later mismatches appear too.
LocalRecord ReadLocal(const std::vector<std::uint8_t>& file, std::uint64_t at)
{
    using keldor::LoadU16;
    using keldor::LoadU32;
    EXPECT_EQ(LoadU32(file, at), 0x04034b50u) << "no local header at " << at;
    LocalRecord r{LoadU16(file, at + 6), LoadU16(file, at + 8), LoadU32(file, at + 14),
                  LoadU32(file, at + 18), LoadU32(file, at + 22), {}};
    const std::uint16_t nameLen = LoadU16(file, at + 26);
    r.name.assign(file.begin() + at + 30, file.begin() + at + 30 + nameLen);
    return r;
}

class WriteTest : public ::testing::Test {
protected:
    // Returns the path in the form AddFile takes. An existing file of that name is overwritten.
    std::string Put(const std::string& rel, const std::string& data)
    {
        const std::string path = dir / rel;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    // Only builds the path; opening with zipCreate makes the file.
    std::string Archive(const std::string& name = "out.zip") { return dir / name; }

    // A new archive holding the given files (name -> content), added relative to dir/src.
    std::string MakeArchive(const ExpectedEntries& files, const std::string& name = "out.zip")
    {
        // With dir/src as root, the file src/a.txt is stored as a.txt, so the keys of files are
        // the entry names.
        CZipArchive zip;
        zip.Open(Archive(name), CZipArchive::zipCreate);
        for (const auto& [rel, data] : files)
            EXPECT_TRUE(zip.AddFile(Put("src/" + rel, data), true, nullptr, dir / "src"));
        zip.Close();
        return Archive(name);
    }

    ScratchFolder dir;
};

} // namespace

TEST_F(WriteTest, NewArchiveClosedAtOnceIsTheBareEndRecord)
{
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    zip.Close();
    const auto bytes = ReadFileBytes(Archive());
    // 22 bytes: the signature, then zeros for the disk numbers, entry counts, directory size and
    // offset, and comment length.
    const std::vector<std::uint8_t> end = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                           0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, end);
    EXPECT_EQ(PeerProblems(Archive(), {}), "");
}

// One file per archive, each a case the deflate loop or the chunking must get right. Data
// that deflate cannot make smaller is stored, as every other writer does, in both headers.
TEST_F(WriteTest, SingleFilesOfEveryShapeExtractIdentically)
{
    const struct {
        const char* label;
        std::string data;
        bool stored;
    } cases[] = {
        {"empty", "", true},
        {"one byte", "x", true},
        {"22 bytes", "abcdefghijklmnopqrstuv", true},
        {"text", Text(5000), false},
        {"exactly one chunk", Text(65535), false},
        {"one chunk and a byte", Text(65536), false},
        {"grows when deflated", RandomBytes(200000, 7), true},
        {"random, under the zlib threshold", RandomBytes(300, 8), true},
        {"few megabytes mixed", Mixed(3 * 1024 * 1024 + 17), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = MakeArchive({{"f.bin", c.data}}, std::string(c.label) + ".zip");
        EXPECT_EQ(PeerProblems(archive, {{"f.bin", c.data}}), "");

        const auto bytes = ReadFileBytes(archive);
        const LocalRecord local = ReadLocal(bytes, 0);
        const Listing list = ListArchive(archive);
        ASSERT_EQ(list.headers.size(), 1u);
        const CZipFileHeader& central = list.headers[0];
        EXPECT_EQ(local.flags, c.stored ? 0 : 2);
        EXPECT_EQ(local.method, c.stored ? 0 : 8);
        EXPECT_EQ(central.m_method, local.method);
        EXPECT_EQ(central.m_flags, local.flags);
        EXPECT_EQ(local.crc, Crc(c.data));
        EXPECT_EQ(central.m_crc32, Crc(c.data));
        EXPECT_EQ(local.size, c.data.size());
        EXPECT_EQ(central.m_uncompressedSize, c.data.size());
        EXPECT_EQ(local.compressed, central.m_compressedSize);
        EXPECT_EQ(central.m_externalAttributes & 0x10, 0u);
        if (c.stored)
            EXPECT_EQ(central.m_compressedSize, c.data.size());
        else
            EXPECT_LT(central.m_compressedSize, c.data.size());
        // Entry and directory follow each other with nothing in between.
        EXPECT_EQ(bytes.size(), 30u + 5 + kTimestampBlock + central.m_compressedSize + 46 + 5 + kTimestampBlock + 22);
    }
}

TEST_F(WriteTest, FolderEntryIsStoredWithoutDataAndEndsInASeparator)
{
    fs::create_directories(dir / "src/tree/sub");
    const std::string inner = Put("src/tree/sub/inner.txt", "inner");
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    ASSERT_TRUE(zip.AddFile(dir / "src/tree/sub/", true, nullptr, dir / "src"));
    ASSERT_TRUE(zip.AddFile(inner, true, nullptr, dir / "src"));
    zip.Close();

    const auto bytes = ReadFileBytes(Archive());
    const LocalRecord local = ReadLocal(bytes, 0);
    const Listing list = ListArchive(Archive());
    ASSERT_EQ(list.names, (std::vector<std::string>{"tree/sub/", "tree/sub/inner.txt"}));
    const CZipFileHeader& central = list.headers[0];
    EXPECT_EQ(local.name, "tree/sub/");
    EXPECT_EQ(local.method, 0);
    EXPECT_EQ(central.m_method, 0);
    EXPECT_EQ(central.m_externalAttributes & 0x10, 0x10u);
    EXPECT_EQ(central.m_compressedSize, 0u);
    EXPECT_EQ(central.m_uncompressedSize, 0u);
    EXPECT_EQ(central.m_crc32, 0u);
    EXPECT_EQ(local.compressed, 0u);
    EXPECT_EQ(list.headers[1].m_localHeaderOffset, 30u + 9 + kTimestampBlock);
    EXPECT_EQ(PeerProblems(Archive(), {{"tree/sub/", ""}, {"tree/sub/inner.txt", "inner"}}), "");
}

TEST_F(WriteTest, StoredNamesFollowTheThreeRules)
{
    const std::string file = Put("src/a/b/c.txt", "c");
    const std::string srcAbs = dir / "src";
    // With fullPath set, a root that contains the file is cut off the front. Without a root, or
    // with one that does not contain it, the whole path is kept minus its leading slash. Without
    // fullPath only the last part remains. A root has to match up to a separator: src/a/b/c is not
    // a parent of src/a/b/c.txt.
    const struct {
        const char* label;
        bool fullPath;
        std::string root;
        std::string expected;
    } cases[] = {
        {"relative to root", true, srcAbs, "a/b/c.txt"},
        {"root with trailing separator", true, srcAbs + "/", "a/b/c.txt"},
        {"deeper root", true, srcAbs + "/a", "b/c.txt"},
        {"full path", true, "", file.substr(1)},
        {"path outside root keeps its full path", true, dir / "elsewhere", file.substr(1)},
        {"root that is only a prefix of a folder name", true, srcAbs + "/a/b/c", file.substr(1)},
        {"name only", false, srcAbs, "c.txt"},
    };
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    // One file is added seven times, and some of the resulting names are equal. Entries of the
    // same name are not merged, so names and cases can be compared by position.
    for (const auto& c : cases)
        EXPECT_TRUE(zip.AddFile(file, c.fullPath, nullptr, c.root)) << c.label;
    // Nothing left of the path: no name, no entry.
    EXPECT_FALSE(zip.AddFile("/", true));
    zip.Close();
    const Listing list = ListArchive(Archive());
    // The exact count also shows that the refused "/" left no entry. It has to hold before the
    // loop indexes both lists.
    ASSERT_EQ(list.names.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(list.names[i], cases[i].expected) << cases[i].label;
}

TEST_F(WriteTest, UnnamedEntriesAreNumberedByTheCountIncludingThemselves)
{
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    for (int i = 0; i < 2; ++i) {
        // A header without a name makes the archive choose one: the first entry becomes file1
        // because it already counts itself.
        CZipFileHeader h;
        ASSERT_TRUE(zip.OpenNewEntry(h, {}));
        ASSERT_TRUE(zip.WriteNewEntryData("abc", 3));
        ASSERT_TRUE(zip.CloseNewEntry());
    }
    zip.Close();
    EXPECT_EQ(ListArchive(Archive()).names, (std::vector<std::string>{"file1", "file2"}));
    EXPECT_EQ(PeerProblems(Archive(), {{"file1", "abc"}, {"file2", "abc"}}), "");
}

TEST_F(WriteTest, NameOverLimitRaisesAndLeavesNoEntryBehind)
{
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    ASSERT_TRUE(zip.AddFile(Put("keep.txt", "keep"), false));
    CZipFileHeader h;
    // The name length is a 16-bit field, so 65535 is the longest name a record can describe and
    // this is one byte too many.
    h.SetName(std::string(65536, 'n'));
    try {
        zip.OpenNewEntry(h, {});
        FAIL() << "no exception";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_iCode, CZipException::tooLongFileName);
    }
    // The refused entry is not counted; only keep.txt is.
    EXPECT_EQ(zip.GetEntryCount(), 1);
    // A name of exactly the limit is fine, and the archive goes on.
    h.SetName(std::string(65535, 'n'));
    // This would return false if the failed attempt had left an entry open.
    ASSERT_TRUE(zip.OpenNewEntry(h, {}));
    ASSERT_TRUE(zip.CloseNewEntry());
    zip.Close();
    // No file system takes a name this long, so only the peers' tests apply.
    EXPECT_EQ(ListArchive(Archive()).names,
              (std::vector<std::string>{"keep.txt", std::string(65535, 'n')}));
    int status = 0;
    // testzip returns None when all entries are good, so the comparison yields False and the exit
    // status is 0.
    RunCommand("python3 -c 'import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                   ShellQuote(Archive()),
               &status);
    EXPECT_EQ(status, 0);
    RunCommand("7zz t " + ShellQuote(Archive()) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}

TEST_F(WriteTest, CloseFinishesAnEntryBeingWritten)
{
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    CZipFileHeader h;
    h.SetName("open.txt");
    ASSERT_TRUE(zip.OpenNewEntry(h, {}));
    ASSERT_TRUE(zip.WriteNewEntryData("unfinished", 10));
    // Only one entry at a time.
    CZipFileHeader other;
    // The refused call must not disturb the entry in progress, whose content is checked at the
    // end.
    EXPECT_FALSE(zip.OpenNewEntry(other, {}));
    // Close has to end the compressed stream and complete the entry's record before it can write
    // the directory.
    zip.Close();
    EXPECT_EQ(PeerProblems(Archive(), {{"open.txt", "unfinished"}}), "");
}

TEST_F(WriteTest, CloseAfterExceptionReleasesAnAbandonedEntry)
{
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    ASSERT_TRUE(zip.AddFile(Put("kept.txt", "kept"), false));
    CZipFileHeader h;
    h.SetName("abandoned.txt");
    zip.m_wholeBufferBudget = 0; // streamed, in chunks or through one zlib stream: either must be released
    ASSERT_TRUE(zip.OpenNewEntry(h, {}));
    ASSERT_TRUE(zip.WriteNewEntryData("data", 4));
    EXPECT_TRUE(zip.DeflatesInChunks() || !zip.m_zlibAllocations.empty());
    zip.Close(true);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());
    EXPECT_FALSE(zip.DeflatesInChunks());
    // No directory was written; the finished entry is still found by the rebuild walk.
    const Listing list = ListArchive(Archive());
    EXPECT_TRUE(list.damaged);
    ASSERT_FALSE(list.names.empty());
    EXPECT_EQ(list.names[0], "kept.txt");
    // The object is reusable afterwards.
    zip.Open(Archive("again.zip"), CZipArchive::zipCreate);
    ASSERT_TRUE(zip.AddFile(Put("again.txt", "again"), false));
    zip.Close();
    EXPECT_EQ(PeerProblems(Archive("again.zip"), {{"again.txt", "again"}}), "");
}

TEST_F(WriteTest, NonAsciiNamesAreUtf8WithFlagBit11)
{
    const ExpectedEntries files = {
        {"plain.txt", "ascii"},
        {"Grüße/naïve.txt", "latin"},
        {"日本語/ファイル.txt", "cjk"},
    };
    const std::string archive = MakeArchive(files);
    EXPECT_EQ(PeerProblems(archive, files), "");
    const Listing list = ListArchive(archive);
    const auto bytes = ReadFileBytes(archive);
    ASSERT_EQ(list.headers.size(), 3u);
    for (const auto& h : list.headers) {
        const bool ascii = h.GetName() == "plain.txt";
        EXPECT_EQ((h.m_flags & 0x800) != 0, !ascii) << h.GetName();
        EXPECT_EQ((ReadLocal(bytes, h.m_localHeaderOffset).flags & 0x800) != 0, !ascii) << h.GetName();
        EXPECT_TRUE(files.count(h.GetName())) << h.GetName();
        // The name again in Info-ZIP's Unicode Path field, for unzip builds that ignore bit 11.
        EXPECT_EQ(keldor::FindExtraBlock(h.m_extraField.Span(), 0x7075).has_value(), !ascii) << h.GetName();
    }
}

// A stop in the middle of a file drops the entry: part of a file is no entry, and the
// archive is left as it was before it, new or read.
TEST_F(WriteTest, StoppedAddDropsTheEntryAndLeavesTheArchiveAsItWas)
{
    const std::string data = Mixed(300000);
    const std::string src = Put("big.bin", data);
    const std::string read = MakeArchive({{"old.txt", "old"}}, "read.zip");
    const auto readBytes = ReadFileBytes(read);
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "new archive" : "read archive");
        const std::string archive = fresh ? Archive("fresh.zip") : read;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        CZipArchive zip;
        zip.Open(archive, fresh ? CZipArchive::zipCreate : CZipArchive::zipOpen);
        EXPECT_FALSE(zip.AddFile(src, false, [&](std::uint64_t total, std::uint64_t done, void* user) {
            EXPECT_EQ(user, nullptr);
            calls.emplace_back(total, done);
            return false;
        }));
        EXPECT_EQ(zip.GetEntryCount(), fresh ? 0 : 1);
        zip.Close();
        EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300000, 65535}}));
        if (fresh)
            EXPECT_EQ(PeerProblems(archive, {}), "");
        else
            EXPECT_EQ(ReadFileBytes(archive), readBytes);
    }
}

// The entry after a dropped one starts where the dropped one started: the archive keeps no
// hole and no leftover of it, byte for byte as if the dropped file had never been tried (the
// writer knows the file's end without looking, and must know it after the cut too).
TEST_F(WriteTest, AnEntryAfterADroppedOneTakesItsPlace)
{
    // Noise, which deflate does not shrink: the data written runs ahead of the write buffer.
    const std::string big = Put("big.bin", RandomBytes(600000, 7));
    const std::string small = Put("small.txt", "small and after");
    const std::string read = MakeArchive({{"old.txt", "old"}}, "read.zip");
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "new archive" : "read archive");
        auto make = [&](const std::string& name, bool tryBig) {
            const std::string archive = Archive(name);
            if (!fresh)
                fs::copy_file(read, archive, fs::copy_options::overwrite_existing);
            else
                fs::remove(archive);
            CZipArchive zip;
            zip.Open(archive, fresh ? CZipArchive::zipCreate : CZipArchive::zipOpen);
            // Streamed in short chunks, so that much of the dropped entry is on the disk
            // already when the stop comes.
            zip.m_wholeBufferBudget = 16 * 1024;
            zip.m_deflateChunk = 16 * 1024;
            if (tryBig) {
                int calls = 0;
                EXPECT_FALSE(zip.AddFile(big, false, [&calls](std::uint64_t, std::uint64_t, void*) { return ++calls < 3; }));
            }
            EXPECT_TRUE(zip.AddFile(small, false));
            zip.Close();
            return ReadFileBytes(archive);
        };
        EXPECT_EQ(make("tried.zip", true), make("plain.zip", false));
    }
}

// Deflating a large file takes seconds in pieces that nothing inside can break off: the
// whole-buffer deflate at the close, and the data held for it, streamed through zlib when
// data of unknown length outgrows the budget. A stop is asked for meanwhile all the same, and
// then drops the entry at once, as a stop while reading does.
TEST_F(WriteTest, StopWhileALargeFileIsDeflatedDropsIt)
{
    const std::string archive = MakeArchive({{"old.txt", "old"}}, "large.zip");
    auto rest = [&](CZipArchive& zip) {
        EXPECT_EQ(zip.GetEntryCount(), 1);
        EXPECT_TRUE(zip.AddFile(Put("small.txt", "small"), false));
        zip.Close();
        EXPECT_EQ(PeerProblems(archive, {{"old.txt", "old"}, {"small.txt", "small"}}), "");
        zip.Open(archive, CZipArchive::zipOpen);
        zip.DeleteEntries({1});
        zip.Close();
    };
    {
        SCOPED_TRACE("a file deflated in one piece at the close");
        const std::string data = Mixed(16u << 20);
        const std::string src = Put("large.txt", data);
        std::uint64_t read = 0;
        bool asked = false;
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        // The reading loop reports what it read, 64 KiB at a time; a call after its last one
        // is asked while the data is deflated.
        EXPECT_FALSE(zip.AddFile(src, false, [&](std::uint64_t total, std::uint64_t done, void*) {
            if (read < total) {
                read = done;
                return true;
            }
            asked = true;
            return false;
        }));
        EXPECT_TRUE(asked);
        rest(zip);
    }
    {
        SCOPED_TRACE("data of unknown length held, then streamed when it outgrows the budget");
        const std::string data = Mixed(12u << 20);
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        zip.m_wholeBufferBudget = 8u << 20;
        CZipFileHeader header;
        header.SetName("large.txt");
        ASSERT_TRUE(zip.OpenNewEntry(header, std::string()));
        int asked = 0;
        zip.StopNewEntryWhen([&asked] { return ++asked > 0; });
        std::size_t written = 0;
        for (; written < data.size(); written += 65536)
            if (!zip.WriteNewEntryData(data.data() + written,
                                       static_cast<std::uint32_t>(std::min<std::size_t>(65536, data.size() - written))))
                break;
        EXPECT_EQ(asked, 1);
        EXPECT_LT(written, data.size()) << "stopped where the held data outgrew the budget";
        EXPECT_FALSE(zip.CloseNewEntry());
        zip.AbandonNewEntry();
        rest(zip);
    }
}

TEST_F(WriteTest, ProgressCountsEveryChunk)
{
    const std::string src = Put("f.bin", Text(200000));
    std::vector<std::uint64_t> done;
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    EXPECT_TRUE(zip.AddFile(src, false, [&](std::uint64_t total, std::uint64_t d, void*) {
        EXPECT_EQ(total, 200000u);
        done.push_back(d);
        return true;
    }));
    zip.Close();
    // Three full chunks make 196605 bytes; the last one brings the remaining 3395.
    EXPECT_EQ(done, (std::vector<std::uint64_t>{65535, 131070, 196605, 200000}));
}

// ---------------------------------------------------------------------------------------
// Changing an archive that was read

// The new entry goes where the old directory was (a copy of which readers find meanwhile).
TEST_F(WriteTest, AddingToAReadArchivePutsTheNewEntryWhereTheOldDirectoryWas)
{
    // Written by Info-ZIP zip, with an archive comment that must survive.
    Put("peer/one.txt", Text(3000));
    Put("peer/two.bin", RandomBytes(5000, 3));
    int status = 0;
    RunCommand("cd " + ShellQuote(dir / "peer") + " && zip -q ../peer.zip one.txt two.bin && echo 'the comment' | zip -q -z ../peer.zip", &status);
    ASSERT_EQ(status, 0);
    const std::string archive = dir / "peer.zip";
    const Listing before = ListArchive(archive);
    ASSERT_EQ(before.names.size(), 2u);
    std::uint64_t oldDirOffset = 0;
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        oldDirOffset = zip.m_centralDir.m_dirOffset;
        ASSERT_TRUE(zip.AddFile(Put("three.txt", "three"), false));
        zip.Close();
    }
    const Listing after = ListArchive(archive);
    ASSERT_EQ(after.names, (std::vector<std::string>{"one.txt", "two.bin", "three.txt"}));
    EXPECT_EQ(after.headers[2].m_localHeaderOffset, oldDirOffset);
    EXPECT_EQ(PeerProblems(archive, {{"one.txt", Text(3000)},
                                     {"two.bin", RandomBytes(5000, 3)},
                                     {"three.txt", "three"}}),
              "");
    EXPECT_NE(RunCommand("unzip -z " + ShellQuote(archive)).find("the comment"), std::string::npos);
}

TEST_F(WriteTest, ArchiveOpenedAndNotChangedIsNotRewritten)
{
    const std::string archive = MakeArchive({{"a.txt", "a"}});
    // A file that cannot be added changes nothing either.
    fs::create_directories(dir / "fifo-dir");
    // Opening a FIFO for reading normally waits for a writer, so an AddFile that tried it could
    // hang here.
    ASSERT_EQ(mkfifo((dir / "fifo-dir/pipe").c_str(), 0600), 0);
    // A time far in the past: any write to the archive would move it to the present, even one that
    // leaves the bytes the same.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, archive.c_str(), old, 0), 0);
    const auto bytes = ReadFileBytes(archive);
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        EXPECT_FALSE(zip.AddFile(dir / "missing.txt", false));
        EXPECT_FALSE(zip.AddFile(dir / "fifo-dir/pipe", false));
        // An empty list is no change and must not mark the directory for rewriting.
        zip.DeleteEntries({});
        zip.Close();
    }
    struct stat st {};
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(ReadFileBytes(archive), bytes);
}

TEST_F(WriteTest, DeletingEntriesMovesTheRestDown)
{
    const ExpectedEntries files = {{"0.txt", Text(40000)}, {"1.bin", RandomBytes(30000, 1)},
                                   {"2.txt", Text(500)}, {"3.bin", RandomBytes(20000, 2)}};
    const struct {
        const char* label;
        std::vector<std::uint32_t> numbers;
        std::vector<std::string> left;
    } cases[] = {
        {"first", {0}, {"1.bin", "2.txt", "3.bin"}},
        {"middle", {1}, {"0.txt", "2.txt", "3.bin"}},
        {"last", {3}, {"0.txt", "1.bin", "2.txt"}},
        {"2 and 0", {2, 0}, {"1.bin", "3.bin"}},
        {"a number twice", {1, 1}, {"0.txt", "2.txt", "3.bin"}},
        {"all", {3, 1, 0, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = MakeArchive(files, std::string(c.label) + ".zip");
        const Listing before = ListArchive(archive);
        {
            CZipArchive zip;
            zip.Open(archive, CZipArchive::zipOpen);
            zip.DeleteEntries(c.numbers);
            zip.Close();
        }
        const Listing after = ListArchive(archive);
        EXPECT_EQ(after.names, c.left);
        ExpectedEntries left;
        for (const auto& n : c.left)
            left[n] = files.at(n);
        EXPECT_EQ(PeerProblems(archive, left), "");
        // The data is packed: each entry starts where the previous one's data ended.
        std::uint64_t expectedOffset = 0;
        for (const auto& h : after.headers) {
            EXPECT_EQ(h.m_localHeaderOffset, expectedOffset) << h.GetName();
            expectedOffset += 30 + h.m_fileName.GetSize() + h.m_extraField.GetSize() + h.m_compressedSize;
        }
        std::uint32_t dirSize = 0;
        for (const auto& h : after.headers)
            dirSize += 46 + h.m_fileName.GetSize() + h.m_extraField.GetSize();
        EXPECT_EQ(fs::file_size(archive), expectedOffset + dirSize + 22);
    }
}

TEST_F(WriteTest, DeletingFromAPeerArchiveWithDescriptors)
{
    // Python writing to a pipe leaves sizes to data descriptors after each entry's data.
    const char* script = R"(
import sys, zipfile
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(sys.argv[1], 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(3):
            z.writestr('e%d.txt' % i, ('entry %d ' % i) * 2000)
)";
    const std::string archive = dir / "pipe.zip";
    int status = 0;
    RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(archive), &status);
    ASSERT_EQ(status, 0);
    // Repeats what the script writes, so the expected text can be built for any entry.
    auto content = [](int i) {
        std::string s;
        for (int k = 0; k < 2000; ++k)
            s += "entry " + std::to_string(i) + " ";
        return s;
    };
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        ASSERT_EQ(zip.GetEntryCount(), 3);
        // Removing the middle entry makes e2.txt move down, and its descriptor has to move along
        // with the data. The file added next must then start after that descriptor.
        zip.DeleteEntries({1});
        ASSERT_TRUE(zip.AddFile(Put("new.txt", "new"), false));
        zip.Close();
    }
    EXPECT_EQ(PeerProblems(archive, {{"e0.txt", content(0)}, {"e2.txt", content(2)}, {"new.txt", "new"}}), "");
}

TEST_F(WriteTest, DeletingABadNumberChangesNothing)
{
    const std::string archive = MakeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
    const auto bytes = ReadFileBytes(archive);
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        // 0 is valid and 2 is one past the end. The list has to be checked as a whole before
        // anything is removed, or a.txt would be gone when the exception comes.
        EXPECT_THROW(zip.DeleteEntries({0, 2}), std::invalid_argument);
        EXPECT_EQ(zip.GetEntryCount(), 2);
        zip.Close();
    }
    EXPECT_EQ(ReadFileBytes(archive), bytes);
}

// ---------------------------------------------------------------------------------------
// Bad input

TEST_F(WriteTest, ReadOnlyArchiveRefusesChangesAndStaysAsItWas)
{
    const std::string archive = MakeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
    const auto bytes = ReadFileBytes(archive);
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpenReadOnly);
        // A read-only archive raises an error, unlike a source that cannot be opened, for which
        // AddFile returns false.
        EXPECT_THROW(zip.AddFile(Put("c.txt", "c"), false), keldor::FileError);
        // The count must not include the entry whose writing was refused.
        EXPECT_EQ(zip.GetEntryCount(), 2);
        EXPECT_THROW(zip.DeleteEntries({0}), keldor::FileError);
        EXPECT_EQ(zip.GetEntryCount(), 2);
        zip.Close();
    }
    EXPECT_EQ(ReadFileBytes(archive), bytes);
    EXPECT_EQ(PeerProblems(archive, {{"a.txt", "a"}, {"b.txt", "b"}}), "");
}

TEST_F(WriteTest, ReadOnlyFileOpenedForWritingFallsBackAndRefusesChanges)
{
    // Permissions do not bind root; the check runs in a child that gives up root first.
    const std::string archive = MakeArchive({{"a.txt", "a"}});
    // After giving up root the child still has to get through this folder to reach the files.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0444), 0);
    const std::string src = Put("c.txt", "c");
    ASSERT_EQ(chmod(src.c_str(), 0444), 0);
    const auto bytes = ReadFileBytes(archive);
    // The child reports by exit status: 1 if the add went through, 2 for a wrong entry count, 3 if
    // root could not be given up, 4 for any other exception.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because without root the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        int code = 0;
        try {
            CZipArchive zip;
            // Opening for writing must succeed although the file does not permit it; only the
            // change itself is refused.
            zip.Open(archive, CZipArchive::zipOpen);
            try {
                zip.AddFile(src, false);
                code = 1;
            } catch (const keldor::FileError&) {
            }
            if (zip.GetEntryCount() != 1)
                code = 2;
            zip.Close();
        } catch (...) {
            code = 4;
        }
        // _exit ends the child without running the fixture's destructor or the test program's exit
        // handlers, which belong to the parent.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status has a meaning only if the child was not ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(archive), bytes);
}

TEST_F(WriteTest, SourceThatCannotBeOpenedStartsNoEntry)
{
    CZipArchive zip;
    zip.Open(Archive(), CZipArchive::zipCreate);
    ASSERT_TRUE(zip.AddFile(Put("a.txt", "a"), false));
    EXPECT_FALSE(zip.AddFile(dir / "gone.txt", false));
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(zip.AddFile(dir / "pipe", false));
    // The link exists but its target does not, so the name is found and the open fails.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_FALSE(zip.AddFile(dir / "dangling", false));
    // The archive itself would never end.
    EXPECT_FALSE(zip.AddFile(Archive(), false));
    // Later adds work: nothing was left open.
    EXPECT_TRUE(zip.AddFile(Put("b.txt", "b"), false));
    zip.Close();
    EXPECT_EQ(PeerProblems(Archive(), {{"a.txt", "a"}, {"b.txt", "b"}}), "");
}

TEST_F(WriteTest, SourceThatChangesWhileBeingAddedGivesAValidEntry)
{
    const std::string data = Mixed(200000);
    // The change happens after the first chunk of 65535 bytes. The file cut to 70000 bytes then
    // has 4465 left to read, and the entry ends there although 200000 were announced.
    const struct {
        const char* label;
        std::function<void(const std::string&)> change;
        std::string expected;
    } cases[] = {
        // An unlinked file stays readable through the open handle.
        {"deleted", [](const std::string& p) { fs::remove(p); }, data},
        {"truncated", [](const std::string& p) { fs::resize_file(p, 70000); }, data.substr(0, 70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string src = Put(std::string(c.label) + ".bin", data);
        const std::string archive = Archive(std::string(c.label) + ".zip");
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        // Makes sure that the source is changed only once, however often progress is reported.
        bool changed = false;
        EXPECT_TRUE(zip.AddFile(src, false, [&](std::uint64_t, std::uint64_t, void*) {
            if (!changed)
                c.change(src);
            changed = true;
            return true;
        }));
        zip.Close();
        EXPECT_EQ(PeerProblems(archive, {{std::string(c.label) + ".bin", c.expected}}), "");
    }
}

TEST_F(WriteTest, ReadErrorInTheSourceDropsTheEntryAndRaises)
{
    // Reading a process's own memory at address 0 fails with EIO: a file that opens but
    // cannot be read.
    CZipBigFile probe;
    std::array<std::uint8_t, 1> b{};
    bool readFails = false;
    if (probe.Open("/proc/self/mem", CZipBigFile::modeRead)) {
        try {
            probe.Read(b.data(), 1);
        } catch (const keldor::FileError&) {
            readFails = true;
        }
    }
    if (!readFails)
        GTEST_SKIP() << "/proc/self/mem is not an unreadable file here";

    const std::string archive = MakeArchive({{"a.txt", Text(1000)}});
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        EXPECT_THROW(zip.AddFile("/proc/self/mem", false), keldor::FileError);
        EXPECT_EQ(zip.GetEntryCount(), 1);
        // The dropped entry is in no directory: the archive on disk still reads as before.
        EXPECT_EQ(PeerProblems(archive, {{"a.txt", Text(1000)}}), "");
        EXPECT_TRUE(zip.AddFile(Put("b.txt", "b"), false));
        zip.Close();
    }
    EXPECT_EQ(PeerProblems(archive, {{"a.txt", Text(1000)}, {"b.txt", "b"}}), "");
}

namespace {

// Runs body in a child process whose files may not grow past limit bytes (a full disk).
// Returns the child's exit status.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body)
{
    // The limit is set in a child because lowering the hard limit cannot be undone without
    // privileges, and it would bind the tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(90);
        // 91 stays in place if body throws, and 90 means that the limit could not be set, so
        // neither can be mistaken for a code the bodies return.
        int code = 91;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // -1 stands for a child ended by a signal, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(WriteTest, FullDiskDropsTheEntryAndKeepsEveryEarlierOne)
{
    const ExpectedEntries earlier = {{"a.txt", Text(20000)}, {"b.bin", RandomBytes(10000, 5)}};
    const std::string big = Put("big.bin", RandomBytes(2000000, 9));

    // The archive is closed normally after the failure: a complete directory of the
    // entries that were whole.
    const std::string archive = MakeArchive(earlier, "closed.zip");
    const auto limit = static_cast<rlim_t>(fs::file_size(archive) + 300000);
    EXPECT_EQ(WithFileSizeLimit(limit, [&] {
                  CZipArchive zip;
                  zip.Open(archive, CZipArchive::zipOpen);
                  try {
                      zip.AddFile(big, false);
                      return 1;
                  } catch (const keldor::FileError& e) {
                      if (e.Errno() != EFBIG)
                          return 2;
                  }
                  if (zip.GetEntryCount() != 2)
                      return 3;
                  zip.Close();
                  return 0;
              }),
              0);
    EXPECT_EQ(PeerProblems(archive, earlier), "");

    // Closed after the exception, as a caller does when it gives up: the old directory was
    // never given up, so every reader still finds the earlier entries.
    const std::string abandoned = MakeArchive(earlier, "abandoned.zip");
    EXPECT_EQ(WithFileSizeLimit(limit, [&] {
                  CZipArchive zip;
                  zip.Open(abandoned, CZipArchive::zipOpen);
                  try {
                      zip.AddFile(big, false);
                  } catch (const keldor::FileError&) {
                      zip.Close(true);
                      return 0;
                  }
                  return 1;
              }),
              0);
    const Listing kept = ListArchive(abandoned);
    EXPECT_FALSE(kept.damaged);
    ASSERT_EQ(kept.names, (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(PeerProblems(abandoned, earlier), "");
}

// Past 65,535 entries the archive gets a ZIP64 end record; deleting brings it back below.
TEST_F(WriteTest, ArchiveOf65535EntriesTakesAnotherAndDeleteStillWorks)
{
    // 65535 is the highest number the 16-bit entry count of the end record can hold, so the next
    // add passes it.
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(65535):
        z.writestr('f%05d' % i, '')
)";
    const std::string archive = dir / "full.zip";
    int status = 0;
    RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(archive), &status);
    ASSERT_EQ(status, 0);
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpen);
    ASSERT_EQ(zip.GetEntryCount(), 65535);
    EXPECT_TRUE(zip.AddFile(Put("one-more.txt", "x"), false));
    EXPECT_TRUE(zip.AddFile(Put("two-more.txt", "y"), false));
    zip.Close();
    // The shell prints the exit status of unzip, which is 0 only for an archive without errors or
    // warnings.
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1; echo $?"), "0\n");
    {
        CZipArchive again;
        again.Open(archive, CZipArchive::zipOpen);
        EXPECT_FALSE(again.IsHeaderDamaged()) << again.GetDamageReason();
        ASSERT_EQ(again.GetEntryCount(), 65537);
        // 0 is f00000 and 65535 is one-more.txt, the first file added above. 65537 - 2 entries
        // remain, and the number 65535 itself needs more than the old entries to be valid.
        again.DeleteEntries({0, 65535});
        again.Close();
    }
    const Listing list = ListArchive(archive);
    ASSERT_EQ(list.names.size(), 65535u);
    // The first and last names show that the right two entries went from both ends of the list.
    EXPECT_EQ(list.names.front(), "f00001");
    EXPECT_EQ(list.names.back(), "two-more.txt");
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1; echo $?"), "0\n");
}

TEST_F(WriteTest, AddedFilesKeepTheirUnixModeForZipinfoAndUnzip)
{
    struct Case {
        const char* name;
        mode_t mode;
        const char* zipinfo; // the permission column
    };
    const std::vector<Case> cases = {
        {"run.sh", 0755, "-rwxr-xr-x"},
        {"notes.txt", 0644, "-rw-r--r--"},
        {"secret.txt", 0600, "-rw-------"},
        {"readonly.txt", 0444, "-r--r--r--"},
    };
    const std::string archive = Archive("modes.zip");
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        for (const auto& c : cases) {
            const std::string path = Put("src/" + std::string(c.name), "#!/bin/sh\n");
            // Set explicitly after writing, because the umask has a say in the mode of a new file,
            // and before adding, because the mode is read then.
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            EXPECT_TRUE(zip.AddFile(path, false));
        }
        zip.Close();
    }
    const std::string listing = RunCommand("zipinfo " + ShellQuote(archive));
    const Listing list = ListArchive(archive);
    ASSERT_EQ(list.headers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_NE(listing.find(std::string(c.zipinfo) + "  2.0 unx"), std::string::npos) << listing;
        // The high byte 3 means Unix; the low byte 0x14 is 20, for version 2.0.
        EXPECT_EQ(list.headers[i].m_versionMadeBy, 0x0314) << "made on Unix, version 2.0";
        // The DOS attributes in the low byte: 0x20 is the archive bit, and 0x01, read-only, is
        // added if the owner may not write.
        const std::uint32_t classic = (c.mode & 0200) == 0 ? 0x21u : 0x20u;
        // The upper 16 bits hold the Unix mode with 0100000 for a regular file. Mode 0644 gives
        // 0x81A4 there, so the field is 0x81A40020; 0444 gives 0x81240021.
        EXPECT_EQ(list.headers[i].m_externalAttributes, (std::uint32_t{0100000} | c.mode) << 16 | classic);
    }
    EXPECT_EQ(PeerProblems(archive, {{"run.sh", "#!/bin/sh\n"}, {"notes.txt", "#!/bin/sh\n"},
                                     {"secret.txt", "#!/bin/sh\n"}, {"readonly.txt", "#!/bin/sh\n"}}),
              "");
    // unzip itself restores the mode: the peer agrees on what the fields mean.
    const std::string out = dir / "unzipped";
    RunCommand("unzip -qq -o " + ShellQuote(archive) + " -d " + ShellQuote(out));
    struct stat st {};
    ASSERT_EQ(stat((out + "/run.sh").c_str(), &st), 0);
    // Only the owner's execute bit is checked, since the umask may take other bits away during
    // extraction.
    EXPECT_NE(st.st_mode & 0100, 0u);
}
