// WinZip AES entries: archives 7-Zip encrypts (three key sizes, stored and deflated) read with
// the right, a wrong and no password and with a damaged byte; AE-1 entries, whose CRC counts
// as well; and our own AES entries, which 7-Zip and bsdtar must test and extract.

#include "support/ZipBuilder.h"

#include "engine/zip/EntryMethods.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipAes.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// command -v exits with 0 only when the shell finds the program. The name goes into the command
// unquoted, so it has to be a bare program name.
bool HaveTool(const std::string& tool)
{
    int status = 0;
    RunCommand("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string Text()
{
    std::string text;
    // The lines differ only in their number, so deflate shrinks the text well and t.txt really
    // ends up deflated; the tests that expect method 8 rely on that.
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
}

std::string Noise(std::size_t n, unsigned seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes everywhere. Deflate
    // cannot shrink such data, which makes it the sample for entries that end up stored.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string AsString(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Where the named entry's stored data begins, by its local header.
std::size_t DataStart(const std::vector<std::uint8_t>& zip, const std::string& name)
{
    // Tries each offset and takes the first local header whose name matches. The result lies
    // behind the 30 fixed bytes, the name and the extra field; in an AES entry the salt comes
    // first there, then the verifier, then the encrypted data.
    for (std::size_t at = 0; at + 30 <= zip.size(); ++at) {
        if (keldor::LoadU32(zip, at) != CZipFileHeader::kLocalSignature)
            continue;
        const std::uint16_t n = keldor::LoadU16(zip, at + 26);
        const std::uint16_t e = keldor::LoadU16(zip, at + 28);
        if (std::string(zip.begin() + static_cast<std::ptrdiff_t>(at + 30),
                        zip.begin() + static_cast<std::ptrdiff_t>(at + 30 + n)) == name)
            return at + 30 + n + e;
    }
    // FAIL would not compile in a function that returns a value. ADD_FAILURE marks the test as
    // failed but goes on, so the caller receives 0.
    ADD_FAILURE() << name << " has no local header";
    return 0;
}

// What a local header says about its entry: the method field as stored, and the AES field, which
// carries the real compression method.
struct LocalFacts {
    std::uint16_t method = 0;
    std::optional<keldor::AesField> aes;
};

// Finds the header again from its data position: the one whose fixed part, name and extra field
// end exactly where DataStart points. If DataStart found nothing it gives 0, which no header can
// match, and the result is empty.
std::optional<LocalFacts> LocalFactsOf(const std::vector<std::uint8_t>& zip, const std::string& name)
{
    const std::size_t data = DataStart(zip, name);
    for (std::size_t at = 0; at + 30 <= zip.size(); ++at) {
        if (keldor::LoadU32(zip, at) != CZipFileHeader::kLocalSignature)
            continue;
        const std::uint16_t n = keldor::LoadU16(zip, at + 26);
        const std::uint16_t e = keldor::LoadU16(zip, at + 28);
        if (at + 30 + n + e != data)
            continue;
        LocalFacts facts;
        facts.method = keldor::LoadU16(zip, at + 8);
        // The span covers just the e bytes of the extra field, so the search cannot run on into
        // the entry's data.
        facts.aes = keldor::FindAesField(std::span<const std::uint8_t>(zip.data() + at + 30 + n, e));
        return facts;
    }
    return std::nullopt;
}

// Gives each test its own folder with the plain files under src, and the same contents in memory
// to compare results with. Tests that need no 7-Zip, such as AesCipher, stay outside this fixture
// so that they run without it.
class AesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test has to check for 7zz
        // itself.
        if (!HaveTool("7zz"))
            GTEST_SKIP() << "7zz is not installed";
        fs::create_directories(m_dir.Path() / "src");
        // Three kinds of data: text that deflate shrinks, 70000 bytes of noise that it cannot, and
        // five bytes that are too short to gain anything.
        m_files = {{"t.txt", Text()}, {"r.bin", Noise(70000, 7)}, {"s.txt", "tiny\n"}};
        for (const auto& [name, data] : m_files)
            m_dir.Write("src/" + name, data);
    }

    // 7-Zip's archive of the three files; strength "AES128", "AES192" or "AES256", method
    // "Copy" or "Deflate".
    std::string SevenZip(const std::string& strength, const std::string& method)
    {
        // The path depends only on strength and method. A second call with the same pair within a
        // test therefore names the same file, and 7zz a then updates that archive with the same
        // three files.
        const std::string path = m_dir.File(strength + "-" + method + ".zip");
        int status = 0;
        // Changing into src first makes 7-Zip store bare names such as "t.txt", which are the keys
        // of m_files.
        const std::string out = RunCommand("cd " + ShellQuote(m_dir.File("src")) +
                                               " && 7zz a -tzip -bso0 -bsp0 -pSECRET -mem=" + strength +
                                               " -mm=" + method + " " + ShellQuote(path) + " t.txt r.bin s.txt 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << out;
        return path;
    }

    // Tests and extracts every entry; the failures and what each extraction wrote.
    struct Outcome {
        std::map<std::string, EntryFailure> failures;
        // A name appears here only if a file is on disk after the extraction, so "nothing written"
        // can be told from "an empty file written".
        std::map<std::string, std::string> written;
    };
    // Every entry is first tested, then extracted, and errors do not stop the loop. The recorded
    // failure is the one from the test; the extraction adds only the bytes it left behind.
    Outcome ReadAll(const std::string& archive, const std::string& password, const std::string& folder)
    {
        Outcome outcome;
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpenReadOnly);
        // An empty password means that none is set at all, which is how the missing-password case
        // is produced.
        if (!password.empty())
            zip.SetPassword(password);
        // Each call needs a folder name of its own: a file left there by an earlier call would be
        // taken for this call's output.
        const std::string out = m_dir.File(folder);
        fs::create_directories(out);
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            CZipFileHeader h;
            zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
            const std::string name = h.GetName();
            bool tested = false;
            try {
                tested = zip.TestEntry(static_cast<std::uint32_t>(i));
            } catch (const std::exception&) {
            }
            // Read before ExtractEntry runs, so that the value belongs to the test. A false result
            // and an exception both leave tested false and end up here.
            outcome.failures[name] = tested ? EntryFailure::None : zip.GetLastFailure();
            try {
                zip.ExtractEntry(static_cast<std::uint32_t>(i), out);
            } catch (const std::exception&) {
                // After a failed extraction the entry is aborted and the loop goes on. Whatever
                // reached the disk is still picked up below, which is how the flipped-byte test
                // gets at its partial output.
                zip.AbortEntry();
            }
            if (fs::exists(out + "/" + name))
                outcome.written[name] = AsString(ReadFileBytes(out + "/" + name));
        }
        zip.Close();
        return outcome;
    }

    TempDir m_dir;
    // The expected contents by entry name. A test that adds a file must also write it under src,
    // because the archives are made from the files on disk.
    std::map<std::string, std::string> m_files;
};

