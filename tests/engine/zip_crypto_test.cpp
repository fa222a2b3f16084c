// Traditional PKWARE encryption: archives encrypted by Info-ZIP zip (right, wrong and
// missing password), and our own encoder checked by unzip.

#include "support/ReadFixtures.h"
#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace keldor::test;

namespace {

// Reaches the key schedule, which is not public.
class Crypter : public CZipArchive {
public:
    using CZipArchive::CryptDecode;
    using CZipArchive::CryptEncode;
    using CZipArchive::InitKeys;
};

// An encrypted stored entry made with our encoder; the header's check byte is the CRC's
// high byte, as for an entry written without a data descriptor.
// Writers fill the first 11 header bytes at random; salt stands for them.
RawEntry EncryptedStored(const std::string& name, const std::string& content,
                         const std::string& password, const std::string& salt = "0123456789A")
{
    RawEntry e = StoredEntry(name, content);
    std::string plain = salt;
    plain.push_back(static_cast<char>(e.crc >> 24));
    plain += content;
    Crypter c;
    c.m_password.Assign(password.data(), static_cast<std::uint32_t>(password.size()));
    c.InitKeys();
    c.CryptEncode(reinterpret_cast<std::uint8_t*>(plain.data()),
                  static_cast<std::uint32_t>(plain.size()));
    e.data = plain;
    e.flags = 1;
    e.compressedSize = static_cast<std::uint32_t>(plain.size());
    return e;
}

std::optional<int> TestCode(CZipArchive& zip, std::uint16_t i)
{
    try {
        zip.TestEntry(i);
    } catch (const CZipException& e) {
        return e.m_iCode;
    }
    return std::nullopt;
}

TEST(CryptoTest, EncodeThenDecodeGivesTheBytesBack)
{
    std::string data = SampleBytes(5000, 3);
    const std::string original = data;
    Crypter c;
    c.m_password.Assign("pw", 2);
    c.InitKeys();
    auto* p = reinterpret_cast<std::uint8_t*>(data.data());
    c.CryptEncode(p, static_cast<std::uint32_t>(data.size()));
    EXPECT_NE(data, original);
    c.InitKeys();
    c.CryptDecode(p, static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(data, original);
}

TEST(CryptoTest, OurEncryptionIsReadByUnzipAndByUs)
{
    TempDir dir;
    const std::string content = SampleBytes(100000, 5);
    const std::string archive =
        dir.Write("enc.zip", BuildArchive({EncryptedStored("secret.txt", content, "s3cret")}));
    int status = 0;
    const std::string out =
        RunCommand("unzip -p -P s3cret " + ShellQuote(archive) + " secret.txt", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, content);

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    EXPECT_FALSE(zip.TestEntry(0)); // no password: false, no exception
    EXPECT_EQ(zip.m_iFileOpened, 0);
    ASSERT_TRUE(zip.SetPassword("wrong"));
    EXPECT_EQ(TestCode(zip, 0), CZipException::badPassword);
    ASSERT_TRUE(zip.SetPassword("s3cret"));
    EXPECT_TRUE(zip.TestEntry(0));
    EXPECT_TRUE(zip.ExtractEntry(0, dir.File("out")));
    EXPECT_EQ(Str(ReadFileBytes(dir.File("out/secret.txt"))), content);
}

TEST(CryptoTest, InfoZipEncryptedArchives)
{
    TempDir dir;
    const std::string base = dir.Path().string();
    std::filesystem::create_directories(base + "/src/sub");
    WriteTextFile(base + "/src/text.txt", SampleBytes(200000, 1));
    WriteTextFile(base + "/src/sub/small.txt", "small\n");
    WriteTextFile(base + "/src/empty.txt", "");
    // Deflated, stored, and streamed from a pipe (which writes a data descriptor and puts
    // the time into the check byte).
    const char* commands[] = {
        "cd src && zip -qr -e -P pa55 ../archive.zip .",
        "cd src && zip -qr0 -e -P pa55 ../archive.zip .",
        "cd src && cat text.txt | zip -q -fz- -e -P pa55 ../archive.zip -",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        std::filesystem::remove_all(base + "/archive.zip");
        std::filesystem::remove_all(base + "/unzip");
        std::filesystem::remove_all(base + "/keldor");
        int status = 0;
        RunCommand("cd " + ShellQuote(base) + " && " + command, &status);
        ASSERT_EQ(status, 0);
        RunCommand("unzip -qo -P pa55 " + ShellQuote(base + "/archive.zip") + " -d " +
                       ShellQuote(base + "/unzip"),
                   &status);
        ASSERT_EQ(status, 0);

        CZipArchive zip;
        zip.Open(base + "/archive.zip", CZipArchive::zipOpenReadOnly);
        const auto count = static_cast<std::uint16_t>(zip.GetEntryCount());
        // Missing password: false, nothing raised, nothing written.
        auto encrypted = [&](std::uint16_t i) {
            CZipFileHeader h;
            zip.GetEntryInfo(h, i);
            return h.IsEncrypted() && !zip.IsEntryDirectory(i);
        };
        for (std::uint16_t i = 0; i < count; ++i) {
            if (!encrypted(i))
                continue;
            EXPECT_FALSE(zip.TestEntry(i));
            EXPECT_FALSE(zip.ExtractEntry(i, base + "/keldor"));
        }
        EXPECT_FALSE(std::filesystem::exists(base + "/keldor/text.txt"));
        // Wrong password: the one-byte check lets about one in 256 through, which then fails
        // on the data; every entry is refused one way or the other.
        zip.SetPassword("wrong");
        int badPassword = 0, files = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (!encrypted(i))
                continue;
            ++files;
            const auto code = TestCode(zip, i);
            CZipFileHeader h;
            zip.GetEntryInfo(h, i);
            // An empty file has only the check byte to refuse a wrong password with: once in
            // 256 it passes, and the nothing it holds then checks out.
            if (h.m_uncompressedSize == 0)
                continue;
            EXPECT_TRUE(code.has_value() || !zip.TestEntry(i));
            badPassword += code == CZipException::badPassword;
        }
        EXPECT_GE(badPassword, files > 1 ? 1 : 0);
        // Right password: every entry tests, and the files are unzip's.
        zip.SetPassword("pa55");
        for (std::uint16_t i = 0; i < count; ++i) {
            EXPECT_TRUE(zip.TestEntry(i)) << i;
            EXPECT_TRUE(zip.ExtractEntry(i, base + "/keldor")) << i;
        }
        EXPECT_EQ(ReadTree(base + "/keldor"), ReadTree(base + "/unzip"));
        EXPECT_TRUE(zip.m_zlibAllocations.empty());
    }
}

} // namespace

