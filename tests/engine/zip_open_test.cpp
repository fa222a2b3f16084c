// Opening archives built byte by byte, one rule per case: the end-record search, bytes in
// front of the archive, the rebuild walk and its mends, and malformed lengths.

#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

using namespace keldor::test;
using Names = std::vector<std::string>;

namespace {

std::vector<std::uint8_t> TwoEntries(const std::string& comment = {})
{
    ZipBuilder b;
    b.AddEntry({.name = "a.txt", .data = "alpha"});
    b.AddEntry({.name = "dir/b.txt", .data = "bravo bravo"});
    return b.Finish(comment);
}

} // namespace

TEST(ZipOpen, EndRecordSearchRules)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Names names;
        bool damaged;
    };
    std::vector<Case> cases;

    cases.push_back({"bare end record", ZipBuilder().Finish(), {}, false});
    cases.push_back({"plain archive", TwoEntries(), {"a.txt", "dir/b.txt"}, false});
    {
        // The last signature wins, even inside the comment: a fake empty end record there
        // makes the archive read as empty and intact.
        ZipBuilder inner;
        const std::string fake = Str(inner.Finish());
        cases.push_back({"end record inside the comment", TwoEntries("note " + fake), {}, false});
        // With text behind it, its comment no longer reaches the file's end and the true
        // record, whose comment does, is taken.
        cases.push_back({"end record inside the comment, text behind it", TwoEntries("note " + fake + " more"),
                         {"a.txt", "dir/b.txt"}, false});
    }
    {
        // Bytes appended after the archive that begin like an end record but have no room
        // for one are not taken for it.
        auto bytes = TwoEntries();
        for (const char c : std::string("PK\x05\x06xyz"))
            bytes.push_back(static_cast<std::uint8_t>(c));
        cases.push_back({"signature in the last bytes", bytes, {"a.txt", "dir/b.txt"}, false});
    }
    {
        // Comment length chosen so that the signature straddles the first 32768-byte block.
        const std::string comment(32748, 'x');
        cases.push_back({"signature across search blocks", TwoEntries(comment),
                         {"a.txt", "dir/b.txt"}, false});
    }
    {
        // A maximal comment puts the end record exactly 65557 bytes from the end.
        const std::string comment(65535, 'c');
        cases.push_back({"longest comment", TwoEntries(comment), {"a.txt", "dir/b.txt"}, false});
    }
    {
        // One byte more than the reach: the record is not found, the walk takes over.
        auto bytes = TwoEntries(std::string(65535, 'c'));
        bytes.push_back('!');
        // The comment length field now disagrees with the file, but the record itself is
        // out of reach, so the list comes from the local headers.
        cases.push_back({"end record out of reach", bytes, {"a.txt", "dir/b.txt"}, true});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Listing l = ListArchive(dir.Write("t.zip", c.bytes));
        EXPECT_EQ(l.names, c.names);
        EXPECT_EQ(l.damaged, c.damaged);
    }
}

TEST(ZipOpen, BytesInFrontOfTheArchiveAreCounted)
{
    TempDir dir;
    ZipBuilder b;
    const std::string stub(1000, '\x7f');
    b.Raw(stub);
    b.SetBase(stub.size());
    b.AddEntry({.name = "inside.txt", .data = "payload"});
    const Listing l = ListArchive(dir.Write("sfx.exe", b.Finish()));
    EXPECT_FALSE(l.damaged);
    EXPECT_EQ(l.bytesBeforeZip, 1000u);
    EXPECT_EQ(l.names, Names{"inside.txt"});
}

