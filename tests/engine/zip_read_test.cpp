// Reading entries: the result codes of open/read/close, testing and its error paths, the
// bytes kept when an entry breaks off, rebuilt entries, streaming of a huge claimed size.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <optional>

using namespace keldor::test;

namespace {

std::optional<int> ErrorCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CZipException& e) {
        return e.m_iCode;
    }
    return std::nullopt;
}

// What zlib's inflate hands out from data before it stops (at the stream end or an error).
std::string InflatePrefix(const std::string& raw)
{
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    std::string out(1 << 22, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_SYNC_FLUSH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

// A deflate stream of data that stops at a byte boundary without ending, so that whatever
// follows is read as the next block header.
std::string FlushedDeflate(const std::string& data)
{
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FULL_FLUSH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

class ReadTest : public ::testing::Test {
protected:
    std::string Write(const std::vector<RawEntry>& entries, bool withDirectory = true)
    {
        return dir.Write("a.zip", BuildArchive(entries, withDirectory));
    }
    void Open(const std::string& path) { zip.Open(path, CZipArchive::zipOpenReadOnly); }
    std::string Extracted(const std::string& rel) { return Str(ReadFileBytes(dir.File("out/" + rel))); }

    TempDir dir;
    CZipArchive zip;
};

TEST_F(ReadTest, StoredAndDeflatedEntriesTestAndExtractAcrossChunkBoundaries)
{
    // Sizes around the 16384-byte transfer buffer and the 65535-byte chunk.
    const std::vector<std::size_t> sizes = {0, 1, 16383, 16384, 16385, 65535, 65536, 200000};
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string content = SampleBytes(sizes[i], static_cast<std::uint32_t>(i));
        entries.push_back(StoredEntry("s" + std::to_string(i), content));
        entries.push_back(DeflatedEntry("d" + std::to_string(i), content));
    }
    Open(Write(entries));
    ASSERT_EQ(zip.GetEntryCount(), static_cast<int>(entries.size()));
    for (std::uint16_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_TRUE(zip.TestEntry(i));
        EXPECT_TRUE(zip.ExtractEntry(i, dir.File("out")));
        EXPECT_EQ(Extracted(entries[i].name), SampleBytes(sizes[i / 2], i / 2));
        EXPECT_TRUE(zip.m_zlibAllocations.empty());
        EXPECT_EQ(zip.m_iFileOpened, 0);
    }
}

TEST_F(ReadTest, CloseEntryResults)
{
    const std::string content = SampleBytes(100000, 7);
    Open(Write({DeflatedEntry("d", content), StoredEntry("s", content)}));
    char buf[1000];

    EXPECT_EQ(zip.CloseEntry(std::string(), false), 0); // nothing open

    ASSERT_TRUE(zip.OpenEntry(0));
    EXPECT_FALSE(zip.OpenEntry(1)); // one entry at a time
    EXPECT_FALSE(zip.SetPassword("x"));
    EXPECT_EQ(zip.ReadEntryData(buf, sizeof buf), sizeof buf);
    EXPECT_EQ(zip.CloseEntry(std::string(), false), -1); // not read to its end: no CRC check
    EXPECT_TRUE(zip.m_zlibAllocations.empty());

    ASSERT_TRUE(zip.OpenEntry(1));
    std::string all;
    while (const std::uint32_t n = zip.ReadEntryData(buf, sizeof buf))
        all.append(buf, n);
    EXPECT_EQ(all, content);
    EXPECT_EQ(zip.CloseEntry(std::string(), false), 1);

    // Times cannot be set on a path that does not exist: 0, and the entry is closed anyway.
    ASSERT_TRUE(zip.OpenEntry(1));
    while (zip.ReadEntryData(buf, sizeof buf) != 0) {
    }
    EXPECT_EQ(zip.CloseEntry(dir.File("missing/file"), false), 0);
    EXPECT_EQ(zip.m_iFileOpened, 0);
}

TEST_F(ReadTest, CrcMismatchRaisesAtCloseAndTheArchiveStaysUsable)
{
    RawEntry bad = DeflatedEntry("bad", SampleBytes(70000, 1));
    bad.crc ^= 1;
    RawEntry badStored = StoredEntry("bad-stored", "hello");
    badStored.crc ^= 0x80000000u;
    Open(Write({bad, badStored, StoredEntry("good", "fine")}));
    EXPECT_EQ(ErrorCode([&] { zip.TestEntry(0); }), CZipException::badCrc);
    EXPECT_EQ(zip.m_iFileOpened, 0);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());
    EXPECT_EQ(ErrorCode([&] { zip.TestEntry(1); }), CZipException::badCrc);
    EXPECT_TRUE(zip.TestEntry(2));

    // Extraction writes the whole file before the mismatch is raised.
    EXPECT_EQ(ErrorCode([&] { zip.ExtractEntry(0, dir.File("out")); }), CZipException::badCrc);
    EXPECT_EQ(Extracted("bad"), SampleBytes(70000, 1));
    zip.CloseEntry(std::string(), true);
    EXPECT_EQ(zip.m_iFileOpened, 0);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());
    EXPECT_TRUE(zip.ExtractEntry(2, dir.File("out")));
}

