// Sizes past 4 GiB stated in 32 bits: which ends of data that ran on explain the sizes stated,
// and what an entry whose true sizes were found is written with. Data of 4 GiB take seconds to
// decode; these tests take the pieces on their own (the whole is in cli_wrapped_size_test).

#include "support/ReadFixtures.h"
#include "support/WrappedArchive.h"
#include "support/ZipBuilder.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/WrappedSizes.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

using namespace keldor::test;
using keldor::kSizeWrap;

TEST(WrappedSizes, OnlyAnEndAtWholeWrapsWithTheStatedCrcIsTheTruth)
{
    struct Case {
        const char* label;
        keldor::EntrySizes stated;
        keldor::RunOnEnd end;
        std::optional<keldor::EntrySizes> truth;
    };
    const std::uint32_t crc = 0x12345678;
    const Case cases[] = {
        {"one wrap of the size", {5000, 305978950}, {305978950 + kSizeWrap, 5000, crc},
         keldor::EntrySizes{5000, 305978950 + kSizeWrap}},
        {"two wraps of the size", {5000, 7}, {7 + 2 * kSizeWrap, 5000, crc}, keldor::EntrySizes{5000, 7 + 2 * kSizeWrap}},
        {"both sizes wrapped", {100, 200}, {200 + kSizeWrap, 100 + kSizeWrap, crc},
         keldor::EntrySizes{100 + kSizeWrap, 200 + kSizeWrap}},
        {"a stated size of 0 wraps too", {5000, 0}, {kSizeWrap, 5000, crc}, keldor::EntrySizes{5000, kSizeWrap}},
        {"another CRC", {5000, 7}, {7 + kSizeWrap, 5000, crc ^ 1}, std::nullopt},
        {"a wrap and a byte", {5000, 7}, {8 + kSizeWrap, 5000, crc}, std::nullopt},
        {"larger, no wrap", {5000, 7}, {70, 5000, crc}, std::nullopt},
        {"the sizes stated: nothing ran on", {5000, 7}, {7, 5000, crc}, std::nullopt},
        {"the compressed size neither stated nor wrapped", {5000, 7}, {7 + kSizeWrap, 5001, crc}, std::nullopt},
        {"shorter than stated", {5000, 7 + kSizeWrap}, {7, 5000, crc}, std::nullopt},
        // A size past 32 bits came from a ZIP64 record: it is no wrapped field.
        {"stated past 32 bits", {5000, 7 + kSizeWrap}, {7 + 2 * kSizeWrap, 5000, crc}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = keldor::MatchRunOn(c.stated, crc, c.end);
        ASSERT_EQ(found.has_value(), c.truth.has_value());
        if (found) {
            EXPECT_EQ(found->stated, c.stated);
            EXPECT_EQ(found->actual, *c.truth);
        }
    }
}

namespace {

// A one-entry archive: "a.txt", deflated.
std::string SmallArchive(TempDir& dir)
{
    FixtureEntry e;
    e.name = "a.txt";
    e.method = 8;
    const std::string plain(1000, 'x');
    e.plain = plain;
    e.data = RawDeflate(plain);
    ZipBuilder b;
    b.AddEntry(e);
    return dir.Write("small.zip", b.Finish());
}

} // namespace

TEST(WrappedSizes, OnlySizesThatWrapToTheStatedOnesAreAdopted)
{
    TempDir dir;
    CZipArchive zip;
    zip.Open(SmallArchive(dir), CZipArchive::zipOpenReadOnly);
    CZipFileHeader h;
    ASSERT_TRUE(zip.GetEntryInfo(h, 0));
    const keldor::EntrySizes stated{h.m_compressedSize, h.m_uncompressedSize};
    struct Case {
        const char* label;
        keldor::WrappedSizes sizes;
        bool adopted;
    };
    const Case cases[] = {
        {"stated sizes of another entry", {{stated.compressed + 1, stated.uncompressed},
                                           {stated.compressed + 1, stated.uncompressed + kSizeWrap}}, false},
        {"not a whole wrap", {stated, {stated.compressed, stated.uncompressed + kSizeWrap + 1}}, false},
        {"smaller", {stated, {stated.compressed, stated.uncompressed - 1}}, false},
        {"nothing changed", {stated, stated}, false},
        {"a wrap", {stated, {stated.compressed, stated.uncompressed + kSizeWrap}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(zip.AdoptWrappedSizes(0, c.sizes), c.adopted);
        ASSERT_TRUE(zip.GetEntryInfo(h, 0));
        EXPECT_EQ(h.m_uncompressedSize, c.adopted ? stated.uncompressed + kSizeWrap : stated.uncompressed);
    }
    // Adopted once, the entry states the true sizes: the same again no longer fits them.
    EXPECT_FALSE(zip.AdoptWrappedSizes(0, cases[4].sizes));
}

TEST(WrappedSizes, AnEntryTakenAtItsTrueSizesIsCopiedWithZip64Records)
{
    TempDir dir;
    CZipArchive source;
    source.Open(SmallArchive(dir), CZipArchive::zipOpenReadOnly);
    CZipFileHeader h;
    ASSERT_TRUE(source.GetEntryInfo(h, 0));
    const std::uint64_t truth = h.m_uncompressedSize + kSizeWrap;
    ASSERT_TRUE(source.AdoptWrappedSizes(0, {{h.m_compressedSize, h.m_uncompressedSize}, {h.m_compressedSize, truth}}));

    const std::string copied = dir.File("copied.zip");
    {
        CZipArchive target;
        target.Open(copied, CZipArchive::zipCreate);
        ASSERT_TRUE(target.CopyEntryRaw(source, 0, "a.txt", std::string()));
        target.Close();
    }
    // Both headers saturate the size field and give the true size in a ZIP64 block; the
    // compressed size, which fits, stays in its field.
    const std::vector<std::uint8_t> bytes = ReadFileBytes(copied);
    keldor::LeReader local(bytes);
    ASSERT_EQ(local.U32(), CZipFileHeader::kLocalSignature);
    local.Seek(18);
    EXPECT_EQ(local.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(local.U32(), 0xFFFFFFFFu); // a local ZIP64 block carries both sizes
    local.Seek(26);
    const std::uint16_t nameLength = local.U16();
    const std::uint16_t extraLength = local.U16();
    const std::span<const std::uint8_t> localExtra(bytes.data() + 30 + nameLength, extraLength);
    const auto localBlock = keldor::FindExtraBlock(localExtra, keldor::kZip64ExtraTag);
    ASSERT_TRUE(localBlock.has_value());
    EXPECT_EQ(keldor::LoadU64(*localBlock, 0), truth);
    EXPECT_EQ(keldor::LoadU64(*localBlock, 8), h.m_compressedSize);

    CZipArchive reread;
    reread.Open(copied, CZipArchive::zipOpenReadOnly);
    CZipFileHeader back;
    ASSERT_TRUE(reread.GetEntryInfo(back, 0));
    EXPECT_EQ(back.m_uncompressedSize, truth);
    EXPECT_EQ(back.m_compressedSize, h.m_compressedSize);
    EXPECT_EQ(back.m_crc32, h.m_crc32);
}

// Stored bytes have no end of their own: the CRC the entry states is looked at where each wrap
// of its size ends, within the bytes in front of the directory. Reads 4 GiB (of a sparse file):
// a slow test.
TEST(WrappedSizes, AStoredEntryPastFourGiBIsFoundWholeByItsCrc)
{
    TempDir dir;
    constexpr std::uint64_t kSize = kSizeWrap + 4096;
    const std::string path = dir.File("stored.zip");
    const WrappedArchive made = WriteWrappedArchive(path, kSize, 0);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 1);
    EXPECT_TRUE(zip.TestEntry(0));
    const keldor::WrappedSizes expected{{4096, 4096}, {kSize, kSize}};
    EXPECT_EQ(zip.GetLastWrappedSizes(), expected);
    CZipFileHeader h;
    ASSERT_TRUE(zip.GetEntryInfo(h, 0));
    EXPECT_EQ(h.m_uncompressedSize, kSize);
    EXPECT_EQ(h.m_compressedSize, kSize);
    EXPECT_EQ(h.m_crc32, made.crc);
}
