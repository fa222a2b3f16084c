// Copying an entry of one archive into another as it is stored (CZipArchive::CopyEntryRaw):
// what the copy's headers say, and that an entry that cannot be copied so leaves the target
// exactly as it was. The targets are checked with the peers.

#include "support/PeerCheck.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace keldor::test;

namespace {

FixtureEntry Entry(const std::string& name, const std::string& data)
{
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// Where the local record of the entry of that name starts (its name's first occurrence).
std::size_t LocalRecordOf(const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    const auto first = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    return static_cast<std::size_t>(first - bytes.begin()) - CZipFileHeader::kLocalSize;
}

// Where the name's second occurrence (its central record's) starts, less the record's 46 bytes.
std::size_t CentralRecordOf(const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    const auto first = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    const auto second = std::search(first + 1, bytes.end(), name.begin(), name.end());
    return static_cast<std::size_t>(second - bytes.begin()) - CZipFileHeader::kCentralSize;
}

TEST(ZipRawCopy, EntriesThatCannotBeFollowedLeaveTheTargetAsItWas)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry(Entry("first.txt", "first entry"));
    const std::size_t lost = b.AddEntry(Entry("lost.txt", "its local header is gone"));
    b.AddEntry(Entry("sizes.txt", "stored, but the sizes disagree"));
    b.AddEntry(Entry("stopped.txt", "the caller stops half-way"));
    FixtureEntry described = Entry("described.txt", "sizes behind the data, without a signature");
    described.descriptor = true;
    described.descriptorSig = false;
    b.AddEntry(described);
    FixtureEntry wide = Entry("wide.txt", "a ZIP64 block in the local header of a small entry");
    wide.zip64 = true;
    b.AddEntry(wide);
    const std::size_t farOut = b.AddEntry(Entry("far.txt", "the local extra field runs past the end"));
    auto bytes = b.Finish();
    bytes[lost] = 'X';
    keldor::StoreU32(bytes, CentralRecordOf(bytes, "sizes.txt") + 24, 5);
    keldor::StoreU16(bytes, farOut + 28, 0xFFFF);
    const std::string sourcePath = dir.Write("source.zip", bytes);

    CZipArchive source;
    source.Open(sourcePath, CZipArchive::zipOpenReadOnly);
    ASSERT_FALSE(source.IsHeaderDamaged());
    CZipArchive target;
    target.Open(dir.File("target.zip"), CZipArchive::zipCreate);

    const auto copy = [&](std::uint32_t index, ZipProgressCallback callback = nullptr) {
        CZipFileHeader h;
        source.GetEntryInfo(h, index);
        return target.CopyEntryRaw(source, index, h.GetName(), "", std::move(callback));
    };
    EXPECT_TRUE(copy(0));
    std::uint64_t length = std::filesystem::file_size(dir.File("target.zip"));
    const auto unchanged = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(target.GetEntryCount(), 1);
        target.m_storage.Flush();
        EXPECT_EQ(std::filesystem::file_size(dir.File("target.zip")), length);
    };
    EXPECT_FALSE(copy(1));
    unchanged("no local header");
    EXPECT_FALSE(copy(2));
    unchanged("stored sizes that disagree");
    EXPECT_FALSE(copy(3, [](std::uint64_t, std::uint64_t, void*) { return false; }));
    unchanged("stopped by the callback");
    EXPECT_FALSE(copy(6));
    unchanged("data past the end of the file");

    EXPECT_TRUE(copy(4));
    EXPECT_TRUE(copy(5));
    CZipFileHeader copied;
    ASSERT_TRUE(target.GetEntryInfo(copied, 1));
    EXPECT_TRUE(copied.HasDataDescriptor()) << "the flag stays";
    EXPECT_EQ(copied.m_crc32, Crc(described.data));
    target.Close();
    source.Close();

    EXPECT_EQ(ReadFileBytes(sourcePath), bytes) << "the source is only read";
    const auto out = ReadFileBytes(dir.File("target.zip"));
    // The descriptor follows the data, with its signature.
    const std::size_t describedAt = LocalRecordOf(out, "described.txt");
    const std::size_t dataEnd = describedAt + CZipFileHeader::kLocalSize + 13 + keldor::LoadU16(out, describedAt + 28) +
                                described.data.size();
    EXPECT_EQ(keldor::LoadU32(out, dataEnd), CZipFileHeader::kDescriptorSignature);
    EXPECT_EQ(keldor::LoadU32(out, dataEnd + 4), Crc(described.data));
    // The source's ZIP64 block is not carried over: the sizes fit, so there is none.
    const std::size_t wideAt = LocalRecordOf(out, "wide.txt");
    EXPECT_EQ(keldor::LoadU16(out, wideAt + 28), 0u);
    EXPECT_EQ(keldor::LoadU32(out, wideAt + 18), wide.data.size());

    EXPECT_EQ(PeerProblems(dir.File("target.zip"),
                           {{"first.txt", "first entry"}, {"described.txt", described.data}, {"wide.txt", wide.data}}),
              "");
}

} // namespace