TEST(ZipOpen, RebuildWalkCases)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Names names;
        std::vector<std::uint64_t> compressedSizes;
    };
    std::vector<Case> cases;
    {
        ZipBuilder b;
        b.AddEntry({.name = "one", .data = "11111"});
        b.AddEntry({.name = "two", .data = "2222222222"});
        cases.push_back({"no directory, no end record", b.Bytes(), {"one", "two"}, {5, 10}});
    }
    {
        ZipBuilder b;
        b.AddEntry({.name = "one", .data = "11111"});
        b.AddEntry({.name = "two", .data = std::string(100, 'z')});
        auto bytes = b.Bytes();
        bytes.resize(bytes.size() - 40); // cut inside the second entry's data
        cases.push_back({"truncated inside data: stated size kept", bytes, {"one", "two"}, {5, 100}});
    }
    {
        // Directory present but its second header's signature is broken: the walk alone
        // gives the list, so no entry appears twice and no half-read one appears at all.
        ZipBuilder b;
        b.AddEntry({.name = "one", .data = "11111"});
        b.AddEntry({.name = "two", .data = "22"});
        const std::size_t dirAt = b.WriteDirectory();
        b.WriteEnd();
        auto bytes = b.Bytes();
        const std::size_t second = dirAt + 46 + 3;
        bytes[second] = 'X'; // second central header's signature
        cases.push_back({"second central header bad", bytes, {"one", "two"}, {5, 2}});
    }
    {
        // Leading garbage and no directory: the walk finds the first local header itself.
        ZipBuilder b;
        b.Raw(std::string(777, 'g'));
        b.AddEntry({.name = "late", .data = "data"});
        cases.push_back({"garbage in front, no directory", b.Bytes(), {"late"}, {4}});
    }
    {
        // A stub in front, directory and end record overwritten (a damaged self-extractor).
        ZipBuilder b;
        b.Raw(std::string(5000, '\x90'));
        b.SetBase(5000);
        b.AddEntry({.name = "x.bin", .data = "xx"});
        b.AddEntry({.name = "y.bin", .data = "yyy"});
        const std::size_t dirAt = b.WriteDirectory();
        b.WriteEnd();
        auto& bytes = b.Bytes();
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(dirAt), bytes.end(), 0);
        cases.push_back({"self-extractor with overwritten directory", bytes,
                         {"x.bin", "y.bin"}, {2, 3}});
    }
    {
        // An entry with a name length of 0 ends the walk.
        ZipBuilder b;
        b.AddEntry({.name = "kept", .data = "k"});
        b.AddEntry({.name = "", .data = "gone"});
        b.AddEntry({.name = "after", .data = "a"});
        cases.push_back({"empty name ends the walk", b.Bytes(), {"kept"}, {1}});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Listing l = ListArchive(dir.Write("t.zip", c.bytes));
        EXPECT_TRUE(l.damaged);
        EXPECT_EQ(l.names, c.names);
        std::vector<std::uint64_t> sizes;
        for (const auto& h : l.headers)
            sizes.push_back(h.m_compressedSize);
        EXPECT_EQ(sizes, c.compressedSizes);
    }
}

