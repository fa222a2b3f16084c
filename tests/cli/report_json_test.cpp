// The JSON report is written from the report's lists; whatever a name holds, it stays valid.

#include "cli/ReportJson.h"
#include "cli/TerminalText.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace keldor::test;

// Fills a ReportData by hand, writes the ReportToJson text to a temporary file and lets python3
// parse it and print chosen fields. Python's parser, not a comparison of raw JSON text, decides
// whether the report is valid, so its spacing and escaping style are free to change.
TEST(ReportJson, JsonIsValidForAnyName)
{
    ReportData data;
    data.kind = ReportKind::Repair;
    data.archivePath = "/tmp/\"quoted\"\\back.zip";
    // The explicit lengths count bytes: 3+1+4+1+3+1+4 = 17 for the first name, 3+2 = 5 for the
    // second. The bytes 0xFF and 0xFE never occur in valid UTF-8.
    data.corrupt = {String(std::string_view("tab\there\nnew\x01line", 17)), String(std::string_view("bad\xff\xfe", 5)),
                    "ok/名前"};
    data.completed = 2;
    data.target = "/tmp/t.zip";
    TempDir dir;
    const std::string file = dir.Write("r.json", ReportToJson(data));
    int status = 0;
    const std::string out = RunCommand(
        "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[\"corrupt\"][2], "
        "repr(r[\"corrupt\"][0]), repr(r[\"corrupt\"][1]), r[\"repaired\"], r[\"archive\"])' " +
            ShellQuote(file),
        &status);
    // A parse error or an absent key raises in Python and gives a nonzero status, so the message
    // shows the JSON itself.
    ASSERT_EQ(status, 0) << ReportToJson(data);
    // Each invalid byte comes back as one U+FFFD (EF BF BD in UTF-8), while repr keeps the control
    // characters visible on one line.
    EXPECT_EQ(out, "ok/名前 'tab\\there\\nnew\\x01line' 'bad\xEF\xBF\xBD\xEF\xBF\xBD' 2 /tmp/\"quoted\"\\back.zip\n");
    // Only the CR of a CRLF pair is dropped; the lone CR between b and c stays.
    EXPECT_EQ(ToTerminalLines("a\r\nb\rc\r\n"), "a\nb\rc\n");
}

TEST(ReportJson, FailedEntriesKeepTheirNamesAndGainTheirReasons)
{
    ReportData data;
    data.kind = ReportKind::Extract;
    data.archivePath = "/tmp/a.zip";
    data.failed = {"docs/big.bin", "run.sh"};
    // Reasons pair with failed by index, and an empty one still yields an object.
    data.failedReasons = {"File too large", ""};
    data.completed = 3;
    data.skipped = 2;
    data.target = "/tmp/out";
    TempDir dir;
    const std::string file = dir.Write("r.json", ReportToJson(data));
    int status = 0;
    const std::string out = RunCommand(
        "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[\"failed\"], r[\"failed_reasons\"], "
        "r[\"extracted\"], r[\"skipped\"])' " +
            ShellQuote(file),
        &status);
    ASSERT_EQ(status, 0) << ReportToJson(data);
    // Python prints dicts in the order the keys were read, so the key order within each entry
    // matters here. The completed count appears as "extracted" for this kind and as "repaired" for
    // a repair.
    EXPECT_EQ(out, "['docs/big.bin', 'run.sh'] [{'name': 'docs/big.bin', 'reason': 'File too large'}, "
                   "{'name': 'run.sh', 'reason': ''}] 3 2\n");
}

TEST(ReportJson, CorruptEntriesCarryTheirSalvageFigures)
{
    ReportData data;
    data.kind = ReportKind::Repair;
    data.archivePath = "/tmp/a.zip";
    data.corrupt = {"big.log", "lost.bin", "left.txt"};
    DamagedEntry big;
    big.name = "big.log";
    big.size = 5678;
    big.salvaged = 5678;
    big.deep = true;
    big.afterDamage = 3000;
    big.gaps = 1200;
    DamagedEntry left;
    left.name = "left.txt";
    left.size = 12;
    data.damaged = {big, left}; // lost.bin could not be written: no figures
    data.target = "/tmp/t.zip";
    TempDir dir;
    const std::string file = dir.Write("r.json", ReportToJson(data));
    int status = 0;
    const std::string out = RunCommand(
        "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[\"corrupt\"], r[\"corrupt_entries\"])' " +
            ShellQuote(file),
        &status);
    ASSERT_EQ(status, 0) << ReportToJson(data);
    // Figures are not paired by position: left.txt is third in corrupt but second in damaged. For
    // big.log, recovered is 5678 - 1200 = 4478. An entry without deep recovery ends at 'deep'.
    EXPECT_EQ(out, "['big.log', 'lost.bin', 'left.txt'] [{'name': 'big.log', 'size': 5678, 'salvaged': 5678, "
                   "'deep': True, 'after_damage': 3000, 'gaps': 1200, 'recovered': 4478, 'lost': 1200, "
                   "'budget_cut': False}, {'name': 'lost.bin', 'salvaged': 0}, "
                   "{'name': 'left.txt', 'size': 12, 'salvaged': 0, 'deep': False}]\n");
}

TEST(ReportJson, CutShortNamesTheCorruptEntriesTheArchiveEndsInside)
{
    struct Case {
        const char* what;
        ReportKind kind;
        std::vector<String> corrupt;
        std::vector<String> cutShort;
        std::string expected;
    };
    // A cut short entry stays in corrupt too.
    const Case cases[] = {
        {"test", ReportKind::Test, {"bad.txt", "cut.bin"}, {"cut.bin"}, "['bad.txt', 'cut.bin'] ['cut.bin']\n"},
        {"repair", ReportKind::Repair, {"cut.bin"}, {"cut.bin"}, "['cut.bin'] ['cut.bin']\n"},
        {"extract, none cut short", ReportKind::Extract, {"bad.txt"}, {}, "['bad.txt'] []\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportData data;
        data.kind = c.kind;
        data.archivePath = "/tmp/a.zip";
        data.corrupt = c.corrupt;
        data.cutShort = c.cutShort;
        const std::string file = dir.Write("r.json", ReportToJson(data));
        int status = 0;
        const std::string out = RunCommand(
            "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[\"corrupt\"], r[\"cut_short\"])' " +
                ShellQuote(file),
            &status);
        ASSERT_EQ(status, 0) << ReportToJson(data);
        // The last case needs an empty list, since a missing key would already fail the status
        // check.
        EXPECT_EQ(out, c.expected);
    }
}