TEST_F(ReadTest, ErrorCodesOfBrokenEntries)
{
    RawEntry unsupported = StoredEntry("ppmd", "xyz");
    unsupported.method = 98;
    RawEntry dirWithData = StoredEntry("folder/", "data");
    dirWithData.attributes = 0x10;
    RawEntry emptyDir = StoredEntry("empty/", "");
    emptyDir.attributes = 0x10;
    RawEntry corrupt = DeflatedEntry("corrupt", "irrelevant");
    corrupt.data = std::string("\xff\xff\xff\xff\xff\xff", 6);
    corrupt.compressedSize = 6;
    Open(Write({unsupported, dirWithData, emptyDir, corrupt}));

    // A method the engine cannot decode is not damage.
    EXPECT_EQ(ErrorCode([&] { zip.TestEntry(0); }), CZipException::unsupported);
    EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Unsupported);
    EXPECT_EQ(ErrorCode([&] { zip.TestEntry(1); }), CZipException::dirWithData);
    EXPECT_TRUE(zip.TestEntry(2));
    EXPECT_EQ(ErrorCode([&] { zip.TestEntry(3); }), CZipException::zlibData);
    EXPECT_THROW(zip.TestEntry(4), std::invalid_argument);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());
    EXPECT_EQ(zip.m_iFileOpened, 0);
}

TEST_F(ReadTest, CorruptDeflateDataKeepsEveryByteInflatedBeforeTheError)
{
    // Damage the stream well after the first chunk so that the error meets a partly filled
    // chunk; what must survive is exactly what zlib itself produces before stopping.
    const std::string content = SampleBytes(300000, 11);
    RawEntry e = DeflatedEntry("broken", content);
    e.data = FlushedDeflate(content.substr(0, 100000)) + std::string("\x07junkjunk", 9);
    e.compressedSize = static_cast<std::uint32_t>(e.data.size());
    const std::string expected = InflatePrefix(e.data);
    ASSERT_EQ(expected, content.substr(0, 100000));
    Open(Write({e}));

    EXPECT_EQ(ErrorCode([&] { zip.ExtractEntry(0, dir.File("out")); }), CZipException::zlibData);
    EXPECT_EQ(Extracted("broken"), expected);
    zip.CloseEntry(std::string(), true);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());

    // Read directly: the bytes come first, the error with the next read.
    ASSERT_TRUE(zip.OpenEntry(0));
    std::string got;
    std::vector<char> buf(65535);
    std::optional<int> code;
    for (;;) {
        try {
            const std::uint32_t n = zip.ReadEntryData(buf.data(), 65535);
            ASSERT_NE(n, 0u);
            got.append(buf.data(), n);
        } catch (const CZipException& x) {
            code = x.m_iCode;
            break;
        }
    }
    EXPECT_EQ(code, CZipException::zlibData);
    EXPECT_EQ(got, expected);
    zip.CloseEntry(std::string(), true);
}