// Entries written with a data descriptor carry zeros in their local header; the walk must
// give them the true CRC and sizes from the descriptor, or their data would read back
// empty and pass its CRC check.
TEST(ZipOpen, WalkTakesSizesFromDataDescriptors)
{
    TempDir dir;
    const std::string tricky = "head PK\x03\x04 fake header inside the data, tail";
    struct Case {
        const char* what;
        FixtureEntry entry;
    };
    const Case cases[] = {
        {"descriptor with signature", {.name = "s.txt", .data = "signed descriptor", .descriptor = true}},
        {"descriptor without signature",
         {.name = "n.txt", .data = "bare descriptor", .descriptor = true, .descriptorSig = false}},
        {"local signature inside the data", {.name = "t.txt", .data = tricky, .descriptor = true}},
        {"same, descriptor without signature",
         {.name = "u.txt", .data = tricky, .descriptor = true, .descriptorSig = false}},
        {"empty entry", {.name = "e.txt", .data = "", .descriptor = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool last : {false, true}) {
            SCOPED_TRACE(last ? "last entry, end record removed" : "middle entry, no directory");
            ZipBuilder b;
            b.AddEntry({.name = "first", .data = "1"});
            b.AddEntry(c.entry);
            if (!last)
                b.AddEntry({.name = "next", .data = "nn"});
            std::vector<std::uint8_t> bytes;
            if (last) {
                b.WriteDirectory(); // the directory follows the data, its end record is gone
                bytes = b.Bytes();
            } else {
                bytes = b.Bytes();
            }
            const Listing l = ListArchive(dir.Write("dd.zip", bytes));
            ASSERT_TRUE(l.damaged);
            ASSERT_GE(l.headers.size(), 2u);
            EXPECT_EQ(l.names[1], c.entry.name);
            const CZipFileHeader& h = l.headers[1];
            EXPECT_EQ(h.m_crc32, Crc(c.entry.data));
            EXPECT_EQ(h.m_compressedSize, c.entry.data.size());
            EXPECT_EQ(h.m_uncompressedSize, c.entry.data.size());
            if (!last) {
                EXPECT_EQ(l.names, (Names{"first", c.entry.name, "next"}));
            }
        }
    }
}

// A streamed archive of many small entries (bsdtar, Java and Go write to a pipe this way)
// with its directory cut off: every entry, not only the first few hundred, gets the CRC
// and sizes of its own descriptor, with and without the descriptor's signature.
TEST(ZipOpen, WalkFindsTheDescriptorOfEveryStreamedEntry)
{
    TempDir dir;
    for (const bool sig : {true, false}) {
        SCOPED_TRACE(sig ? "descriptors with signature" : "descriptors without signature");
        ZipBuilder b;
        constexpr int kEntries = 2000;
        std::vector<std::string> data;
        for (int i = 0; i < kEntries; ++i) {
            data.push_back("entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x'));
            b.AddEntry({.name = "f" + std::to_string(i), .data = data.back(), .descriptor = true,
                        .descriptorSig = sig});
        }
        const Listing l = ListArchive(dir.Write("streamed.zip", b.Bytes()));
        ASSERT_TRUE(l.damaged);
        ASSERT_EQ(l.headers.size(), static_cast<std::size_t>(kEntries));
        int wrong = 0;
        for (int i = 0; i < kEntries; ++i) {
            const CZipFileHeader& h = l.headers[static_cast<std::size_t>(i)];
            if (h.m_crc32 != Crc(data[static_cast<std::size_t>(i)]) ||
                h.m_compressedSize != data[static_cast<std::size_t>(i)].size())
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ZipOpen, InconsistentDescriptorKeepsTheMeasuredStretch)
{
    // No descriptor matches the data's length: the entry's size is the distance from its
    // data to the next local header, and its CRC stays as the local header states it.
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "first", .data = "1"});
    const std::size_t at = b.AddEntry({.name = "bad", .data = "0123456789", .descriptor = true});
    auto& bytes = b.Bytes();
    const std::size_t descSize = at + 30 + 3 + 10 + 8;
    bytes[descSize] = 99; // descriptor's compressed size no longer fits
    b.AddEntry({.name = "next", .data = "n"});
    const Listing l = ListArchive(dir.Write("bad.zip", b.Bytes()));
    ASSERT_EQ(l.names, (Names{"first", "bad", "next"}));
    EXPECT_EQ(l.headers[1].m_compressedSize, 10u + 16u);
    EXPECT_EQ(l.headers[1].m_crc32, 0u);
}

TEST(ZipOpen, FailuresThatEscapeOpen)
{
    TempDir dir;
    CZipArchive zip;
    // Nothing to rebuild from: irreparable, its own error type.
    for (const std::string& bytes : {std::string(), std::string("not an archive at all"),
                                     std::string(100000, '\0')}) {
        const std::string path = dir.Write("none.zip", bytes);
        EXPECT_THROW(zip.Open(path, CZipArchive::zipOpenReadOnly), keldor::RebuildError);
        EXPECT_TRUE(zip.IsClosed());
        EXPECT_TRUE(zip.IsClosed(false)) << "a failed open leaves no file behind";
    }
    EXPECT_THROW(zip.Open(dir.File("missing.zip")), keldor::FileError);
    std::filesystem::create_directory(dir.File("folder.zip"));
    EXPECT_THROW(zip.Open(dir.File("folder.zip")), keldor::FileError);
    EXPECT_THROW(zip.Open(dir.File("span.zip"), CZipArchive::zipCreateSpan), CZipException);
    // The archive object is still usable afterwards.
    zip.Open(dir.Write("ok.zip", TwoEntries()), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.GetEntryCount(), 2);
}

TEST(ZipOpen, MalformedLengthsNeverReadPastTheFile)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::size_t field; // offset into the directory of the field to overwrite
        std::uint16_t value;
    };
    const Case cases[] = {
        {"name length 65535", 28, 0xFFFF},
        {"extra length 65535", 30, 0xFFFF},
        {"comment length 65535", 32, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder b;
        b.AddEntry({.name = "a.txt", .data = "alpha"});
        const std::size_t dirAt = b.WriteDirectory();
        b.WriteEnd();
        auto bytes = b.Bytes();
        bytes[dirAt + c.field] = static_cast<std::uint8_t>(c.value);
        bytes[dirAt + c.field + 1] = static_cast<std::uint8_t>(c.value >> 8);
        const Listing l = ListArchive(dir.Write("m.zip", bytes));
        EXPECT_TRUE(l.damaged);
        ASSERT_FALSE(l.names.empty());
        EXPECT_EQ(l.names.back(), "a.txt") << "the walk still finds the entry";
    }
    {
        // End record claims 65535 entries, a directory at offset 0 and a huge size.
        ZipBuilder b;
        b.AddEntry({.name = "a.txt", .data = "alpha"});
        b.WriteDirectory();
        b.WriteEnd();
        auto bytes = b.Bytes();
        const std::size_t end = bytes.size() - 22;
        for (std::size_t i : {end + 8, end + 9, end + 10, end + 11, end + 12, end + 13, end + 14, end + 15})
            bytes[i] = 0xFF;
        const Listing l = ListArchive(dir.Write("m.zip", bytes));
        EXPECT_TRUE(l.damaged);
        EXPECT_EQ(l.names.back(), "a.txt");
    }
}

TEST(ZipOpen, MaximumEntryCount)
{
    TempDir dir;
    ZipBuilder b;
    for (int i = 0; i < 65535; ++i)
        b.AddEntry({.name = "f" + std::to_string(i), .data = ""});
    const auto localOnly = b.Bytes();
    const Listing intact = ListArchive(dir.Write("max.zip", b.Finish()));
    EXPECT_FALSE(intact.damaged);
    ASSERT_EQ(intact.names.size(), 65535u);
    EXPECT_EQ(intact.names[65534], "f65534");

    // The walk goes on past 65,535 entries: entry numbers are 32-bit.
    ZipBuilder more;
    more.Raw(localOnly);
    more.AddEntry({.name = "overflow1", .data = ""});
    more.AddEntry({.name = "overflow2", .data = ""});
    const Listing walked = ListArchive(dir.Write("more.zip", more.Bytes()));
    EXPECT_TRUE(walked.damaged);
    ASSERT_EQ(walked.names.size(), 65537u);
    EXPECT_NE(std::find(walked.names.begin(), walked.names.end(), "overflow2"), walked.names.end());
}

TEST(ZipOpen, LookUpAndFolders)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "Readme.TXT", .data = "r"});
    b.AddEntry({.name = "docs\\guide.txt", .data = "g"});
    b.AddEntry({.name = "docs/", .data = "", .attributes = 0x10});
    b.AddEntry({.name = "twin", .data = "1"});
    b.AddEntry({.name = "twin", .data = "2"});
    const auto bytes = b.Finish();

    CZipArchive zip;
    zip.Open(dir.Write("l.zip", bytes), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.FindEntry("Readme.TXT", true), 0);
    EXPECT_EQ(zip.FindEntry("readme.txt", true), -1);
    EXPECT_EQ(zip.FindEntry("README.txt", false), 0);
    EXPECT_EQ(zip.FindEntry("docs/guide.txt", true), 1) << "backslashes read as '/'";
    EXPECT_EQ(zip.FindEntry("twin", true), 4) << "the later duplicate sits in front";
    EXPECT_EQ(zip.FindEntry("nope", false), -1);
    EXPECT_TRUE(zip.IsEntryDirectory(2));
    EXPECT_FALSE(zip.IsEntryDirectory(1));
    EXPECT_FALSE(zip.IsEntryDirectory(999));
    CZipFileHeader h;
    EXPECT_FALSE(zip.GetEntryInfo(h, 5));
    zip.EnableNameIndex(false);
    EXPECT_EQ(zip.FindEntry("twin", true), 4) << "look-up turns the index back on";
    zip.Close();
    EXPECT_EQ(zip.FindEntry("twin", true), -1);
    EXPECT_FALSE(zip.GetEntryInfo(h, 0));

    // Damaged: no attributes survive, an entry without data counts as a folder, and the
    // index is built on the first look-up.
    ZipBuilder d;
    d.AddEntry({.name = "folder/", .data = ""});
    d.AddEntry({.name = "file", .data = "x"});
    zip.Open(dir.Write("d.zip", d.Bytes()), CZipArchive::zipOpenReadOnly);
    ASSERT_TRUE(zip.m_centralDir.m_bHeaderDamaged);
    EXPECT_TRUE(zip.m_centralDir.m_nameIndex.empty());
    EXPECT_TRUE(zip.IsEntryDirectory(0));
    EXPECT_FALSE(zip.IsEntryDirectory(1));
    EXPECT_THROW(zip.IsEntryDirectory(2), std::invalid_argument);
    EXPECT_EQ(zip.FindEntry("file", true), 1);
}

