// The directory's extra fields are held only in the blocks Keldor reads (and small others a
// copy carries over): a large block of an unknown kind is dropped when the directory is read,
// and nothing that is read behind it is lost.

#include "support/ZipBuilder.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

using namespace keldor::test;

namespace {

std::string Block(std::uint16_t tag, const std::string& data)
{
    keldor::LeWriter w;
    w.U16(tag);
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.Bytes(data.data(), data.size());
    return Str(w.Data());
}

bool Has(const CZipFileHeader& h, std::uint16_t tag)
{
    return keldor::FindExtraBlock(h.m_extraField.Span(), tag).has_value();
}

} // namespace

TEST(ExtraFieldKeep, LargeUnknownBlocksAreDroppedAndReadOnesKept)
{
    // Extended timestamp: flags (modification time only) and 2025-06-01 00:00:00 UTC.
    const std::string stamp = Block(0x5455, std::string("\x01\x80\x8e\x3b\x68", 5));
    const std::string unixIds = Block(0x7875, std::string("\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00", 11));
    const std::string huge = Block(0xCAFE, std::string(60000, '\xab'));
    const std::string ntfs = Block(0x000a, std::string(32, '\0'));
    std::string manySmall;
    for (int i = 0; i < 30; ++i)
        manySmall += Block(0x4242, std::string(16, static_cast<char>('a' + i)));
    struct Case {
        const char* label;
        std::string extra;
        bool keptWhole;
        std::vector<std::uint16_t> kept;
        std::uint16_t dropped;
    };
    const Case cases[] = {
        {"small fields are kept as they are", stamp + unixIds, true, {0x5455, 0x7875}, 0},
        {"a large unknown block goes, the rest stays", unixIds + huge + stamp + ntfs, false, {0x5455, 0x000a, 0x7875},
         0xCAFE},
        // 720 bytes of small unknown blocks: the first few stay, the timestamp behind them too.
        {"many small unknown blocks", manySmall + stamp, false, {0x5455, 0x4242}, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FixtureEntry e;
        e.name = "a.txt";
        e.data = "some data";
        e.extra = c.extra;
        ZipBuilder b;
        b.AddEntry(e);
        CZipArchive zip;
        zip.Open(dir.Write("x.zip", b.Finish()), CZipArchive::zipOpenReadOnly);
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, 0));
        if (c.keptWhole) {
            EXPECT_EQ(Str({h.m_extraField.Span().begin(), h.m_extraField.Span().end()}), c.extra);
        } else {
            EXPECT_LE(h.m_extraField.GetSize(), 256u + stamp.size());
        }
        for (const std::uint16_t tag : c.kept)
            EXPECT_TRUE(Has(h, tag)) << tag;
        if (c.dropped != 0) {
            EXPECT_FALSE(Has(h, c.dropped));
        }
        EXPECT_TRUE(zip.TestEntry(0));
        zip.Close();
    }
}
