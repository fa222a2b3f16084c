// An entry whose header states a size its data do not have: a stream that ends after ten
// bytes of a stated four gigabytes (or a stored entry whose two sizes differ) is damaged,
// although every byte it has checks out against the CRC. The decoded size is the truth.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>

#include <filesystem>


using namespace keldor::test;

namespace {

constexpr const char* kData = "ten bytes!";

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t Find(const std::vector<std::uint8_t>& bytes, std::uint32_t signature, std::size_t from)
{
    for (std::size_t i = from; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == (signature & 0xFF) && bytes[i + 1] == ((signature >> 8) & 0xFF) &&
            bytes[i + 2] == ((signature >> 16) & 0xFF) && bytes[i + 3] == (signature >> 24))
            return i;
    return std::string::npos;
}

struct SizeCase {
    const char* label;
    std::uint16_t method;
    bool descriptor;
    std::int64_t statedPlain;  // the uncompressed size every header states (-1: the true one)
    std::int64_t statedPacked; // the compressed size every header states (-1: the true one)
    bool sound;
};

// One entry "a.txt" holding kData, whose sizes read as the case states in the local header
// (or its data descriptor) and the central directory alike.
std::vector<std::uint8_t> Archive(const SizeCase& c)
{
    FixtureEntry e;
    e.name = "a.txt";
    e.method = c.method;
    e.descriptor = c.descriptor;
    e.data = c.method == 8 ? RawDeflate(kData) : std::string(kData);
    if (c.method == 8)
        e.plain = std::string(kData);
    ZipBuilder b;
    const std::size_t local = b.AddEntry(e);
    std::vector<std::uint8_t> bytes = b.Finish();
    const std::size_t central = Find(bytes, 0x02014b50, local);
    // Local header: sizes at 18 and 22; descriptor after the data: sizes at 8 and 12;
    // central header: sizes at 20 and 24.
    const std::size_t fields = c.descriptor ? Find(bytes, 0x08074b50, local) + 8 : local + 18;
    for (const auto& [at, stated] : {std::pair{fields, c.statedPacked}, std::pair{fields + 4, c.statedPlain},
                                     std::pair{central + 20, c.statedPacked}, std::pair{central + 24, c.statedPlain}})
        if (stated >= 0)
            Put32(bytes, at, static_cast<std::uint32_t>(stated));
    return bytes;
}

} // namespace

TEST(StatedSize, AnEntryThatDecodesToAnotherSizeIsDamaged)
{
    constexpr std::int64_t kFourGiB = 0xFFFFFFF0;
    // A stored entry that states more data than the file holds reads on into the directory,
    // whose bytes fail the CRC: that is damage of its own, not told by its size.
    const SizeCase cases[] = {
        {"stored, honest", 0, false, -1, -1, true},
        {"deflated, honest", 8, false, -1, -1, true},
        {"deflated, honest, descriptor", 8, true, -1, -1, true},
        {"stored, 4 GB stated", 0, false, kFourGiB, -1, false},
        {"stored, 4 GB stated, descriptor", 0, true, kFourGiB, -1, false},
        {"stored, 4 bytes of data stated", 0, false, -1, 4, false},
        {"deflated, 4 GB stated", 8, false, kFourGiB, -1, false},
        {"deflated, 4 GB stated, descriptor", 8, true, kFourGiB, -1, false},
        // Small enough to be inflated whole: the whole-buffer path rejects it, the stream
        // behind it must too.
        {"deflated, 1000 bytes stated", 8, false, 1000, -1, false},
        {"deflated, 1000 bytes stated, descriptor", 8, true, 1000, -1, false},
        // Runs on past the size stated, to an end that no wrap of a 32-bit size explains.
        {"deflated, 5 bytes stated", 8, false, 5, -1, false},
        {"deflated, 5 bytes stated, descriptor", 8, true, 5, -1, false},
    };
    TempDir dir;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.label);
        CZipArchive zip;
        zip.Open(dir.Write("s.zip", Archive(c)), CZipArchive::zipOpenReadOnly);
        ASSERT_EQ(zip.GetEntryCount(), 1);
        bool tested = false;
        try {
            tested = zip.TestEntry(0);
        } catch (const CZipException& e) {
            ADD_FAILURE() << e.what(); // a size that is a lie is told, not thrown
        }
        EXPECT_EQ(tested, c.sound);
        if (!c.sound) {
            EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Data);
            EXPECT_EQ(zip.GetLastFailureReason(), "the data decoded are not the size the entry states");
        }
        EXPECT_EQ(zip.m_iFileOpened, 0);
        zip.Close(true);
    }
}

// A repair's thread ahead stops a test where decoding the entry in one piece fails, and finds
// its good front instead. A stream that goes on past the size stated is streamed all the same,
// so the thread says what the repair itself would: that the size is wrong.
TEST(StatedSize, AStreamThatGoesOnIsStreamedWhereAWholeFailureWouldEndTheTest)
{
    TempDir dir;
    for (const bool descriptor : {false, true}) {
        SCOPED_TRACE(descriptor);
        CZipArchive zip;
        zip.Open(dir.Write("s.zip", Archive({"", 8, descriptor, 5, -1, false})), CZipArchive::zipOpenReadOnly);
        zip.m_streamWhenWholeFails = false;
        EXPECT_FALSE(zip.TestEntry(0));
        EXPECT_FALSE(zip.m_wholeRejected); // the test went on to the stream's end
        EXPECT_EQ(zip.GetLastFailureReason(), "the data decoded are not the size the entry states");
        zip.Close(true);
    }
}

// A stream that runs on far past a small stated size (a bomb of zeros) with no wrap of 4 GiB
// to explain it stays damage: the test says so whether or not the CRC of all of it is the one
// stated, and an extraction writes no byte past the size stated.
TEST(StatedSize, AStreamThatRunsOnWithoutAWrapIsNotWrittenPastItsSize)
{
    const std::string zeros(std::size_t{64} << 20, '\0');
    const std::string packed = RawDeflate(zeros, 1);
    for (const bool crcOfAll : {true, false}) {
        SCOPED_TRACE(crcOfAll);
        FixtureEntry e;
        e.name = "bomb.bin";
        e.method = 8;
        e.data = packed;
        e.plain = zeros;
        ZipBuilder b;
        const std::size_t local = b.AddEntry(e);
        std::vector<std::uint8_t> bytes = b.Finish();
        const std::size_t central = Find(bytes, 0x02014b50, local);
        for (const std::size_t at : {local + 22, central + 24})
            Put32(bytes, at, 10);
        if (!crcOfAll)
            for (const std::size_t at : {local + 14, central + 16})
                Put32(bytes, at, 0x12345678);
        TempDir dir;
        CZipArchive zip;
        zip.Open(dir.Write("bomb.zip", bytes), CZipArchive::zipOpenReadOnly);
        bool tested = true;
        try {
            tested = zip.TestEntry(0);
        } catch (const CZipException&) {
            tested = false; // damage of its own: another CRC
        }
        EXPECT_FALSE(tested);
        EXPECT_EQ(zip.GetLastWrappedSizes(), std::nullopt);
        EXPECT_EQ(zip.GetLastFailureReason(),
                  crcOfAll ? "the data decoded are not the size the entry states" : "");
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, 0));
        EXPECT_EQ(h.m_uncompressedSize, 10u);
        try {
            zip.ExtractEntry(0, dir.File("out"));
        } catch (const CZipException&) {
        }
        zip.Close(true);
        EXPECT_LE(std::filesystem::file_size(dir.File("out/bomb.bin")), 10u);
    }
}