TEST(ZipOpen, CreatedArchiveClosesToABareEndRecord)
{
    TempDir dir;
    const std::string path = dir.File("new.zip");
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipCreate);
    EXPECT_FALSE(zip.IsClosed());
    zip.Close();
    const auto bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(bytes[0], 0x50);
    EXPECT_EQ(bytes[3], 0x06);
    const Listing l = ListArchive(path);
    EXPECT_FALSE(l.damaged);
    EXPECT_TRUE(l.names.empty());
}

TEST(ZipOpen, OpeningNeverChangesTheArchive)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "a", .data = "aaa"});
    const auto bytes = b.Bytes(); // damaged: no directory
    const std::string path = dir.Write("keep.zip", bytes);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpen);
    EXPECT_TRUE(zip.m_centralDir.m_bHeaderDamaged);
    zip.Close();
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(ZipOpen, DescriptorBeforeAnOverwrittenDirectory)
{
    // With its signature a descriptor is recognised wherever it is, so the last entry gets
    // its sizes even when the directory after it is garbage.
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "first", .data = "1"});
    b.AddEntry({.name = "last", .data = "the last entry's data", .descriptor = true});
    const std::size_t dirAt = b.WriteDirectory();
    b.WriteEnd();
    auto bytes = b.Bytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(dirAt), bytes.end() - 22, 0xEE);
    const Listing l = ListArchive(dir.Write("o.zip", bytes));
    ASSERT_TRUE(l.damaged);
    ASSERT_EQ(l.names.back(), "last");
    EXPECT_EQ(l.headers.back().m_compressedSize, 21u);
    EXPECT_EQ(l.headers.back().m_crc32, Crc("the last entry's data"));
}