// The keystream does not depend on how the data is cut into pieces, and decrypting undoes
// encrypting; the authentication code covers exactly the encrypted bytes.
TEST(AesCipher, PiecesAndDirectionsAgree)
{
    const std::string password = "pass";
    // Strength 3 is AES-256, which goes with a 16-byte salt.
    const std::vector<std::uint8_t> salt(16, 0x5a);
    const std::string plain = Noise(10000, 3);
    std::string whole = plain;
    keldor::AesEntryCipher one({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt, 3);
    one.Encrypt(reinterpret_cast<std::uint8_t*>(whole.data()), whole.size());
    // Without this check a cipher that changed nothing in either direction would pass all the
    // comparisons below.
    EXPECT_NE(whole, plain);
    const auto code = one.AuthCode();

    // AES works in blocks of 16 bytes, so 1, 15 and 17 make calls end inside a block. With 15, the
    // second call starts at the last byte of the first block and must use what is left of that
    // block's keystream.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{4097}}) {
        SCOPED_TRACE(piece);
        std::string cut = whole;
        // A new cipher for each size, since the keystream position and the authentication code
        // move on with every byte processed.
        keldor::AesEntryCipher two({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt, 3);
        for (std::size_t at = 0; at < cut.size(); at += piece)
            two.Decrypt(reinterpret_cast<std::uint8_t*>(cut.data()) + at, std::min(piece, cut.size() - at));
        EXPECT_EQ(cut, plain);
        // Decrypt works in place, so it has to feed the encrypted bytes into the code before
        // overwriting them; otherwise the two codes would differ.
        EXPECT_EQ(two.AuthCode(), code);
    }
}

TEST_F(AesTest, SevenZipArchivesReadWithEveryKeySizeAndMethod)
{
    for (const std::string strength : {"AES128", "AES192", "AES256"}) {
        for (const std::string method : {"Copy", "Deflate"}) {
            SCOPED_TRACE(strength + " " + method);
            const std::string archive = SevenZip(strength, method);
            {
                CZipArchive zip;
                zip.Open(archive, CZipArchive::zipOpenReadOnly);
                CZipFileHeader h;
                ASSERT_TRUE(zip.GetEntryInfo(h, static_cast<std::uint32_t>(zip.FindEntry("t.txt", true))));
                EXPECT_EQ(keldor::UndecodableReason(h), "");
                // The header's own method field only says AES; DataMethod gives the compression
                // beneath it, 0 for stored and 8 for deflate. The text is the entry to ask, since
                // it really shrinks.
                EXPECT_EQ(keldor::DataMethod(h), method == "Copy" ? 0 : 8);
                // substr(3) drops "AES", so "AES128" becomes "AES-128 (WinZip AE-2)".
                EXPECT_EQ(keldor::EncryptionName(h), "AES-" + strength.substr(3) + " (WinZip AE-2)");
            }
            const Outcome right = ReadAll(archive, "SECRET", strength + method + "-right");
            for (const auto& [name, data] : m_files) {
                EXPECT_EQ(right.failures.at(name), EntryFailure::None) << name;
                // count comes first because at would throw for a missing name. Comparing inside
                // EXPECT_TRUE also keeps a mismatch from printing the whole contents.
                EXPECT_TRUE(right.written.count(name) && right.written.at(name) == data) << name;
            }
            // The password differs only in case. It must be turned down at the verifier, before
            // any output file is made.
            const Outcome wrong = ReadAll(archive, "secret", strength + method + "-wrong");
            const Outcome none = ReadAll(archive, "", strength + method + "-none");
            for (const auto& [name, data] : m_files) {
                EXPECT_EQ(wrong.failures.at(name), EntryFailure::PasswordWrong) << name;
                EXPECT_EQ(none.failures.at(name), EntryFailure::PasswordMissing) << name;
                EXPECT_EQ(wrong.written.count(name), 0u) << "nothing is written under a wrong password: " << name;
                EXPECT_EQ(none.written.count(name), 0u) << name;
            }
        }
    }
}

// One changed byte inside the encrypted data: the verifier still passes, the authentication
// code does not. That is damage, not a wrong password, and what decodes is kept.
TEST_F(AesTest, AFlippedByteIsDamageWithTheDecodedBytesKept)
{
    struct Case {
        const char* method;
        const char* entry;
        std::size_t offset; // into the encrypted data, behind salt and verifier
    };
    // 35000 is the middle of the 70000 noise bytes, and 2 is the "n" of "tiny".
    const Case cases[] = {
        {"Copy", "r.bin", 35000},  // every byte but one comes back
        {"Deflate", "t.txt", 3000}, // inflate goes on or stops where the damage leads it
        {"Copy", "s.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.entry);
        const std::string archive = SevenZip("AES256", c.method);
        std::vector<std::uint8_t> bytes = ReadFileBytes(archive);
        // The salt of AES-256 takes 16 bytes and the verifier 2, so for s.txt the changed byte
        // lies 16 + 2 + 2 = 20 behind the data start. A smaller key has a shorter salt and would
        // need another sum. XOR with a nonzero value is sure to change the byte.
        bytes[DataStart(bytes, c.entry) + 16 + 2 + c.offset] ^= 0x55;
        const std::string damaged = m_dir.Write(std::string("flipped-") + c.method + c.entry + ".zip", bytes);

        const Outcome o = ReadAll(damaged, "SECRET", std::string("flip-") + c.method + c.entry);
        EXPECT_EQ(o.failures.at(c.entry), EntryFailure::Data);
        for (const auto& [name, data] : m_files) {
            if (name != c.entry) {
                EXPECT_EQ(o.failures.at(name), EntryFailure::None) << name;
            }
        }
        ASSERT_EQ(o.written.count(c.entry), 1u) << "the decoded bytes are kept";
        const std::string& got = o.written.at(c.entry);
        const std::string& want = m_files.at(c.entry);
        if (std::string(c.method) == "Copy") {
            // Equal sizes are required first because the loop below indexes both strings by the
            // length of one.
            ASSERT_EQ(got.size(), want.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                differ += got[i] != want[i];
            // AES runs in counter mode here: the data is XORed with a keystream, so a changed
            // encrypted byte alters the same byte of the plain text and no other.
            EXPECT_EQ(differ, 1u);
        } else {
            EXPECT_GT(got.size(), 0u);
            // Only the front is compared, because what inflate yields after the damage is not
            // predictable. The 3000 compressed bytes before it cover far more than the first 1000
            // characters.
            EXPECT_EQ(got.substr(0, 1000), want.substr(0, 1000)) << "the front before the damage is intact";
        }
    }
}

// AE-1 keeps the CRC, and it is checked besides the authentication code: the same entry made
// AE-1 with its right CRC reads, with a wrong one it is damaged.
TEST_F(AesTest, AnAe1EntryIsCheckedByItsCrcToo)
{
    const std::string archive = SevenZip("AES128", "Deflate");
    // The CRC has to be computed from the plain text, as 7-Zip's AE-2 records do not carry it.
    const std::uint32_t crc = keldor::Crc32(0, reinterpret_cast<const std::uint8_t*>(m_files["t.txt"].data()),
                                            static_cast<std::uint32_t>(m_files["t.txt"].size()));
    for (const bool rightCrc : {true, false}) {
        SCOPED_TRACE(rightCrc ? "right CRC" : "wrong CRC");
        std::vector<std::uint8_t> bytes = ReadFileBytes(archive);
        // Every record of t.txt: its CRC at 14 (local) or 16 (central), its AES field's version.
        for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
            const std::uint32_t sig = keldor::LoadU32(bytes, at);
            const bool local = sig == CZipFileHeader::kLocalSignature;
            if (!local && sig != CZipFileHeader::kCentralSignature)
                continue;
            // The fixed part is 30 bytes in a local header and 46 in a central one, and the length
            // fields are shifted accordingly. Both records are patched so that they go on
            // agreeing.
            const std::size_t nameAt = at + (local ? 30 : 46);
            const std::uint16_t n = keldor::LoadU16(bytes, at + (local ? 26 : 28));
            const std::uint16_t e = keldor::LoadU16(bytes, at + (local ? 28 : 30));
            if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(nameAt),
                            bytes.begin() + static_cast<std::ptrdiff_t>(nameAt + n)) != "t.txt")
                continue;
            // crc ^ 1 flips the lowest bit, so the value is certain to be wrong.
            keldor::StoreU32(bytes, at + (local ? 14 : 16), rightCrc ? crc : crc ^ 1);
            // Steps through the blocks of the extra field, each a 2-byte tag, a 2-byte length and
            // a body. The AES body starts with its version, so writing 1 at x + 4 turns AE-2 into
            // AE-1. The authentication code covers only the encrypted data and stays valid.
            for (std::size_t x = nameAt + n; x + 4 <= nameAt + n + e;) {
                const std::uint16_t tag = keldor::LoadU16(bytes, x);
                if (tag == keldor::kAesExtraTag)
                    keldor::StoreU16(bytes, x + 4, 1);
                x += 4 + keldor::LoadU16(bytes, x + 2);
            }
        }
        const std::string patched = m_dir.Write(rightCrc ? "ae1-right.zip" : "ae1-wrong.zip", bytes);
        CZipArchive zip;
        zip.Open(patched, CZipArchive::zipOpenReadOnly);
        zip.SetPassword("SECRET");
        const auto index = static_cast<std::uint32_t>(zip.FindEntry("t.txt", true));
        CZipFileHeader h;
        zip.GetEntryInfo(h, index);
        // Shows that the patch took effect; otherwise the cases below would be testing an AE-2
        // entry.
        EXPECT_EQ(keldor::EncryptionName(h), "AES-128 (WinZip AE-1)");
        bool tested = false;
        // The CRC mismatch may come back as false or as an exception. A CZipException must then
        // carry badCrc, and an exception of another type fails the test.
        try {
            tested = zip.TestEntry(index);
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_iCode, CZipException::badCrc);
        }
        EXPECT_EQ(tested, rightCrc);
        EXPECT_EQ(zip.GetLastFailure(), rightCrc ? EntryFailure::None : EntryFailure::Data);
        zip.Close();
    }
}