// A wrong password passes an entry's one-byte check once in 256 times; the noise behind it
// then fails the CRC. With other encrypted entries beside it, the verdict is still "wrong
// password"; the right password on a damaged entry stays damage.
TEST(CryptoTest, AWrongPasswordThatPassesOneCheckByChanceIsStillWrong)
{
    TempDir dir;
    const std::string first = SampleBytes(3000, 7);
    std::vector<RawEntry> entries{EncryptedStored("a.txt", first, "s3cret", "k2#Lq9!xZ0a"),
                                  EncryptedStored("b.txt", SampleBytes(2000, 8), "s3cret", "Pp7&mW1@cV4"),
                                  EncryptedStored("c.txt", SampleBytes(1000, 9), "s3cret", "r5^Tn8*bY3e")};
    const std::string archive = dir.Write("enc.zip", BuildArchive(entries));
    const std::string alone = dir.Write("alone.zip", BuildArchive({entries[0]}));
    RawEntry damagedEntry = entries[0];
    damagedEntry.data[100] = static_cast<char>(damagedEntry.data[100] ^ 0x55);
    const std::string damaged = dir.Write("damaged.zip", BuildArchive({damagedEntry, entries[1], entries[2]}));

    auto failureOf = [](const std::string& path, const std::string& password) {
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipOpenReadOnly);
        zip.SetPassword(password);
        bool ok = false;
        try {
            ok = zip.TestEntry(0);
        } catch (const CZipException&) {
        }
        const EntryFailure failure = ok ? EntryFailure::None : zip.GetLastFailure();
        zip.Close(true);
        return failure;
    };
    // A wrong password whose check byte matches entry 0 (found by trying).
    std::string lucky;
    for (int i = 0; i < 100000 && lucky.empty(); ++i) {
        const std::string guess = "wrong" + std::to_string(i);
        if (failureOf(alone, guess) != EntryFailure::PasswordWrong)
            lucky = guess;
    }
    ASSERT_FALSE(lucky.empty());
    struct Case {
        const char* what;
        const std::string& archive;
        std::string password;
        EntryFailure expected;
    };
    const Case cases[] = {
        {"lucky wrong password, other entries beside it", archive, lucky, EntryFailure::PasswordWrong},
        {"lucky wrong password, the entry alone: nothing tells", alone, lucky, EntryFailure::Data},
        {"right password, damaged entry", damaged, "s3cret", EntryFailure::Data},
        {"right password, intact", archive, "s3cret", EntryFailure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf(c.archive, c.password), c.expected);
    }
}
