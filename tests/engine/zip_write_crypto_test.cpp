// Encrypted entries as written: traditional PKWARE encryption, a data descriptor with its
// signature after the data, and CRC and sizes in the local header as well. The peers must
// test and extract them with the password.

#include "support/PeerCheck.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Deflate cannot make this data smaller, which is how the test gets an entry that is stored and
// yet encrypted.
std::string Noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

class EncryptedWriteTest : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the data is complete
    // on disk before the path is handed to AddFile.
    std::string Put(const std::string& rel, const std::string& data)
    {
        const std::string path = dir / ("src/" + rel);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    // The password is set before the first entry is added; an empty one gives a plain archive. A
    // name ending in a slash becomes a folder, and names must not be empty because the last
    // character is looked at. Passing src as the root makes the stored names equal the keys in
    // files, which the peers are later checked against.
    std::string Write(const std::string& name, const ExpectedEntries& files, const std::string& password)
    {
        const std::string archive = dir / name;
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        EXPECT_TRUE(zip.SetPassword(password));
        for (const auto& [rel, data] : files) {
            if (rel.back() == '/') {
                fs::create_directories(dir / ("src/" + rel));
                EXPECT_TRUE(zip.AddFile(dir / ("src/" + rel), true, nullptr, dir / "src"));
            } else {
                EXPECT_TRUE(zip.AddFile(Put(rel, data), true, nullptr, dir / "src"));
            }
        }
        zip.Close();
        return archive;
    }

    ScratchFolder dir;
};

} // namespace

TEST_F(EncryptedWriteTest, EveryEntryIsEncryptedWithDescriptorAndLocalSizes)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "secret line " + std::to_string(i) + "\n";
    const ExpectedEntries files = {
        {"empty.txt", ""},
        {"folder/", ""},
        {"noise.bin", Noise(150000, 4)},
        {"text.txt", text},
    };
    const std::string archive = Write("enc.zip", files, "pässword");
    EXPECT_EQ(PeerProblems(archive, files, "pässword"), "");

    const auto bytes = ReadFileBytes(archive);
    const Listing list = ListArchive(archive);
    ASSERT_EQ(list.headers.size(), 4u);
    for (const auto& h : list.headers) {
        SCOPED_TRACE(h.GetName());
        const bool folder = h.GetName().back() == '/';
        // Data deflate cannot make smaller (none, noise) is stored.
        const bool stored = h.GetName() == "empty.txt" || h.GetName() == "noise.bin";
        // Bit 0 marks encryption and bit 3 the data descriptor, together 0x09. Deflated entries
        // add bit 1, a deflate option, which gives 0x0B. The folder carries 0x0B as well although
        // its method is 0, so it is not counted as stored here.
        EXPECT_EQ(h.m_flags, stored ? 0x09 : 0x0B);
        EXPECT_EQ(h.m_method, folder || stored ? 0 : 8);
        const std::uint64_t at = h.m_localHeaderOffset;
        const std::uint32_t nameLen = keldor::LoadU16(bytes, at + 26);
        const std::uint32_t extraLen = keldor::LoadU16(bytes, at + 28);
        // Local header: same CRC and sizes as the directory.
        EXPECT_EQ(keldor::LoadU16(bytes, at + 6), h.m_flags);
        EXPECT_EQ(keldor::LoadU32(bytes, at + 14), h.m_crc32);
        EXPECT_EQ(keldor::LoadU32(bytes, at + 18), h.m_compressedSize);
        EXPECT_EQ(keldor::LoadU32(bytes, at + 22), h.m_uncompressedSize);
        // The compressed size includes the 12 bytes of the encryption header, so even an entry
        // without data has 12, and 150000 bytes of stored noise come to 150012.
        EXPECT_GE(h.m_compressedSize, 12u);
        if (folder) {
            EXPECT_EQ(h.m_compressedSize, 12u);
        }
        // Descriptor with signature right after the data.
        const std::uint64_t desc = at + 30 + nameLen + extraLen + h.m_compressedSize;
        // The descriptor is four fields of 4 bytes: signature, CRC, compressed size and
        // uncompressed size. Since the compressed size already counts the encryption header,
        // adding it to the start of the data lands right on the signature.
        EXPECT_EQ(keldor::LoadU32(bytes, desc), 0x08074b50u);
        EXPECT_EQ(keldor::LoadU32(bytes, desc + 4), h.m_crc32);
        EXPECT_EQ(keldor::LoadU32(bytes, desc + 8), h.m_compressedSize);
        EXPECT_EQ(keldor::LoadU32(bytes, desc + 12), h.m_uncompressedSize);
    }
    EXPECT_EQ(list.headers[2].m_uncompressedSize, 150000u);

    // Really encrypted: a wrong password does not get the data out.
    int status = 0;
    // Input comes from /dev/null so that 7zz cannot sit waiting for a password at a prompt.
    RunCommand("7zz t -pwrong " + ShellQuote(archive) + " >/dev/null 2>&1 </dev/null", &status);
    EXPECT_NE(status, 0);
}

TEST_F(EncryptedWriteTest, EncryptionHeadersAreRandomNotRepeated)
{
    // Same content, same password, same second: the encryption headers must still differ.
    const ExpectedEntries files = {{"a.txt", "same content"}};
    // Put writes src/a.txt anew for each archive, with the same content both times.
    const auto first = ReadFileBytes(Write("one.zip", files, "pw"));
    const auto second = ReadFileBytes(Write("two.zip", files, "pw"));
    const std::size_t header = 30 + 5; // the encryption header follows the local header
    ASSERT_GT(first.size(), header + 12);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(std::vector<std::uint8_t>(first.begin() + header, first.begin() + header + 10),
              std::vector<std::uint8_t>(second.begin() + header, second.begin() + header + 10));
    EXPECT_EQ(PeerProblems(dir / "two.zip", files, "pw"), "");
}

TEST_F(EncryptedWriteTest, EncryptedEntriesAddedToAPlainArchiveThatWasRead)
{
    // The empty password leaves plain.txt unencrypted, which makes this the plain archive to start
    // from.
    const std::string archive = Write("mixed.zip", {{"plain.txt", "plain"}}, "");
    {
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpen);
        // Set after the open, the password applies to what is added from here on; the entry
        // already in the archive is not touched.
        ASSERT_TRUE(zip.SetPassword("later"));
        // With false as the second argument only the file name is stored, so the entry is
        // "secret.txt" although the file lies in src.
        ASSERT_TRUE(zip.AddFile(Put("secret.txt", "secret"), false));
        zip.Close();
    }
    const Listing list = ListArchive(archive);
    ASSERT_EQ(list.names, (std::vector<std::string>{"plain.txt", "secret.txt"}));
    // Bit 0 of the flags is set per entry, so one archive can hold both kinds.
    EXPECT_EQ(list.headers[0].m_flags & 1, 0);
    EXPECT_EQ(list.headers[1].m_flags & 1, 1);
    // The peers get the password for the whole archive and must still read the plain entry with
    // it.
    EXPECT_EQ(PeerProblems(archive, {{"plain.txt", "plain"}, {"secret.txt", "secret"}}, "later"), "");
}
