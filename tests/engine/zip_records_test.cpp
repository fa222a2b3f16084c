// Records, names, storage and exception rules below the archive facade.

#include "support/ZipBuilder.h"

#include "engine/zip/ZipCentralDir.h"
#include "engine/zip/ZipException.h"
#include "engine/zip/ZipFileHeader.h"
#include "engine/zip/ZipStorage.h"
#include "platform/CodePage.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

using namespace keldor::test;

TEST(ZipNames, StoredNamesBecomeUtf8WithNativeSeparators)
{
    struct Case {
        const char* what;
        std::string stored;
        std::uint16_t flags;
        std::string expected;
    };
    // The byte E4 appears in two unflagged names with different results. In the third case it
    // begins a valid three-byte UTF-8 sequence, so the name is kept; in the fourth a dot follows
    // it, which is not valid UTF-8, so the whole name is decoded as CP437: 80, 81 and E4 become C3
    // 87, C3 BC and CE A3.
    const Case cases[] = {
        {"ascii", "dir\\sub/file.txt", 0, "dir/sub/file.txt"},
        {"utf-8 flag", "caf\xC3\xA9", 0x800, "caf\xC3\xA9"},
        {"unflagged valid utf-8 kept", "\xE4\xB8\x96\xE7\x95\x8C", 0, "\xE4\xB8\x96\xE7\x95\x8C"},
        {"cp437 decoded", "\x80\x81\xE4.txt", 0, "\xC3\x87\xC3\xBC\xCE\xA3.txt"},
        {"flagged but invalid stays as stored", "\xFF", 0x800, "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CZipFileHeader h;
        h.m_flags = c.flags;
        h.SetName(c.stored);
        h.ConvertCharset(false);
        h.ConvertSlashes(true);
        EXPECT_EQ(h.GetName(), c.expected);
    }
}

TEST(ZipNames, WritingSetsTheUtf8FlagOnlyWhenNeeded)
{
    CZipFileHeader ascii;
    ascii.SetName("plain/name.txt");
    ascii.ConvertCharset(true);
    EXPECT_EQ(ascii.m_flags, 0);

    CZipFileHeader wide;
    wide.SetName("\xC3\xA9t\xC3\xA9.txt");
    wide.ConvertCharset(true);
    EXPECT_EQ(wide.m_flags & 0x800, 0x800);
    EXPECT_EQ(wide.GetName(), "\xC3\xA9t\xC3\xA9.txt");
    // PrepareForWrite rebuilds the flags, so the 0x800 set by ConvertCharset has to be carried
    // across. The added 2 is the value PrepareForWriteFlags expects for a deflated entry without
    // encryption.
    EXPECT_TRUE(wide.PrepareForWrite(false, false));
    EXPECT_EQ(wide.m_flags, 0x800 | 2) << "the name's flag survives the reset";

    EXPECT_EQ(keldor::Utf8ToCp437("\xC3\x87\xC3\xBC"), "\x80\x81");
    EXPECT_EQ(keldor::Utf8ToCp437("\xE2\x82\xAC"), "?") << "no CP437 euro sign";
}

TEST(ZipNames, NameEndsAtZeroByte)
{
    CZipFileHeader h;
    // The length 7 is needed: built from the bare literal, the string would already end at the
    // zero and the cut in the header would go untested.
    h.SetName(std::string("abc\0def", 7));
    EXPECT_EQ(h.GetName(), "abc");
    // Filling the buffer directly goes round SetName, so here GetName itself has to stop at the
    // zero.
    h.m_fileName.Assign("xy\0z", 4); // as read from a central header
    EXPECT_EQ(h.GetName(), "xy");
    h.SetName("");
    EXPECT_TRUE(h.m_fileName.IsEmpty());
}

TEST(ZipFileHeader, PrepareForWriteFlags)
{
    struct Case {
        std::uint16_t method;
        bool spanned, encrypted;
        std::uint16_t flags, methodAfter;
        std::uint32_t compressed;
    };
    // Flags add up from bits: 1 for encryption, 2 for deflate, 8 for a data descriptor, which
    // spanned and encrypted entries both get. Deflated and encrypted is 1 + 2 + 8 = 11, stored and
    // encrypted 1 + 8 = 9. Method 12 is written as 8. An encrypted entry starts with a compressed
    // size of 12, the length of its encryption header.
    const Case cases[] = {
        {8, false, false, 2, 8, 0},   {0, false, false, 0, 0, 0},   {12, false, false, 2, 8, 0},
        {8, true, false, 10, 8, 0},   {8, false, true, 11, 8, 12},  {0, false, true, 9, 0, 12},
    };
    for (const auto& c : cases) {
        CZipFileHeader h;
        h.m_method = c.method;
        // A nonzero start value makes the reset to 0 below visible.
        h.m_crc32 = 77;
        h.SetName("n");
        ASSERT_TRUE(h.PrepareForWrite(c.spanned, c.encrypted));
        EXPECT_EQ(h.m_flags, c.flags);
        EXPECT_EQ(h.m_method, c.methodAfter);
        EXPECT_EQ(h.m_compressedSize, c.compressed);
        EXPECT_EQ(h.m_crc32, 0u);
        EXPECT_EQ(h.m_versionNeeded, 20);
    }
    CZipFileHeader tooLong;
    // The comment length is a 16-bit field in the record, so 70000 bytes cannot be stated and the
    // header is refused.
    tooLong.m_comment.Resize(70000);
    EXPECT_FALSE(tooLong.PrepareForWrite(false, false));
}

TEST(ZipFileHeader, DosTimes)
{
    CZipFileHeader h;
    h.m_dosDate = 0; // 1980, month 0, day 0: normalised to 30 November 1979
    h.m_dosTime = 0;
    const std::time_t t = h.GetModTime();
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 1979);
    EXPECT_EQ(tm.tm_mon + 1, 11);
    EXPECT_EQ(tm.tm_mday, 30);

    std::tm old{};
    old.tm_year = 75;
    old.tm_mon = 5;
    old.tm_mday = 17;
    old.tm_hour = 10;
    // With -1, mktime works out daylight saving itself, so hour 10 is still hour 10 when converted
    // back to local time.
    old.tm_isdst = -1;
    h.SetModTime(std::mktime(&old));
    EXPECT_EQ(h.m_dosDate >> 9, 0) << "years before 1980 store year bits 0";
    EXPECT_EQ((h.m_dosDate >> 5) & 15, 6);
    EXPECT_EQ(h.m_dosDate & 31, 17);
    EXPECT_EQ(h.m_dosTime >> 11, 10);
}

