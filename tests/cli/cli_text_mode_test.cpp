// Archives that went through a text-mode transfer, from the terminal. Widened (every LF became
// CR LF) they are read with every CR before an LF taken out: test, list, extract and repair
// give every file back exactly, and say so. Narrowed (every CR LF lost its CR) what decodes is
// salvaged, with the CRs put back where an entry's CRC shows where they were, and nothing
// comes back wrong without being named. A sound archive that holds CR LF
// pairs is never touched. The archives are made by Info-ZIP zip at test time.

#include "CliRun.h"
#include "support/PeerCheck.h"

#include "operations/OperationReport.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Widened(const std::vector<std::uint8_t>& in)
{
    std::vector<std::uint8_t> out;
    for (const std::uint8_t b : in) {
        if (b == '\n')
            out.push_back('\r');
        out.push_back(b);
    }
    return out;
}

std::vector<std::uint8_t> CrsLost(const std::vector<std::uint8_t>& in)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n'))
            out.push_back(in[i]);
    return out;
}

std::string Lines(int count, const std::string& end)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "entry " + std::to_string(i * 7919 % 4001) + " of the transfer log" + end;
    return text;
}

// Stored name -> whether its local header and data (up to the next record) hold a CR LF in
// the archive: python3 - archive.
constexpr const char* kPairsPerEntry = R"PY(
import sys, zipfile
data = open(sys.argv[1], 'rb').read()
z = zipfile.ZipFile(sys.argv[1])
infos = sorted(z.infolist(), key=lambda i: i.header_offset)
ends = [i.header_offset for i in infos[1:]] + [z.start_dir]
for info, end in zip(infos, ends):
    print(info.filename, 1 if b'\r\n' in data[info.header_offset:end] else 0)
)PY";

class CliTextMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v zip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Info-ZIP zip is needed";
        std::string binary;
        for (int i = 0; i < 20000; ++i)
            binary += static_cast<char>((i * 131 + i / 97) & 0xFF);
        m_files = {
            {"unix.txt", Lines(2000, "\n")},
            {"dos.txt", Lines(1500, "\r\n")},
            {"notes.dos", Lines(40, "\r\n")},
            {"mixed.dos", "one\r\ntwo\nthree\r\r\nfour\r"},
            {"table.bin", binary},
            {"tiny.txt", "hi\n"},
            {"empty.txt", ""},
            {"sub/deep.txt", Lines(300, "\n")},
            {"sub/more.txt", Lines(77, "\n")},
        };
        fs::create_directories(m_dir.Path() / "src/sub");
        for (const auto& [name, content] : m_files)
            m_dir.Write("src/" + name, content);
        // The .dos files are stored, so that their CR LF pairs lie in the archive as they are.
        int status = 0;
        const std::string zip = Q(m_dir.File("sound.zip"));
        const std::string made = RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -r -D -9 " + zip +
                                                " . -x '*.dos' && zip -q -0 " + zip + " *.dos 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << made;
        m_sound = ReadFileBytes(m_dir.File("sound.zip"));
    }

    std::string Archive(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        return m_dir.Write(name, bytes);
    }

    TempDir m_dir;
    CliRunner m_cli;
    ExpectedEntries m_files;
    std::vector<std::uint8_t> m_sound;
};

} // namespace

TEST_F(CliTextMode, AWidenedArchiveIsReadWithItsLineEndsPutBack)
{
    const std::vector<std::uint8_t> widened = Widened(m_sound);
    ASSERT_NE(widened.size(), m_sound.size());
    const std::string archive = Archive("ftp.zip", widened);
    const std::string line = kTextModeRestoredLine;
    const fs::path temp = m_cli.TempFolder();

    const CliResult tested = m_cli.Run("test " + Q(archive));
    // 1: the file itself opens in no other tool and wants repair.
    EXPECT_EQ(tested.status, 1) << tested.out << tested.err;
    EXPECT_NE(tested.out.find(line), std::string::npos) << tested.out;
    EXPECT_NE(tested.out.find("All tested files are OK"), std::string::npos) << tested.out;

    const CliResult listed = m_cli.Run("list " + Q(archive));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(line), std::string::npos) << listed.out;
    for (const auto& [name, content] : m_files)
        EXPECT_NE(listed.out.find(name), std::string::npos) << name;

    const std::string out = m_dir.File("out");
    const CliResult extracted = m_cli.Run("extract " + Q(archive) + " -d " + Q(out));
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_NE(extracted.out.find(line), std::string::npos) << extracted.out;
    for (const auto& [name, content] : m_files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadText(out + "/" + name), content);
    }

    const std::string repaired = m_dir.File("repaired.zip");
    const std::string json = m_dir.File("report.json");
    const CliResult repair = m_cli.Run("repair " + Q(archive) + " -o " + Q(repaired) + " --report-json " + Q(json));
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(line), std::string::npos) << repair.out;
    EXPECT_NE(ReadText(json).find("\"text_mode_restored\": true"), std::string::npos) << ReadText(json);
    EXPECT_EQ(PeerProblems(repaired, m_files), "");

    // Nothing can be changed in a copy the user never sees; the file stays as it came.
    const CliResult added = m_cli.Run("add " + Q(archive) + " " + Q(m_dir.File("src/tiny.txt")));
    EXPECT_NE(added.status, 0);
    EXPECT_NE(added.err.find("text mode"), std::string::npos) << added.err;
    EXPECT_TRUE(ReadFileBytes(archive) == widened);
    // The copy had no name: nothing of it is left beside the archive or in the temporary folder.
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(m_dir.Path()))
        beside.push_back(item.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"ftp.zip", "out", "repaired.zip", "report.json", "sound.zip", "src"}));
}

