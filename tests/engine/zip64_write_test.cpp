// Writing ZIP64: a record switches to ZIP64 exactly when a classic field would overflow,
// the peers accept what comes out, and deleting from a ZIP64 archive keeps it valid. (A real
// multi-gigabyte entry is exercised by bench/zip64_bench.sh, not here.)

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"
#include "support/PeerCheck.h"
#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace keldor::test;

namespace {

// Every byte offset is compared, not only record boundaries, so the same four bytes inside entry
// data would count as a hit too. Writing the bound as i + 4 <= size keeps the load inside the
// buffer and makes input shorter than four bytes return false; size() - 4 would wrap around there.
bool HasSignature(const std::vector<std::uint8_t>& bytes, std::uint32_t signature)
{
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (keldor::LoadU32(bytes, i) == signature)
            return true;
    return false;
}

// unzip -t, 7zz t and Python's testzip, without extracting (which PeerProblems also does).
std::string PeerTestFailures(const std::string& archive)
{
    // Collects one phrase per failing tool, so an empty string means that all three accepted the
    // archive. The tools' own output is discarded and echo $? puts the exit code in its place, so
    // success reads exactly "0\n". A tool that is not installed gives 127 and counts as a failure.
    std::string failures;
    const std::string q = ShellQuote(archive);
    if (RunCommand("unzip -tqq " + q + " >/dev/null 2>&1; echo $?") != "0\n")
        failures += "unzip -t failed; ";
    if (RunCommand("7zz t -bso0 -bsp0 " + q + " >/dev/null 2>&1; echo $?") != "0\n")
        failures += "7zz t failed; ";
    // testzip returns the name of the first bad entry, or None. With stderr joined to stdout, an
    // exception's traceback also differs from "None\n" and is reported.
    const char* script = "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())";
    if (RunCommand("python3 -c " + ShellQuote(script) + " " + q + " 2>&1") != "None\n")
        failures += "Python testzip failed; ";
    return failures;
}

// ASSERT_TRUE needs a function returning void, and it leaves only this helper: after a failure the
// calling test runs on. Method 8 is deflate, 0 is stored.
void AddData(CZipArchive& zip, const std::string& name, const std::string& data, std::uint64_t sizeHint = 0,
             std::uint16_t method = 8)
{
    CZipFileHeader h;
    h.SetName(name);
    h.m_method = method;
    // The hint only announces a size before any data is written; the entry's real size is what
    // WriteNewEntryData receives.
    h.m_uncompressedSize = sizeHint;
    ASSERT_TRUE(zip.OpenNewEntry(h, {}));
    ASSERT_TRUE(zip.WriteNewEntryData(data.data(), static_cast<std::uint32_t>(data.size())));
    ASSERT_TRUE(zip.CloseNewEntry());
}

} // namespace

TEST(Zip64Write, SmallArchivesStayClassic)
{
    TempDir dir;
    const std::string path = dir.File("small.zip");
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipCreate);
    AddData(zip, "a.txt", "alpha");
    // 100000 bytes no longer fit in 16 bits but are far below the 32-bit limit of the size fields,
    // so nothing here calls for ZIP64.
    AddData(zip, "b.txt", std::string(100000, 'b'));
    zip.Close();
    const auto bytes = ReadFileBytes(path);
    EXPECT_FALSE(HasSignature(bytes, 0x06064b50)) << "no ZIP64 end record";
    EXPECT_FALSE(HasSignature(bytes, 0x07064b50)) << "no ZIP64 locator";
    for (const auto& h : ListArchive(path).headers) {
        // 20 stands for version 2.0, enough for deflate; a ZIP64 record would ask for 45.
        EXPECT_EQ(h.m_versionNeeded, 20) << h.GetName();
        EXPECT_EQ(h.m_extraField.GetSize(), 0u) << h.GetName();
    }
}

