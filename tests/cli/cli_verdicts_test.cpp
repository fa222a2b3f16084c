// Honest verdicts end to end: an entry Keldor cannot read (a method or encryption it has no
// decoder for, a password that does not open it) is never called corrupt. test names it with
// its reason and fails as a run (status 2), extract names it failed, and repair keeps it as
// it is stored, so that the tool that can read it still gets every byte back.

#include "CliRun.h"

#include <filesystem>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

class CliVerdicts : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.Path() / "src");
        std::string text;
        for (int i = 0; i < 500; ++i)
            text += "line " + std::to_string(i) + " of a text that compresses well\n";
        m_dir.Write("src/a.txt", text);
        m_dir.Write("src/b.txt", std::string("the second file\n"));
        m_dir.Write("src/plain.txt", std::string("deflated by zip, always readable\n"));
    }

    // 7zz writes a.txt and b.txt with `flags`; Info-ZIP zip then adds plain.txt, deflated.
    std::string Make(const std::string& name, const std::string& flags)
    {
        const std::string path = m_dir.File(name);
        int status = 0;
        RunCommand("cd " + Q(m_dir.File("src")) + " && 7zz a -tzip -bso0 -bsp0 " + flags + " " + Q(path) +
                       " a.txt b.txt && zip -q " + Q(path) + " plain.txt",
                   &status);
        EXPECT_EQ(status, 0) << name;
        return path;
    }

    std::string Json(const std::string& path) const
    {
        const auto bytes = ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    TempDir m_dir;
    CliRunner m_cli;
};

TEST_F(CliVerdicts, UnreadableEntriesAreNamedWithTheirReasonAndKeptByRepair)
{
    struct Case {
        const char* label;
        std::string flags;    // 7zz's, for a.txt and b.txt
        std::string env;      // the password keldor-cli gets
        std::string password; // the one that opens them (for 7zz's check of the repair)
        std::string reason;   // what test and extract say of a.txt
    };
    const Case cases[] = {
        {"PPMd", "-mm=PPMd", "", "", "compression method 98 (PPMd) is not supported"},
        // AES itself is read; a method under it that has no decoder is not.
        {"PPMd under AES-256 with the right password", "-mem=AES256 -mm=PPMd -psecret", "KELDOR_PASSWORD=secret",
         "secret", "compression method 98 (PPMd) is not supported"},
        {"traditional encryption, wrong password", "-mem=ZipCrypto -psecret", "KELDOR_PASSWORD=guess", "secret",
         "wrong password"},
        {"traditional encryption, no password", "-mem=ZipCrypto -psecret", "", "secret", "password missing"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = Make("m" + std::to_string(++n) + ".zip", c.flags);
        const std::string json = m_dir.File("report.json");

        const CliResult test = m_cli.Run("test " + Q(archive) + " --report-json " + Q(json), c.env);
        EXPECT_EQ(test.status, 2) << test.out << test.err;
        EXPECT_EQ(test.out.find("corrupt,"), std::string::npos) << test.out;
        EXPECT_NE(test.out.find("a.txt: "), std::string::npos) << test.out;
        EXPECT_NE(test.out.find(c.reason), std::string::npos) << test.out;
        const std::string report = Json(json);
        EXPECT_NE(report.find("\"corrupt\": []"), std::string::npos) << report;
        EXPECT_NE(report.find("{\"name\": \"a.txt\", \"reason\": \"" + c.reason + "\"}"), std::string::npos)
            << report;

        const std::string out = m_dir.File("out" + std::to_string(n));
        const CliResult extract =
            m_cli.Run("extract " + Q(archive) + " -d " + Q(out) + " --report-json " + Q(json), c.env);
        EXPECT_EQ(extract.status, 1) << extract.out << extract.err;
        EXPECT_TRUE(fs::exists(out + "/plain.txt"));
        EXPECT_FALSE(fs::exists(out + "/a.txt")) << "nothing but what was read is written";
        EXPECT_NE(Json(json).find("{\"name\": \"a.txt\", \"reason\": \"" + c.reason + "\"}"), std::string::npos)
            << Json(json);

        const std::string target = m_dir.File("repaired" + std::to_string(n) + ".zip");
        const CliResult repair =
            m_cli.Run("repair " + Q(archive) + " -o " + Q(target) + " --report-json " + Q(json), c.env);
        EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
        EXPECT_NE(repair.out.find("Kept unchecked"), std::string::npos) << repair.out;
        EXPECT_NE(Json(json).find("\"kept_unchecked\": [{\"name\": \"a.txt\""), std::string::npos) << Json(json);
        // The tool that can read them gets every entry back, byte for byte.
        const std::string back = m_dir.File("back" + std::to_string(n));
        int status = 0;
        const std::string peer = RunCommand("7zz x -y -bso0 -bsp0 " +
                                                (c.password.empty() ? std::string() : "-p" + c.password + " ") +
                                                "-o" + Q(back) + " " + Q(target) + " 2>&1",
                                            &status);
        EXPECT_EQ(status, 0) << peer;
        for (const char* file : {"a.txt", "b.txt", "plain.txt"})
            EXPECT_EQ(ReadFileBytes(back + "/" + file), ReadFileBytes(m_dir.File(std::string("src/") + file)))
                << file;
    }
}

// An archive whose directory had to be rebuilt opens in no other tool: test says it needs
// repair (status 1) even when every entry checks out.
TEST_F(CliVerdicts, RebuiltDirectoryMakesTestFailAsDamage)
{
    ZipBuilder b;
    b.AddEntry({.name = "one.txt", .data = "first", .descriptor = true});
    b.AddEntry({.name = "two.txt", .data = "second", .descriptor = true, .descriptorSig = false});
    const std::string archive = m_dir.Write("nodir.zip", b.Bytes());
    const CliResult r = m_cli.Run("test " + Q(archive));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Warning: the Zip File header is damaged."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("All tested files are OK"), std::string::npos) << r.out;
    EXPECT_EQ(m_cli.Run("-q test " + Q(archive)).status, 1);
}

} // namespace