TEST_F(CliTextMode, ASoundArchiveWithCrLfPairsIsReadAsItIs)
{
    ASSERT_NE(std::search(m_sound.begin(), m_sound.end(), std::begin("\r\n"), std::begin("\r\n") + 2), m_sound.end())
        << "the stored DOS texts put CR LF pairs into the archive";
    const std::string archive = m_dir.File("sound.zip");
    const CliResult tested = m_cli.Run("test " + Q(archive));
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_EQ(tested.out.find("text mode"), std::string::npos) << tested.out;
    const CliResult listed = m_cli.Run("list --json " + Q(archive));
    EXPECT_NE(listed.out.find("\"text_mode_restored\": false"), std::string::npos) << listed.out;
    const std::string out = m_dir.File("out");
    EXPECT_EQ(m_cli.Run("extract " + Q(archive) + " -d " + Q(out)).status, 0);
    for (const auto& [name, content] : m_files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadText(out + "/" + name), content);
    }
}

TEST_F(CliTextMode, AnArchiveThatLostItsCrsGivesBackWhatDecodesAndNamesTheRest)
{
    const std::vector<std::uint8_t> lost = CrsLost(m_sound);
    ASSERT_LT(lost.size(), m_sound.size());
    std::map<std::string, bool> heldPairs;
    std::istringstream pairs(Python(kPairsPerEntry, Q(m_dir.File("sound.zip"))));
    for (std::string name, held; pairs >> name >> held;)
        heldPairs[name] = held == "1";
    ASSERT_EQ(heldPairs.size(), m_files.size());

    const std::string archive = Archive("lost.zip", lost);
    const std::string repaired = m_dir.File("repaired.zip");
    const CliResult repair = m_cli.Run("repair " + Q(archive) + " -o " + Q(repaired));
    EXPECT_EQ(repair.status, 1) << repair.out << repair.err;
    // The stored text with CR LF line ends gets its CRs back; the one with mixed ends cannot.
    EXPECT_NE(repair.out.find("took the CR out of every CR LF"), std::string::npos) << repair.out;
    // The walk finds every entry's local header.
    EXPECT_NE(repair.out.find("contains " + std::to_string(m_files.size()) + " file(s)"), std::string::npos)
        << repair.out;

    const std::string out = m_dir.File("out");
    int status = 0;
    RunCommand("unzip -qq -o " + Q(repaired) + " -d " + Q(out) + " 2>&1", &status);
    int back = 0;
    for (const auto& [name, content] : m_files) {
        SCOPED_TRACE(name);
        const bool exact = fs::exists(out + "/" + name) && ReadText(out + "/" + name) == content;
        back += exact;
        // Nothing comes back wrong unnamed; every entry whose bytes held no CR LF comes back.
        if (!exact) {
            EXPECT_NE(repair.out.find("\n" + name + "\n"), std::string::npos) << repair.out;
        }
        if (!heldPairs[name]) {
            EXPECT_TRUE(exact);
        }
    }
    EXPECT_EQ(ReadText(out + "/notes.dos"), m_files["notes.dos"]);
    EXPECT_NE(repair.out.find("\nmixed.dos\n"), std::string::npos) << repair.out;
    EXPECT_GT(back, 0);
    // The repaired archive holds what it says it holds.
    EXPECT_EQ(RunCommand("unzip -tqq " + Q(repaired) + " 2>&1", &status), "");
    EXPECT_EQ(status, 0);
}
