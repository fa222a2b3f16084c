// WinZip AES end to end: 7-Zip's AES archive listed, tested, extracted and repaired with its
// password; files added with --encrypt read back by 7-Zip, bsdtar and keldor-cli itself.

#include "CliRun.h"

#include <filesystem>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Checks encrypted archives in both directions between keldor-cli and other tools. SetUp writes a
// long and a short file and skips the test when 7zz is absent. One test has 7zz encrypt the files,
// then lists, tests, extracts and repairs the archive with keldor-cli. The other has keldor-cli
// encrypt them and reads the result with 7zz, keldor-cli and, where installed, bsdtar. The
// password reaches keldor-cli through its environment, not its arguments.
class CliAes : public ::testing::Test {
protected:
    void SetUp() override
    {
        int status = 0;
        RunCommand("command -v 7zz >/dev/null 2>&1", &status);
        // A skip raised in SetUp also keeps the test body from running, so the tests can call 7zz
        // without asking again.
        if (status != 0)
            GTEST_SKIP() << "7zz is not installed";
        fs::create_directories(m_dir.Path() / "src");
        // The numbered lines add up to 80890 bytes, enough for deflate to be chosen and for the
        // packed data to reach well past the byte that is damaged later.
        for (int i = 0; i < 2000; ++i)
            m_text += "line " + std::to_string(i) + " of a text that compresses well\n";
        m_dir.Write("src/a.txt", m_text);
        m_dir.Write("src/b.txt", std::string("small\n"));
    }