// Without its directory the archive is rebuilt from the local headers, whose AES fields
// still give the method and the key size.
TEST_F(AesTest, EntriesOfARebuiltArchiveRead)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(SevenZip("AES192", "Deflate"));
    // Starts at the full size, so the file stays uncut if no central header is found. Otherwise
    // the first central signature marks the directory, and the cut takes the end record away as
    // well.
    std::size_t dir = bytes.size();
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at)
        if (keldor::LoadU32(bytes, at) == CZipFileHeader::kCentralSignature) {
            dir = at;
            break;
        }
    bytes.resize(dir);
    const std::string cut = m_dir.Write("nodir.zip", bytes);
    const Outcome o = ReadAll(cut, "SECRET", "nodir");
    for (const auto& [name, data] : m_files) {
        EXPECT_EQ(o.failures.at(name), EntryFailure::None) << name;
        EXPECT_TRUE(o.written.count(name) && o.written.at(name) == data) << name;
    }
}

// Our AES entries (every key size; deflated, stored because deflate could not shrink the
// data, empty) pass 7-Zip's test and come out of 7-Zip and bsdtar byte for byte, and of our
// own reader.
TEST_F(AesTest, OurAesEntriesPassSevenZipAndBsdtar)
{
    // bsdtar is optional: without it only its own checks are left out, while 7zz is required by
    // the fixture.
    const bool bsdtar = HaveTool("bsdtar");
    // Added to the map and to the disk together: AddFile reads the file, and the loops below take
    // names and contents from the map.
    m_files["empty.txt"] = "";
    m_dir.Write("src/empty.txt", std::string());
    const std::pair<CZipArchive::Encryption, const char*> kinds[] = {
        {CZipArchive::Encryption::Aes128, "AES-128"},
        {CZipArchive::Encryption::Aes192, "AES-192"},
        {CZipArchive::Encryption::Aes256, "AES-256"},
    };
    for (const auto& [kind, label] : kinds) {
        SCOPED_TRACE(label);
        const std::string archive = m_dir.File(std::string("ours-") + label + ".zip");
        {
            CZipArchive zip;
            zip.Open(archive, CZipArchive::zipCreate);
            zip.SetPassword("SECRET");
            // Password and key size are set before the first AddFile, as they have to apply to
            // every entry added.
            zip.SetEncryption(kind);
            // Passing src as the last argument gives names relative to it, so the entries can be
            // looked up as "t.txt" below.
            for (const auto& [name, data] : m_files)
                ASSERT_TRUE(zip.AddFile(m_dir.File("src/" + name), true, nullptr, m_dir.File("src")));
            zip.Close();
        }
        int status = 0;
        std::string out = RunCommand("7zz t -pSECRET " + ShellQuote(archive) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        const std::string seven = m_dir.File(std::string("7zz-") + label);
        out = RunCommand("7zz x -y -bso0 -pSECRET -o" + ShellQuote(seven) + " " + ShellQuote(archive) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        const std::string tar = m_dir.File(std::string("bsdtar-") + label);
        if (bsdtar) {
            // bsdtar's -C needs a folder that exists, whereas 7zz creates the one given with -o.
            fs::create_directories(tar);
            out = RunCommand("bsdtar -xf " + ShellQuote(archive) + " --passphrase SECRET -C " + ShellQuote(tar) + " 2>&1",
                             &status);
            EXPECT_EQ(status, 0) << out;
        }
        const Outcome ours = ReadAll(archive, "SECRET", std::string("ours-") + label);
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipOpenReadOnly);
        for (const auto& [name, data] : m_files) {
            EXPECT_EQ(AsString(ReadFileBytes(seven + "/" + name)), data) << name;
            if (bsdtar) {
                EXPECT_EQ(AsString(ReadFileBytes(tar + "/" + name)), data) << name;
            }
            EXPECT_EQ(ours.failures.at(name), EntryFailure::None) << name;
            CZipFileHeader h;
            zip.GetEntryInfo(h, static_cast<std::uint32_t>(zip.FindEntry(name, true)));
            EXPECT_EQ(h.m_method, keldor::kMethodAes) << name;
            EXPECT_EQ(h.m_versionNeeded, keldor::kAesVersionNeeded) << name;
            // AE-2 leaves the CRC at zero and relies on the authentication code alone, also for
            // the empty file.
            EXPECT_EQ(h.m_crc32, 0u) << "AE-2: " << name;
            EXPECT_EQ(keldor::EncryptionName(h), std::string(label) + " (WinZip AE-2)") << name;
            // Only the long text gains from deflate; the noise, the five bytes and the empty file
            // must be recorded as stored.
            EXPECT_EQ(keldor::DataMethod(h), name == "t.txt" ? 8 : 0) << name;
        }
        zip.Close();
        // The local headers say what the directory says (readers that stream go by them), also
        // for data that became stored at the close.
        const std::vector<std::uint8_t> bytes = ReadFileBytes(archive);
        for (const auto& [name, data] : m_files) {
            // r.bin is the telling case: deflate is tried and dropped, so the method in its local
            // AES field must end up as 0, as in the directory.
            const std::optional<LocalFacts> local = LocalFactsOf(bytes, name);
            // Stops before an empty optional is dereferenced; the check on the AES field below
            // does the same.
            ASSERT_TRUE(local) << name;
            EXPECT_EQ(local->method, keldor::kMethodAes) << name;
            ASSERT_TRUE(local->aes) << name;
            EXPECT_EQ(local->aes->method, name == "t.txt" ? 8 : 0) << name;
        }
    }
}

} // namespace