TEST_F(ReadTest, ArchiveCutInsideAnEntryKeepsTheBytesUpToTheCut)
{
    const std::string content = SampleBytes(150000, 5);
    for (const bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        const RawEntry e = deflated ? DeflatedEntry("cut", content) : StoredEntry("cut", content);
        std::vector<std::uint8_t> bytes = BuildArchive({e}, false);
        bytes.resize(30 + 3 + e.data.size() * 6 / 10);
        const std::string cutData = Str(bytes).substr(33);
        const std::string expected = deflated ? InflatePrefix(cutData) : cutData;
        CZipArchive z;
        z.Open(dir.Write("cut.zip", bytes), CZipArchive::zipOpenReadOnly);
        ASSERT_TRUE(z.IsHeaderDamaged());
        EXPECT_EQ(ErrorCode([&] { z.ExtractEntry(0, dir.File("out")); }), CZipException::badZipFile);
        EXPECT_EQ(Extracted("cut"), expected);
        z.CloseEntry(std::string(), true);
        EXPECT_EQ(ErrorCode([&] { z.TestEntry(0); }), CZipException::badZipFile);
        EXPECT_TRUE(z.m_zlibAllocations.empty());
        z.Close();
    }
}

TEST_F(ReadTest, StreamEndingBeforeTheStatedSizeIsFalseWithThePartialFileAndNoCrcError)
{
    const std::string content = SampleBytes(120000, 9);
    RawEntry e = DeflatedEntry("short", content);
    e.data = RawDeflate(content.substr(0, 70000)); // a whole stream, but only of the start
    e.compressedSize = static_cast<std::uint32_t>(e.data.size());
    Open(Write({e}));
    EXPECT_FALSE(zip.ExtractEntry(0, dir.File("out")));
    EXPECT_EQ(Extracted("short"), content.substr(0, 70000));
    EXPECT_FALSE(zip.TestEntry(0));
    EXPECT_EQ(zip.m_iFileOpened, 0);
}

TEST_F(ReadTest, CallbackSeesTotalsAndStopsTheLoop)
{
    const std::string content = SampleBytes(200000, 4);
    Open(Write({DeflatedEntry("big", content), StoredEntry("small", "tiny")}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto record = [&](std::uint64_t total, std::uint64_t done, void* user) {
        EXPECT_EQ(user, nullptr);
        calls.emplace_back(total, done);
        return true;
    };
    EXPECT_TRUE(zip.TestEntry(0, record));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{200000}, std::uint64_t{65535}));
    EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{200000}, std::uint64_t{200000}));

    auto stop = [](std::uint64_t, std::uint64_t, void*) { return false; };
    EXPECT_FALSE(zip.TestEntry(0, stop));
    EXPECT_FALSE(zip.ExtractEntry(0, dir.File("out"), true, {}, stop));
    EXPECT_EQ(Extracted("big"), content.substr(0, 65535));
    // The stopped chunk never enters the test's CRC; extraction has read a small entry
    // whole by then, so its close check passes.
    EXPECT_FALSE(zip.TestEntry(1, stop));
    EXPECT_TRUE(zip.ExtractEntry(1, dir.File("out"), true, {}, stop));
    EXPECT_EQ(zip.m_iFileOpened, 0);
}

TEST_F(ReadTest, RebuiltDataDescriptorEntriesTestAndExtract)
{
    const std::string content = SampleBytes(90000, 21);
    RawEntry stored = StoredEntry("dd-stored", content);
    stored.descriptor = true;
    RawEntry deflated = DeflatedEntry("dd-deflated", content);
    deflated.descriptor = true;
    Open(Write({stored, deflated, StoredEntry("plain", "p")}, false));
    ASSERT_TRUE(zip.IsHeaderDamaged());
    ASSERT_EQ(zip.GetEntryCount(), 3);
    for (std::uint16_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(zip.TestEntry(i));
        EXPECT_TRUE(zip.ExtractEntry(i, dir.File("out")));
    }
    EXPECT_EQ(Extracted("dd-stored"), content);
    EXPECT_EQ(Extracted("dd-deflated"), content);
    EXPECT_TRUE(zip.TestEntry(2));
}