TEST(ZipStorage, WritePositionCountsBufferedBytes)
{
    TempDir dir;
    const std::string path = dir.File("w.zip");
    CZipStorage s;
    s.Open(path, CZipStorage::modeCreate);
    CZipFileHeader h;
    // With neither name nor extra field the local header is just its fixed 30 bytes.
    h.SetName("");
    h.m_extraField.Resize(0);
    h.WriteLocalHeader(s);
    EXPECT_EQ(s.GetWritePosition(), 30u);
    EXPECT_EQ(h.m_localHeaderOffset, 0u);
    EXPECT_EQ(ReadFileBytes(path).size(), 0u) << "nothing reaches the file before a flush";
    const std::string big(70000, 'b');
    s.Write(big.data(), static_cast<std::uint32_t>(big.size()), false);
    EXPECT_EQ(s.GetWritePosition(), 70030u);
    s.Close(false);
    EXPECT_EQ(ReadFileBytes(path).size(), 70030u);
}

TEST(ZipStorage, ReadingToTheEndAndPastIt)
{
    TempDir dir;
    const std::string path = dir.Write("r.bin", std::string(10, 'r'));
    CZipStorage s;
    s.Open(path, CZipStorage::modeOpenReadOnly);
    s.DetectSpanning(0);
    char buf[16];
    EXPECT_EQ(s.Read(buf, 10, true), 10u);
    // Rewinding makes all 10 bytes available again, so asking for 11 fails by exactly one byte.
    s.m_pFile->SeekToBegin();
    try {
        s.Read(buf, 11, false);
        FAIL() << "a read past a one-file archive must raise";
    } catch (const CZipException& e) {
        // Cause 10 is what CausesFollowTheCodeTable lists for code -101.
        EXPECT_EQ(e.m_iCause, 10);
        EXPECT_EQ(e.m_szFileName, path);
    }
}

TEST(ZipStorage, NumberedVolumesReadInPlace)
{
    TempDir dir;
    dir.Write("a.000", std::string("first-"));
    dir.Write("a.001", std::string("second-"));
    const std::string last = dir.Write("a.zip", std::string("third"));
    CZipStorage s;
    s.Open(last, CZipStorage::modeOpenReadOnly);
    // The argument is the number of the last volume, counted from 0, so 2 means three files with
    // a.zip as the last.
    s.DetectSpanning(2);
    EXPECT_EQ(s.GetSpanMode(), -1);
    EXPECT_EQ(s.GetNumberedVolumeName(false), dir.File("a.002"));
    s.ChangeVolume(0);
    EXPECT_EQ(s.m_pFile->GetFilePath(), dir.File("a.000"));
    // 6 + 7 + 5 bytes: the three volumes together.
    std::string buf(18, '\0');
    EXPECT_EQ(s.Read(buf.data(), 18, false), 18u) << "a read runs on into the next volumes";
    EXPECT_EQ(buf, "first-second-third");
    EXPECT_EQ(s.m_iCurrentDisk, 2);
    EXPECT_THROW(s.Read(buf.data(), 1, false), CZipException) << "nothing after the last";

    // A missing volume raises the I/O error and leaves the current volume usable.
    std::filesystem::remove(dir.File("a.001"));
    // Starting from volume 0 shows that a failed change leaves both the disk number and the open
    // file alone.
    s.ChangeVolume(0);
    EXPECT_THROW(s.ChangeVolume(1), keldor::FileError);
    EXPECT_EQ(s.m_iCurrentDisk, 0);
    EXPECT_TRUE(s.m_pFile->IsOpen());
}

