// Deep recovery and salvage figures from the terminal: `--deep` on extract and repair, the
// per-entry lines of -v, the report line and the JSON figures, on an archive written by
// Info-ZIP zip with a zeroed 4 KiB sector in the middle of a big deflated log.

#include "CliRun.h"

#include <filesystem>
#include <random>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Prints name|size|salvaged|deep|after_damage|gaps per corrupt entry of a JSON report.
const char* kFigures = R"PY(
import json, sys
r = json.load(open(sys.argv[1]))
for e in r["corrupt_entries"]:
    print("%s|%d|%d|%s|%d|%d" % (e["name"], e.get("size", -1), e["salvaged"], e.get("deep"), e.get("after_damage", -1),
                               e.get("gaps", -1)))
)PY";

// Builds a good and a damaged archive anew for each test, since GoogleTest makes a fresh fixture
// every time; the tests can write into m_dir without disturbing each other.
class CliDeepRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed gives every run of one build the same log. The two draws in the snprintf
        // call may be evaluated in either order, so another compiler may produce different text;
        // the tests therefore compare with the generated file and m_size, not with constants.
        std::mt19937_64 rng(5);
        std::string text;
        char line[128];
        // Stops at the first line that reaches 2 MiB. The random digits keep the deflated entry
        // large: purely repeating text would shrink to far less than the 400000 bytes skipped
        // below. A line takes at most 62 characters here, well within the buffer.
        for (unsigned n = 0; text.size() < (2u << 20); ++n) {
            std::snprintf(line, sizeof line, "%06u GET /api/v1/items/%u status=200 id=%016llx\n", n,
                          static_cast<unsigned>(rng() % 99999), static_cast<unsigned long long>(rng()));
            text += line;
        }
        m_size = text.size();
        fs::create_directories(m_dir.Path() / "src/empty");
        m_dir.Write("src/big.log", text);
        m_dir.Write("src/note.txt", std::string("a small note\n"));
        int status = 0;
        // Running inside src keeps the entry names relative, and the argument order puts big.log
        // first, which the offset calculation below depends on.
        const std::string said = RunCommand("cd " + Q(m_dir.File("src")) + " && zip -q -9 -r " +
                                                Q(m_dir.File("good.zip")) + " big.log empty note.txt 2>&1",
                                            &status);
        // A fatal failure in SetUp keeps the test body from running on an archive that was never
        // made.
        ASSERT_EQ(status, 0) << said;
        // The big entry comes first: its data start right behind its 30-byte local header,
        // the name and the extra field.
        auto bytes = ReadFileBytes(m_dir.File("good.zip"));
        // Both lengths are little-endian 16-bit fields. With the 7-byte name and, say, 28 bytes of
        // extra field, the data start at 30 + 7 + 28 = 65.
        const std::size_t data = 30 + (bytes[26] | bytes[27] << 8) + (bytes[28] | bytes[29] << 8);
        // Overwrites in place, so offsets, headers and the stored checksum stay as they were and
        // only the log's compressed data are damaged. For data at 65 this clears bytes 400065 to
        // 404160.
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(data + 400000), 4096, 0);
        m_damaged = m_dir.Write("damaged.zip", bytes);
    }

    // Returns one line per corrupt entry, none if the report lists none. Absent numbers come out
    // as -1, and Python's booleans as "True" or "False", the spellings the repair test matches.
    std::vector<std::string> Figures(const std::string& json)
    {
        int status = 0;
        const std::string out = RunCommand("python3 -c " + Q(kFigures) + " " + Q(json) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        std::vector<std::string> lines;
        // Keeps only text that ends in a newline: "a\nb\n" gives "a" and "b", then the search from
        // 4 finds nothing and the loop ends.
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(out.substr(at, end - at));
        return lines;
    }

    TempDir m_dir;
    CliRunner m_cli;
    // Uncompressed size of big.log in bytes, the total against which salvaged bytes are measured.
    std::size_t m_size = 0;
    std::string m_damaged;
};

} // namespace