TEST_F(ReadTest, EntryWithUnknownSizeIsNeverReadBackEmpty)
{
    // Descriptor entries whose descriptor is missing: the walk knows where their data ends
    // but not their size or CRC. Their bytes are kept and fail the check instead of passing
    // as empty files.
    const std::string content = SampleBytes(100000, 8);
    RawEntry stored = StoredEntry("lost-stored", content);
    RawEntry deflated = DeflatedEntry("lost-deflated", content);
    for (RawEntry* e : {&stored, &deflated}) {
        e->flags = 8;
        e->crc = e->compressedSize = e->uncompressedSize = 0;
    }
    Open(Write({stored, deflated, StoredEntry("next", "n")}, false));
    ASSERT_TRUE(zip.IsHeaderDamaged());
    CZipFileHeader h;
    ASSERT_TRUE(zip.GetEntryInfo(h, 0));
    ASSERT_EQ(h.m_compressedSize, content.size());
    for (std::uint16_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ErrorCode([&] { zip.TestEntry(i); }), CZipException::badCrc);
        EXPECT_EQ(ErrorCode([&] { zip.ExtractEntry(i, dir.File("out")); }), CZipException::badCrc);
        zip.CloseEntry(std::string(), true);
    }
    EXPECT_EQ(Extracted("lost-stored"), content);
    EXPECT_EQ(Extracted("lost-deflated"), content);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());

    // An empty deflate stream stated as empty is simply empty.
    RawEntry empty = DeflatedEntry("empty", "");
    CZipArchive z;
    z.Open(dir.Write("e.zip", BuildArchive({empty})), CZipArchive::zipOpenReadOnly);
    EXPECT_TRUE(z.TestEntry(0));
}

TEST_F(ReadTest, HugeClaimedSizeIsStreamed)
{
    // The header claims 4 GiB; the stream holds 16 MiB of zeros. It is inflated chunk by
    // chunk, and its early end makes the test fail without a CRC error.
    const std::string zeros(16u << 20, '\0');
    RawEntry e = DeflatedEntry("bomb", zeros);
    e.uncompressedSize = 0xFFFFFFFFu;
    e.crc ^= 1;
    Open(Write({e}));
    std::uint64_t last = 0, calls = 0;
    EXPECT_FALSE(zip.TestEntry(0, [&](std::uint64_t total, std::uint64_t done, void*) {
        EXPECT_EQ(total, 0xFFFFFFFFu);
        EXPECT_LE(done - last, 65535u);
        last = done;
        ++calls;
        return true;
    }));
    EXPECT_EQ(last, zeros.size());
    EXPECT_GT(calls, 250u);
}

TEST_F(ReadTest, CloseFinishesAnEntryBeingRead)
{
    Open(Write({DeflatedEntry("d", SampleBytes(5000, 2))}));
    ASSERT_TRUE(zip.OpenEntry(0));
    char buf[100];
    zip.ReadEntryData(buf, sizeof buf);
    zip.Close();
    EXPECT_TRUE(zip.IsClosed());
    EXPECT_TRUE(zip.m_zlibAllocations.empty());

    // Closing after an error while an entry is open leaves nothing of zlib behind.
    Open(dir.File("a.zip"));
    ASSERT_TRUE(zip.OpenEntry(0));
    zip.ReadEntryData(buf, sizeof buf);
    zip.Close(true);
    EXPECT_TRUE(zip.m_zlibAllocations.empty());
}

TEST_F(ReadTest, DamagedArchiveKeepsEmptyFilesAsFilesAndNamedFoldersAsFolders)
{
    Open(Write({StoredEntry("empty", ""), StoredEntry("folder/", ""), StoredEntry("file.txt", "x")}, false));
    ASSERT_TRUE(zip.IsHeaderDamaged());
    EXPECT_FALSE(zip.IsEntryDirectory(0)) << "no data does not make a folder";
    EXPECT_TRUE(zip.IsEntryDirectory(1));
    for (std::uint16_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(zip.TestEntry(i));
        EXPECT_TRUE(zip.ExtractEntry(i, dir.File("out")));
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("out/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    ASSERT_EQ(::stat(dir.File("out/folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace
