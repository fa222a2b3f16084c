// The terminal reads the lists back out of the report text the workers post; whatever a name
// holds, the lists must come back exactly, and the JSON must stay valid.

#include "cli/ReportReading.h"
#include "cli/TerminalText.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace keldor::test;

namespace {

// Both sides of each list comparison go through this, so order, duplicates and empty names all
// count towards equality.
std::vector<std::string> Plain(const std::vector<String>& names)
{
    std::vector<std::string> out;
    for (const auto& n : names)
        out.push_back(n.ToStdString());
    return out;
}

} // namespace

TEST(ReportReading, ListsComeBackFromEveryKindOfReport)
{
    // Names that look like report lines must not confuse the reading.
    const std::vector<String> tricky = {"docs/a.txt", "Of these 2 are corrupt, namely:", "7 file(s) extracted.",
                                        "", "Failed to repair 1 file(s), namely:", "ünïcode/名前.txt"};
    for (const ReportKind kind : {ReportKind::Test, ReportKind::Extract, ReportKind::Repair}) {
        for (const bool withFailed : {false, true}) {
            ReportData data;
            data.kind = kind;
            data.archivePath = "/tmp/x.zip";
            data.headerDamaged = true;
            data.queued = 9;
            data.corrupt = tricky;
            // A Test report is given no failed names, so its failed list must read back empty in
            // both rounds. The other kinds repeat two of the corrupt names, so one name has to
            // survive in both lists.
            if (withFailed && kind != ReportKind::Test)
                data.failed = {tricky[2], tricky[1], "x"};
            data.completed = 5;
            data.target = "/tmp/out.zip";
            ReportData read;
            // The kind is set before reading; the lists and the count start at their defaults, so
            // a match below must come from the text.
            read.kind = kind;
            ASSERT_TRUE(ReadReportLists(BuildReport(data).View(), read)) << BuildReport(data).c_str();
            EXPECT_EQ(Plain(read.corrupt), Plain(data.corrupt));
            EXPECT_EQ(Plain(read.failed), Plain(data.failed));
            if (kind != ReportKind::Test) {
                // One corrupt name reads "7 file(s) extracted."; a count taken from that name
                // would give 7 here.
                EXPECT_EQ(read.completed, 5);
            }
        }
    }
    ReportData good;
    good.kind = ReportKind::Test;
    good.queued = 2;
    ReportData read;
    // A report without corrupt files still reads successfully, with an empty list.
    ASSERT_TRUE(ReadReportLists(BuildReport(good).View(), read));
    EXPECT_TRUE(read.corrupt.empty());
    // A cut-off report is not taken for a clean one.
    ReportData cut;
    cut.kind = ReportKind::Extract;
    // The heading announces 2 names but only "a" follows, so the read must fail.
    EXPECT_FALSE(ReadReportLists("Zip File: x\r\n3 file(s) were queued for extraction.\r\nOf these 2 are corrupt, "
                                 "namely:\r\na\r\n",
                                 cut));
}

TEST(ReportReading, JsonIsValidForAnyName)
{
    ReportData data;
    data.kind = ReportKind::Repair;
    data.archivePath = "/tmp/\"quoted\"\\back.zip";
    // The explicit lengths count bytes: 17 with the tab, newline and 0x01, and 5 with the two
    // bytes that are not UTF-8.
    data.corrupt = {String(std::string_view("tab\there\nnew\x01line", 17)), String(std::string_view("bad\xff\xfe", 5)),
                    "ok/名前"};
    data.completed = 2;
    data.target = "/tmp/t.zip";
    TempDir dir;
    const std::string file = dir.Write("r.json", ReportToJson(data));
    int status = 0;
    // Python's parser rejects raw control characters inside strings, and repr shows the decoded
    // ones as escapes.
    const std::string out = RunCommand(
        "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[\"corrupt\"][2], "
        "repr(r[\"corrupt\"][0]), repr(r[\"corrupt\"][1]), r[\"repaired\"], r[\"archive\"])' " +
            ShellQuote(file),
        &status);
    ASSERT_EQ(status, 0) << ReportToJson(data);
    // The bytes 0xFF and 0xFE each come back as their own U+FFFD (EF BF BD).
    EXPECT_EQ(out, "ok/名前 'tab\\there\\nnew\\x01line' 'bad\xEF\xBF\xBD\xEF\xBF\xBD' 2 /tmp/\"quoted\"\\back.zip\n");
    // A carriage return goes only when a newline follows it; the one between b and c stays.
    EXPECT_EQ(ToTerminalLines("a\r\nb\rc\r\n"), "a\nb\rc\n");
}