TEST(ZipStorage, ExistingSpannedArchiveOpensReadOnlyAndUnbuffered)
{
    TempDir dir;
    const std::string path = dir.Write("s.zip", std::string("x"));
    CZipStorage s;
    s.Open(path, CZipStorage::modeOpen);
    EXPECT_EQ(s.m_writeBuffer.GetSize(), 65535u);
    // Only the one file exists; detection takes it as volume 3 without opening the earlier ones.
    s.DetectSpanning(3);
    EXPECT_EQ(s.m_iSpanMode, CZipStorage::spanNumbered);
    EXPECT_EQ(s.m_iLastDisk, 3);
    EXPECT_EQ(s.m_writeBuffer.GetSize(), 0u);
}

TEST(ZipException, CausesFollowTheCodeTable)
{
    // Causes run in step with the codes: n gives n + 1 for 1 and 2, -n gives n + 3 down to -6, and
    // -n gives n - 91 from -101 on (-109 gives 18). Code 19 lies outside these runs and gets 1.
    const std::pair<int, int> table[] = {{1, 2},     {2, 3},     {-1, 4},    {-3, 6},
                                         {-6, 9},    {-101, 10}, {-102, 11}, {-103, 12},
                                         {-107, 16}, {-108, 17}, {-109, 18}, {19, 1}};
    for (const auto& [code, cause] : table)
        EXPECT_EQ(CZipException(code, "x").m_iCause, cause) << code;
}

TEST(ZipNameIndex, OrderAndSearch)
{
    CZipCentralDir dir;
    for (const char* n : {"b", "B", "a", "c", "b"}) {
        dir.m_headers.push_back(std::make_unique<CZipFileHeader>());
        dir.m_headers.back()->SetName(n);
    }
    dir.BuildNameIndex();
    std::vector<std::string> order;
    std::vector<int> numbers;
    for (const auto& f : dir.m_nameIndex) {
        order.push_back(f.m_pHeader->GetName());
        numbers.push_back(f.m_uIndex);
    }
    // Names sort without regard to case first; case only breaks the tie, which puts "B" before "b"
    // but after "a".
    EXPECT_EQ(order, (std::vector<std::string>{"a", "B", "b", "b", "c"}));
    EXPECT_EQ(numbers, (std::vector<int>{2, 1, 4, 0, 3})) << "later duplicate in front";

    // One-by-one insertion gives the same order.
    CZipCentralDir again;
    // The second index holds plain pointers to headers that dir owns, so dir must outlive its use.
    for (std::size_t i = 0; i < dir.m_headers.size(); ++i)
        again.InsertNameIndex(dir.m_headers[i].get(), static_cast<std::uint16_t>(i));
    for (std::size_t i = 0; i < dir.m_nameIndex.size(); ++i)
        EXPECT_EQ(again.m_nameIndex[i].m_uIndex, dir.m_nameIndex[i].m_uIndex);

    // A search returns a position in m_nameIndex, not an entry number, hence the lookup of
    // m_uIndex; -1 means not found.
    EXPECT_EQ(dir.m_nameIndex[static_cast<std::size_t>(dir.SearchNameIndex("B", true))].m_uIndex, 1);
    EXPECT_GE(dir.SearchNameIndex("C", false), 0);
    EXPECT_EQ(dir.SearchNameIndex("C", true), -1);

    // Removing a duplicate drops exactly its own index element.
    dir.RemoveEntry(0);
    // Entries behind the removed one move down by one, and their index numbers must follow: 2, 1,
    // 4, 3 become 1, 0, 3, 2. The loop checks that each element still points at the header its
    // number names.
    ASSERT_EQ(dir.m_nameIndex.size(), 4u);
    for (const auto& f : dir.m_nameIndex)
        EXPECT_EQ(f.m_pHeader, dir.m_headers[f.m_uIndex].get());
}
