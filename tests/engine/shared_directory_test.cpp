// An archive object opened on another object's entry list (what the threads that test ahead
// do): it reads every entry as the owner does, never from another file, and never changes or
// frees the list it reads.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipHeaderList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace keldor::test;

namespace {

struct Expected {
    std::string name;
    std::string data;
};

std::vector<std::uint8_t> Build(const std::vector<Expected>& entries, std::size_t stub, bool descriptor, bool zip64,
                                bool withDirectory)
{
    ZipBuilder b;
    b.Raw(std::string(stub, 'S'));
    b.SetBase(stub);
    for (const auto& e : entries)
        b.AddEntry({.name = e.name, .data = e.data, .descriptor = descriptor, .zip64 = zip64});
    if (!withDirectory)
        return b.Bytes();
    return b.Finish();
}

std::string Extracted(CZipArchive& zip, std::uint32_t index, const TempDir& dir, const std::string& folder)
{
    if (!zip.ExtractEntry(index, dir.File(folder)))
        return "<not extracted>";
    CZipFileHeader h;
    zip.GetEntryInfo(h, index);
    const auto bytes = ReadFileBytes(dir.File(folder + "/" + h.GetName()));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// The reader sees the owner's list as the owner's end records placed it: a stub in front, a
// list rebuilt from the local headers, local ZIP64 blocks and descriptors after the data.
TEST(SharedDirectory, AReaderReadsEveryEntryAsItsOwnerDoes)
{
    const std::vector<Expected> entries = {
        {"first.txt", "first entry"}, {"second.bin", std::string(5000, 'x')}, {"empty", ""}, {"last.txt", "the end"}};
    const struct {
        const char* label;
        std::size_t stub;
        bool descriptor;
        bool zip64;
        bool withDirectory;
    } cases[] = {
        {"plain", 0, false, false, true},
        {"behind a stub", 700, false, false, true},
        {"64-bit descriptors", 0, true, true, true},
        {"rebuilt from the local headers", 0, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.Write("a.zip", Build(entries, c.stub, c.descriptor, c.zip64, c.withDirectory));
        CZipArchive owner;
        owner.Open(path, CZipArchive::zipOpenReadOnly);
        ASSERT_EQ(owner.GetEntryCount(), static_cast<int>(entries.size()));
        const auto share = owner.ShareDirectory();
        ASSERT_TRUE(share.has_value());
        {
            CZipArchive reader;
            ASSERT_TRUE(reader.OpenShared(path, *share));
            EXPECT_EQ(reader.IsHeaderDamaged(), owner.IsHeaderDamaged());
            EXPECT_EQ(reader.IsHeaderDamaged(), !c.withDirectory);
            ASSERT_EQ(reader.GetEntryCount(), owner.GetEntryCount());
            // Out of order, and the owner reading between the reader's entries: each has its own
            // position in the file.
            for (const std::uint32_t i : {3u, 0u, 2u, 1u}) {
                SCOPED_TRACE(entries[i].name);
                CZipFileHeader h;
                ASSERT_TRUE(reader.GetEntryInfo(h, i));
                EXPECT_EQ(h.GetName(), entries[i].name);
                EXPECT_TRUE(reader.TestEntry(i));
                EXPECT_TRUE(owner.TestEntry((i + 1) % 4));
                EXPECT_EQ(Extracted(reader, i, dir, "reader"), entries[i].data);
            }
            reader.Close();
        }
        // Closing and dropping the reader left the owner's list whole.
        ASSERT_EQ(owner.GetEntryCount(), static_cast<int>(entries.size()));
        for (std::uint32_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(Extracted(owner, i, dir, "owner"), entries[i].data) << i;
    }
}

// The list describes the file it was read from, and no other: another archive, or a copy
// with the same list renamed over the path since (its data then need not be what the list
// says), is refused, and so is an owner with nothing open.
TEST(SharedDirectory, NoReaderOnAnotherFile)
{
    TempDir dir;
    const std::vector<Expected> entries = {{"a.txt", std::string(300, 'a')}, {"b.txt", "bee"}};
    const std::string path = dir.Write("a.zip", Build(entries, 0, false, false, true));
    const std::string other = dir.Write("b.zip", Build(entries, 0, false, false, true));
    CZipArchive owner;
    EXPECT_FALSE(owner.ShareDirectory().has_value()) << "nothing open";
    owner.Open(path, CZipArchive::zipOpenReadOnly);
    const auto share = owner.ShareDirectory();
    ASSERT_TRUE(share.has_value());

    CZipArchive reader;
    EXPECT_FALSE(reader.OpenShared(other, *share));
    EXPECT_TRUE(reader.IsClosed());
    std::filesystem::rename(other, path);
    EXPECT_FALSE(reader.OpenShared(path, *share));
    EXPECT_TRUE(reader.IsClosed());
}

// A shared list is read only, and letting go of it leaves it to its owner.
TEST(SharedDirectory, ASharedListIsReadOnly)
{
    CZipHeaderList owner;
    for (const char* name : {"one", "two"}) {
        owner.push_back(std::make_unique<CZipFileHeader>());
        owner.back()->SetName(name);
    }
    CZipHeaderList reader;
    reader.Share(owner);
    ASSERT_EQ(reader.size(), 2u);
    EXPECT_EQ(reader[1]->GetName(), "two");
    EXPECT_EQ(reader[1].get(), owner[1].get()) << "the same headers, not copies";
    EXPECT_THROW(reader.push_back(std::make_unique<CZipFileHeader>()), std::logic_error);
    EXPECT_THROW(reader.erase(reader.begin()), std::logic_error);
    reader.clear();
    EXPECT_TRUE(reader.empty());
    ASSERT_EQ(owner.size(), 2u);
    EXPECT_EQ(owner[0]->GetName(), "one");
    // Once let go of, it is a list of its own again.
    reader.push_back(std::make_unique<CZipFileHeader>());
    EXPECT_EQ(reader.size(), 1u);
    EXPECT_EQ(owner.size(), 2u);
}