    std::string Contents(const std::string& path) const
    {
        const auto bytes = ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    TempDir m_dir;
    CliRunner m_cli;
    std::string m_text;
};

TEST_F(CliAes, SevenZipsAesArchiveIsListedTestedExtractedAndRepaired)
{
    const std::string archive = m_dir.File("aes.zip");
    int status = 0;
    RunCommand("cd " + Q(m_dir.File("src")) + " && 7zz a -tzip -bso0 -bsp0 -pSECRET -mem=AES192 " + Q(archive) +
                   " a.txt b.txt",
               &status);
    ASSERT_EQ(status, 0);

    const CliResult json = m_cli.Run("list --json " + Q(archive));
    EXPECT_NE(json.out.find("\"name\": \"a.txt\", \"size\": " + std::to_string(m_text.size())), std::string::npos);
    // WinZip AES puts a marker in the header's method field and the real method elsewhere, so the
    // listing has to look the real one up: 8, Deflate.
    EXPECT_NE(json.out.find("\"method\": 8, \"method_name\": \"Deflate\", \"encryption\": \"AES-192 (WinZip AE-2)\""),
              std::string::npos)
        << json.out;
    const CliResult table = m_cli.Run("list -v " + Q(archive));
    EXPECT_NE(table.out.find("Deflate, AES-192 (WinZip AE-2)"), std::string::npos) << table.out;

    struct Case {
        const char* label;
        std::string env;
        int testStatus;
        const char* said;
    };
    // The wrong password differs from the right one only in case, so this also shows that case
    // counts. Both password failures must end with status 2, not the 1 that stands for damage.
    const Case cases[] = {
        {"right password", "KELDOR_PASSWORD=SECRET", 0, "All tested files are OK"},
        {"wrong password", "KELDOR_PASSWORD=secret", 2, "a.txt: wrong password"},
        {"no password", "", 2, "a.txt: password missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult test = m_cli.Run("test " + Q(archive), c.env);
        EXPECT_EQ(test.status, c.testStatus) << test.out << test.err;
        EXPECT_NE(test.out.find(c.said), std::string::npos) << test.out;
        // The word with its comma comes from the summary that names corrupt files. An entry that
        // could not be decrypted must not be counted among them.
        EXPECT_EQ(test.out.find("corrupt,"), std::string::npos) << test.out;
    }

    const std::string out = m_dir.File("out");
    const CliResult extract = m_cli.Run("extract " + Q(archive) + " -d " + Q(out), "KELDOR_PASSWORD=SECRET");
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(Contents(out + "/a.txt"), m_text);
    EXPECT_EQ(Contents(out + "/b.txt"), "small\n");

    // A damaged copy: repair names the entry corrupt and keeps it AES, with what decoded.
    std::vector<std::uint8_t> bytes = ReadFileBytes(archive);
    // Offset 100 has to lie beyond the local header, the name, the salt and the password check
    // bytes. A change in those would look like a wrong password or a broken header instead of
    // damaged data.
    bytes[100] ^= 0x55; // inside a.txt's encrypted data, which comes first
    const std::string damaged = m_dir.Write("damaged.zip", bytes);
    const std::string target = m_dir.File("repaired.zip");
    const CliResult repair = m_cli.Run("repair " + Q(damaged) + " -o " + Q(target), "KELDOR_PASSWORD=SECRET");
    // Status 1 means that damage was found, although the repaired archive was written.
    EXPECT_EQ(repair.status, 1) << repair.out << repair.err;
    EXPECT_NE(repair.out.find("a.txt"), std::string::npos) << repair.out;
    const CliResult listed = m_cli.Run("list -v " + Q(target));
    EXPECT_NE(listed.out.find("AES-192 (WinZip AE-2)"), std::string::npos) << "not weakened to ZipCrypto\n"
                                                                             << listed.out;
    // The salvaged entry is encrypted anew under the same password, so 7zz must accept it in full
    // even though its content is incomplete.
    const std::string peer = RunCommand("7zz t -pSECRET " + Q(target) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << peer;
}

TEST_F(CliAes, AddEncryptWritesWhatPeersRead)
{
    // Unlike 7zz, bsdtar is optional: without it only its own part of each round is left out.
    int bsdtarStatus = 0;
    RunCommand("command -v bsdtar >/dev/null 2>&1", &bsdtarStatus);
    for (const std::string kind : {"aes256", "aes128", "zipcrypto"}) {
        SCOPED_TRACE(kind);
        const std::string archive = m_dir.File(kind + ".zip");
        const CliResult add = m_cli.Run("add --encrypt " + kind + " " + Q(archive) + " " + Q(m_dir.File("src/a.txt")) +
                                            " " + Q(m_dir.File("src/b.txt")),
                                        "KELDOR_PASSWORD=SECRET");
        ASSERT_EQ(add.status, 0) << add.out << add.err;
        int status = 0;
        const std::string seven = RunCommand("7zz t -pSECRET " + Q(archive) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << seven;
        if (bsdtarStatus == 0) {
            const std::string tar = m_dir.File("tar-" + kind);
            fs::create_directories(tar);
            const std::string said =
                RunCommand("bsdtar -xf " + Q(archive) + " --passphrase SECRET -C " + Q(tar) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << said;
            // The files were added by absolute path and are stored without the leading slash, so
            // the whole path reappears below the target folder. Joining the two strings gives that
            // place: the folder tar-aes256 followed by the full path of src/a.txt.
            EXPECT_EQ(Contents(tar + m_dir.File("src/a.txt")), m_text);
        }
        const CliResult test = m_cli.Run("test " + Q(archive), "KELDOR_PASSWORD=SECRET");
        EXPECT_EQ(test.status, 0) << test.out;
        const CliResult json = m_cli.Run("list --json " + Q(archive));
        const std::string encryption = kind == "aes256"   ? "\"AES-256 (WinZip AE-2)\""
                                       : kind == "aes128" ? "\"AES-128 (WinZip AE-2)\""
                                                          : "\"ZipCrypto\"";
        EXPECT_NE(json.out.find("\"encryption\": " + encryption), std::string::npos) << json.out;
    }
    // No password, nothing added.
    const std::string none = m_dir.File("none.zip");
    // No environment is passed here, so there is no password to find. The command must refuse
    // before it creates the archive.
    const CliResult refused = m_cli.Run("add --encrypt aes256 " + Q(none) + " " + Q(m_dir.File("src/a.txt")));
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--encrypt needs a password"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(none));
    // A password is given this time, so that the unknown kind of encryption is what gets refused.
    EXPECT_NE(m_cli.Run("add --encrypt des " + Q(none) + " " + Q(m_dir.File("src/a.txt")), "KELDOR_PASSWORD=x").status,
              0);
}

} // namespace