TEST(Zip64Write, EntryExpectedPastFourGigabytesGetsRoomInItsLocalHeader)
{
    // The local header comes before the data: an entry announced as 5 GiB gets a ZIP64
    // block there, which the peers must accept even when the data turns out small.
    TempDir dir;
    for (const std::string password : {"", "secret"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const std::string path = dir.File("reserved.zip");
        const std::string data = "announced big, came small\n";
        {
            CZipArchive zip;
            zip.Open(path, CZipArchive::zipCreate);
            zip.SetPassword(password);
            // 5ull << 30 is 5,368,709,120, past the 4,294,967,295 a 32-bit size field can hold.
            // This entry must stay the first one, as the checks below read its local header at
            // offset 0.
            AddData(zip, "big.txt", data, 5ull << 30);
            AddData(zip, "plain.txt", "classic");
            zip.Close();
        }
        const auto bytes = ReadFileBytes(path);
        EXPECT_EQ(keldor::LoadU16(bytes, 4), 45) << "version needed";
        // The compressed size at 18 and the uncompressed size at 22 both hold the marker that
        // sends a reader to the ZIP64 block.
        EXPECT_EQ(keldor::LoadU32(bytes, 18), 0xFFFFFFFFu);
        EXPECT_EQ(keldor::LoadU32(bytes, 22), 0xFFFFFFFFu);
        // The extra field follows the 30 fixed bytes and the name: for "big.txt" that is 30 + 7 =
        // 37. The ZIP64 block has to be the first one in it for the next checks to hold.
        const std::size_t extraAt = 30 + keldor::LoadU16(bytes, 26);
        EXPECT_EQ(keldor::LoadU16(bytes, extraAt), 0x0001);
        EXPECT_EQ(keldor::LoadU16(bytes, extraAt + 2), 16);
        // The 16-byte body holds two 64-bit sizes, the uncompressed one first. It must read 26,
        // the bytes really written, so the announced 5 GiB may not remain in the header.
        EXPECT_EQ(keldor::LoadU64(bytes, extraAt + 4), data.size());
        EXPECT_EQ(PeerProblems(path, {{"big.txt", data}, {"plain.txt", "classic"}}, password), "");

        for (const bool walk : {false, true}) {
            std::vector<std::uint8_t> file = bytes;
            // The end record is 22 bytes long without a comment and keeps the directory's offset
            // at 16, which is 6 bytes before the end of the file. Cutting at that offset drops the
            // directory and the end record but leaves the local headers and data whole.
            if (walk) // the directory lost: the walk reads the local ZIP64 block and descriptor
                file.resize(static_cast<std::size_t>(keldor::LoadU32(bytes, bytes.size() - 6)));
            CZipArchive zip;
            zip.Open(dir.Write("copy.zip", file), CZipArchive::zipOpenReadOnly);
            EXPECT_EQ(zip.IsHeaderDamaged(), walk);
            zip.SetPassword(password);
            ASSERT_EQ(zip.GetEntryCount(), 2);
            CZipFileHeader h;
            ASSERT_TRUE(zip.GetEntryInfo(h, 0));
            EXPECT_EQ(h.m_uncompressedSize, data.size());
            EXPECT_TRUE(zip.TestEntry(0)) << (walk ? "walk" : "directory");
            EXPECT_TRUE(zip.TestEntry(1)) << (walk ? "walk" : "directory");
            zip.Close(true);
        }
    }
}

TEST(Zip64Write, MoreThan65535EntriesAndDeletingBackBelow)
{
    TempDir dir;
    const std::string path = dir.File("many.zip");
    constexpr int kCount = 70000;
    {
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipCreate);
        // Entries 0, 5000 and so on up to 65000 carry data, the rest are empty, which keeps 70000
        // stored entries quick to write. Entry 65000, tested below, is one of those with content.
        for (int i = 0; i < kCount; ++i)
            AddData(zip, "e" + std::to_string(i), i % 5000 == 0 ? "data " + std::to_string(i) : "", 0, 0);
        zip.Close();
    }
    auto bytes = ReadFileBytes(path);
    // 98 is 56 for the ZIP64 end record, 20 for the locator and 22 for the classic end record.
    // Stopping here keeps the subtractions below from wrapping.
    ASSERT_GE(bytes.size(), 98u);
    const std::size_t end = bytes.size() - 22;
    // Counting back from the classic end record, the locator starts 20 bytes earlier and the ZIP64
    // end record 20 + 56 = 76 bytes earlier.
    EXPECT_EQ(keldor::LoadU32(bytes, end - 76), 0x06064b50u) << "ZIP64 end record";
    EXPECT_EQ(keldor::LoadU64(bytes, end - 76 + 32), static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(keldor::LoadU32(bytes, end - 20), 0x07064b50u) << "locator";
    // The locator holds the ZIP64 end record's offset from the start of the file, so it must equal
    // the position just computed.
    EXPECT_EQ(keldor::LoadU64(bytes, end - 20 + 8), end - 76);
    EXPECT_EQ(keldor::LoadU16(bytes, end + 10), 0xFFFF) << "the count reads saturated";
    EXPECT_EQ(keldor::LoadU32(bytes, end + 16), keldor::LoadU64(bytes, end - 76 + 48))
        << "the directory offset fits and stays classic";
    EXPECT_EQ(PeerTestFailures(path), "");

    {
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipOpen);
        EXPECT_FALSE(zip.IsHeaderDamaged()) << zip.GetDamageReason();
        ASSERT_EQ(zip.GetEntryCount(), kCount);
        EXPECT_TRUE(zip.TestEntry(65000));
        std::vector<std::uint32_t> numbers;
        // The indexes are 7, 17 and so on up to 59997, all distinct and in range. 70000 - 6000
        // leaves 64000 entries, which fit the 16-bit count again.
        for (std::uint32_t i = 0; i < 6000; ++i)
            numbers.push_back(i * 10 + 7); // spread over the whole archive
        zip.DeleteEntries(numbers);
        zip.Close();
    }
    bytes = ReadFileBytes(path);
    // A ZIP64 end record would begin 98 bytes before the end, so the last 200 bytes are enough to
    // search.
    EXPECT_FALSE(HasSignature(std::vector<std::uint8_t>(bytes.end() - 200, bytes.end()), 0x06064b50))
        << "below 65,535 entries the end record is classic again";
    EXPECT_EQ(PeerTestFailures(path), "");
    const Listing l = ListArchive(path);
    EXPECT_FALSE(l.damaged);
    ASSERT_EQ(l.names.size(), static_cast<std::size_t>(kCount - 6000));
    EXPECT_EQ(l.names[6], "e6");
    // With e7 gone, e8 moves up to index 7: the survivors keep their order.
    EXPECT_EQ(l.names[7], "e8");
    EXPECT_EQ(l.names.back(), "e69999");
}