TEST_F(CliDeepRecovery, RepairWithAndWithoutDeepRecovery)
{
    struct Case {
        const char* flags;
        bool deep;
    };
    for (const Case c : {Case{"", false}, Case{"--deep", true}}) {
        SCOPED_TRACE(c.flags);
        const std::string target = m_dir.File(std::string("repaired") + (c.deep ? "-deep" : "") + ".zip");
        const std::string json = target + ".json";
        const auto r = m_cli.Run("repair -v " + std::string(c.flags) + " " + Q(m_damaged) + " -o " + Q(target) +
                                 " --report-json " + Q(json));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        int status = 0;
        const std::string tested = RunCommand("unzip -tq " + Q(target) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << tested;

        const auto figures = Figures(json);
        ASSERT_EQ(figures.size(), 1u);
        const std::string head = "big.log|" + std::to_string(m_size) + "|";
        ASSERT_EQ(figures[0].rfind(head, 0), 0u) << figures[0];
        const std::string rest = figures[0].substr(head.size());
        const std::size_t salvaged = std::stoul(rest);
        const std::string deepPart = rest.substr(rest.find('|') + 1);
        if (c.deep) {
            ASSERT_EQ(deepPart.rfind("True|", 0), 0u) << figures[0];
            const std::string numbers = deepPart.substr(5);
            const std::size_t after = std::stoul(numbers);
            const std::size_t gaps = std::stoul(numbers.substr(numbers.find('|') + 1));
            EXPECT_LE(salvaged, m_size);
            EXPECT_GT(after, 0u);
            EXPECT_GE(after + gaps, (m_size - salvaged + after + gaps) / 2) << "at least half of what follows the damage";
            const std::string gapText = gaps > 0 ? ", " + std::to_string(gaps) : std::string();
            // Gaps are lost bytes, not salvaged ones; the figures wrap onto a second line.
            EXPECT_NE(r.out.find("   salvaged: big.log (decoded past the damage: " + std::to_string(salvaged - gaps) +
                                 " of " + std::to_string(m_size) + " bytes, " + std::to_string(after) +
                                 " of them after the damage;\n                " + std::to_string(m_size - salvaged + gaps) +
                                 " bytes lost" + (gaps > 0 ? gapText + " of them written as gaps" : "") + ")\n"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("Deep recovery of big.log: " + std::to_string(after) +
                                 " byte(s) came back after the damage" + (gaps > 0 ? gapText + " byte(s) there are gaps" : "") +
                                 ".\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(deepPart, "False|-1|-1");
            EXPECT_LT(salvaged, m_size);
            EXPECT_NE(r.out.find("   salvaged: big.log (written as far as it could be read: " +
                                 std::to_string(salvaged) + " of " + std::to_string(m_size) + " bytes)\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("Deep recovery"), std::string::npos) << r.out;
        }
        // One line per entry, each before the report; the folder is kept.
        for (const char* line : {"     folder: empty/\n", "   repaired: note.txt\n"})
            EXPECT_LT(r.out.find(line), r.out.find("Of these 1 are corrupt")) << line << r.out;
        const std::string listed = RunCommand("unzip -Z1 " + Q(target), &status);
        EXPECT_EQ(listed, "big.log\nempty/\nnote.txt\n");
        // The salvaged entry says so in its comment.
        const std::string comment = RunCommand("unzip -Zv " + Q(target) + " big.log", &status);
        const std::size_t recovered = c.deep ? salvaged - std::stoul(deepPart.substr(deepPart.rfind('|') + 1)) : salvaged;
        EXPECT_NE(comment.find("salvaged, " + std::to_string(recovered) + " of " + std::to_string(m_size) + " bytes"),
                  std::string::npos)
            << comment;
    }
}

TEST_F(CliDeepRecovery, ExtractWithDeepRecoveryWritesWhatFollowsTheDamage)
{
    const std::string out = m_dir.File("out");
    const auto r = m_cli.Run("extract --deep -q " + Q(m_damaged) + " -d " + Q(out) + " big.log");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_LE(fs::file_size(out + "/big.log"), m_size);
    // -q does not silence the closing report or the deep recovery line.
    EXPECT_NE(r.out.find("Of these 1 are corrupt, namely:\nbig.log\nDeep recovery of big.log: "), std::string::npos)
        << r.out;
    // The random ids of the last lines are back (the text every line shares stays a gap).
    const std::string got = ReadText(out + "/big.log");
    const std::string original = ReadText(m_dir.File("src/big.log"));
    std::size_t ids = 0;
    std::size_t found = 0;
    // Samples the last 20000 bytes, roughly 320 lines. 19 is "id=" plus 16 digits, so the bound
    // keeps substr from taking a shortened id.
    for (std::size_t at = original.find("id=", original.size() - 20000);
         at != std::string::npos && at + 19 <= original.size(); at = original.find("id=", at + 19)) {
        ++ids;
        // Looks for the id anywhere in the output, so bytes lost earlier may shift it without
        // harm.
        found += got.find(original.substr(at + 3, 16)) != std::string::npos ? 1 : 0;
    }
    // Four in five without fractions: of 320 ids, 256 are enough.
    EXPECT_GE(found * 10, ids * 8) << found << " of " << ids;

    // An intact archive comes out the same with deep recovery on, and says nothing about it.
    const std::string clean = m_dir.File("clean");
    const auto c = m_cli.Run("extract --deep " + Q(m_dir.File("good.zip")) + " -d " + Q(clean));
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(ReadText(clean + "/big.log"), original);
    EXPECT_EQ(c.out.find("Deep recovery"), std::string::npos) << c.out;
}

// The same damaged archive repaired with one thread and with several, again and again, gives
// byte for byte the same archive and report: the entries recovered on other cores come out as
// they would on this one, in their order, and the search's budget is work, not time.
TEST_F(CliDeepRecovery, RepairGivesTheSameArchiveWhateverTheThreads)
{
    std::mt19937_64 rng(11);
    fs::create_directories(m_dir.Path() / "many");
    std::string names;
    for (int k = 0; k < 6; ++k) {
        std::string text;
        char line[128];
        while (text.size() < 300000) {
            std::snprintf(line, sizeof line, "%02d POST /api/v2/orders/%u took=%ums id=%016llx\n", k,
                          static_cast<unsigned>(rng() % 99999), static_cast<unsigned>(rng() % 900),
                          static_cast<unsigned long long>(rng()));
            text += line;
        }
        const std::string name = "part" + std::to_string(k) + ".log";
        m_dir.Write("many/" + name, text);
        names += " " + name;
    }
    int status = 0;
    const std::string said =
        RunCommand("cd " + Q(m_dir.File("many")) + " && zip -q -9 " + Q(m_dir.File("many.zip")) + names + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    // A flipped bit inside every entry's data but the last, a zeroed sector in that one.
    auto bytes = ReadFileBytes(m_dir.File("many.zip"));
    std::vector<std::size_t> headers;
    for (std::size_t at = 0; at + 30 < bytes.size(); ++at)
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 3 && bytes[at + 3] == 4)
            headers.push_back(at);
    ASSERT_EQ(headers.size(), 6u);
    for (std::size_t k = 0; k < headers.size(); ++k) {
        const std::size_t data = headers[k] + 30 + (bytes[headers[k] + 26] | bytes[headers[k] + 27] << 8) +
                                 (bytes[headers[k] + 28] | bytes[headers[k] + 29] << 8);
        const std::size_t packed = bytes[headers[k] + 18] | bytes[headers[k] + 19] << 8 | bytes[headers[k] + 20] << 16;
        if (k + 1 < headers.size())
            bytes[data + packed * (3 + k) / 10] ^= 0x08;
        else
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(data + packed / 2), 4096, 0);
    }
    const std::string damaged = m_dir.Write("many-damaged.zip", bytes);

    std::vector<std::uint8_t> first;
    std::string firstReport;
    int run = 0;
    for (const char* threads : {"1", "4", "1", "8"}) {
        SCOPED_TRACE(std::string("KELDOR_THREADS=") + threads);
        const std::string target = m_dir.File("same" + std::to_string(run) + ".zip");
        const std::string json = m_dir.File("same" + std::to_string(run) + ".json");
        ++run;
        const auto r = m_cli.Run("repair -q --deep " + Q(damaged) + " -o " + Q(target) + " --report-json " + Q(json),
                                 std::string("KELDOR_THREADS=") + threads);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto got = ReadFileBytes(target);
        std::string report = Str(ReadFileBytes(json));
        // The report names its own target.
        report.erase(report.find("\"target\""));
        if (first.empty()) {
            first = got;
            firstReport = report;
            EXPECT_EQ(Figures(json).size(), 6u);
            continue;
        }
        EXPECT_TRUE(got == first) << "the repaired archive differs";
        EXPECT_EQ(report, firstReport);
    }
}