TEST(Zip64Write, DeletingFromAPythonZip64ArchiveKeepsItValid)
{
    // force_zip64 makes Python put a ZIP64 block into each local header although the entries are
    // only 700 bytes long.
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(4):
        with z.open('f%d.txt' % i, 'w', force_zip64=True) as f:
            f.write(('line %d\n' % i).encode() * 100)
)";
    TempDir dir;
    const std::string path = dir.File("py.zip");
    int status = 0;
    RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path), &status);
    ASSERT_EQ(status, 0);
    {
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipOpen);
        ASSERT_EQ(zip.GetEntryCount(), 4);
        // Index 1 is f1.txt. Deleting and adding before a single Close makes both changes end up
        // in the same rewritten directory.
        zip.DeleteEntries({1});
        AddData(zip, "added.txt", "added after");
        zip.Close();
    }
    // Rebuilds the text the Python script wrote for entry i: the same line a hundred times.
    auto repeat = [](int i) {
        std::string s;
        for (int k = 0; k < 100; ++k)
            s += "line " + std::to_string(i) + "\n";
        return s;
    };
    EXPECT_EQ(PeerProblems(path, {{"f0.txt", repeat(0)},
                                  {"f2.txt", repeat(2)},
                                  {"f3.txt", repeat(3)},
                                  {"added.txt", "added after"}}),
              "");
}
