/*
 * Holds BuildReport to its exact wording, line breaks and order of sections for the test, extract
 * and repair kinds. The first test fills each ReportData by hand and compares whole texts; many
 * cases start as copies of earlier ones, so a change to testOk, repair or cutRepair reaches the
 * cases built on them. The second test fills the data through AddFailure and AddReadFailure
 * instead, and looks only for the parts of the text that must or must not be there.
 */
#include "operations/OperationReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::vector<String> Names(std::initializer_list<const char*> names)
{
    std::vector<String> out;
    for (const char* n : names)
        out.emplace_back(n);
    return out;
}
} // namespace

TEST(OperationReport, ExactTextForEachKind)
{
    // The label is printed only when a comparison fails; the expected text is the complete report,
    // not an excerpt.
    struct Case {
        const char* what;
        ReportData data;
        std::string expected;
    };
    std::vector<Case> cases;

    // With nothing corrupt, a test report closes with the verdict and no line break after it. The
    // next case shows the list of corrupt entries taking the verdict's place.
    ReportData testOk;
    testOk.kind = ReportKind::Test;
    testOk.archivePath = String("/in/a.zip");
    testOk.queued = 2;
    cases.push_back({"test, all good", testOk,
                     "Zip File: /in/a.zip\r\n2 file(s) were queued for testing.\r\n\r\nAll tested files are OK"});

    ReportData testBad = testOk;
    testBad.headerDamaged = true;
    testBad.corrupt = Names({"d/x.txt", "y.bin"});
    cases.push_back({"test, damaged with corrupt entries", testBad,
                     "Zip File: /in/a.zip\r\nWarning: the Zip File header is damaged.\r\n"
                     "2 file(s) were queued for testing.\r\nOf these 2 are corrupt, namely:\r\n"
                     "d/x.txt\r\ny.bin\r\n"});

    // Corrupt and failed entries are separate lists with separate counts, printed in that order
    // before the number completed. The failed list and the final count each open with a blank
    // line.
    ReportData extract;
    extract.kind = ReportKind::Extract;
    extract.archivePath = String("/in/a.zip");
    extract.queued = 3;
    extract.corrupt = Names({"a"});
    extract.failed = Names({"b"});
    extract.completed = 2;
    cases.push_back({"extract", extract,
                     "Zip File: /in/a.zip\r\n3 file(s) were queued for extraction.\r\n"
                     "Of these 1 are corrupt, namely:\r\na\r\n"
                     "\r\nFailed to extract 1 file(s), namely:\r\nb\r\n"
                     "\r\n2 file(s) extracted.\r\n"});

    // A repair report starts with "Archive:" where the other kinds have "Zip File:", and ends in
    // the target path without a line break.
    ReportData repair;
    repair.kind = ReportKind::Repair;
    repair.archivePath = String("/in/bad.zip");
    repair.headerDamaged = true;
    repair.queued = 4;
    repair.failed = Names({"c"});
    repair.completed = 3;
    repair.target = String("/out/fixed.zip");
    cases.push_back({"repair", repair,
                     "Archive: /in/bad.zip\r\nWarning: the Zip File header is damaged.\r\n"
                     "This Zip File contains 4 file(s) queued for archive repair.\r\n"
                     "\r\nFailed to repair 1 file(s), namely:\r\nc\r\n"
                     "\r\n3 file(s) repaired.\r\n"
                     "\r\nThe repaired Zip File can be found at:\r\n/out/fixed.zip"});

    // A target that could not be written is named as such, never as where the result is.
    ReportData unwritten = repair;
    // The number repaired is printed as given, not worked out: 4 queued less 2 failed would be 2,
    // but the text must say 0. The target stays set, because the last sentence names it either way
    // and targetMissing changes only the wording.
    unwritten.failed = Names({"a", "c"});
    unwritten.completed = 0;
    unwritten.targetMissing = true;
    cases.push_back({"repair whose target was not written", unwritten,
                     "Archive: /in/bad.zip\r\nWarning: the Zip File header is damaged.\r\n"
                     "This Zip File contains 4 file(s) queued for archive repair.\r\n"
                     "\r\nFailed to repair 2 file(s), namely:\r\na\r\nc\r\n"
                     "\r\n0 file(s) repaired.\r\n"
                     "\r\nThe repaired Zip File could not be written to:\r\n/out/fixed.zip"});

    // Of the corrupt entries, those the archive ends inside of are said apart, after the list.
    ReportData cut = testOk;
    // cut.txt stands in both lists. The second adds a sentence after the names but nothing to the
    // count, which stays 2.
    cut.corrupt = Names({"bad.txt", "cut.txt"});
    cut.cutShort = Names({"cut.txt"});
    cases.push_back({"test, one corrupt entry cut short", cut,
                     "Zip File: /in/a.zip\r\n2 file(s) were queued for testing.\r\nOf these 2 are corrupt, namely:\r\n"
                     "bad.txt\r\ncut.txt\r\ncut.txt is cut short: the Zip File ends inside its data.\r\n"});
    // The sentence about the cut belongs to the corrupt entries, so it comes before the blank line
    // that opens the failures.
    ReportData cutRepair = repair;
    cutRepair.corrupt = Names({"d/cut.bin"});
    cutRepair.cutShort = Names({"d/cut.bin"});
    cases.push_back({"repair, an entry cut short", cutRepair,
                     "Archive: /in/bad.zip\r\nWarning: the Zip File header is damaged.\r\n"
                     "This Zip File contains 4 file(s) queued for archive repair.\r\n"
                     "Of these 1 are corrupt, namely:\r\nd/cut.bin\r\n"
                     "d/cut.bin is cut short: the Zip File ends inside its data.\r\n"
                     "\r\nFailed to repair 1 file(s), namely:\r\nc\r\n"
                     "\r\n3 file(s) repaired.\r\n"
                     "\r\nThe repaired Zip File can be found at:\r\n/out/fixed.zip"});

    // What deep recovery brought back, and when its budget ran out before all of the damage
    // was searched through (the rest is gaps).
    ReportData deep = cutRepair;
    // The copy brings the cut-short entry along; with the list emptied, only the recovery lines
    // follow the corrupt name.
    deep.cutShort.clear();
    DamagedEntry cutByTime;
    cutByTime.name = String("d/cut.bin");
    cutByTime.size = 5000;
    cutByTime.salvaged = 5000;
    cutByTime.deep = true;
    // This number and the gaps are the ones the text gives, 1200 and 3000; size and salvaged do
    // not appear in it. budgetCut adds the second line, which carries on the sentence after the
    // semicolon.
    cutByTime.afterDamage = 1200;
    cutByTime.gaps = 3000;
    cutByTime.budgetCut = true;
    deep.damaged = {cutByTime};
    cases.push_back({"repair, deep recovery cut by its time", deep,
                     "Archive: /in/bad.zip\r\nWarning: the Zip File header is damaged.\r\n"
                     "This Zip File contains 4 file(s) queued for archive repair.\r\n"
                     "Of these 1 are corrupt, namely:\r\nd/cut.bin\r\n"
                     "Deep recovery of d/cut.bin: 1200 byte(s) came back after the damage, 3000 byte(s) there are gaps;\r\n"
                     "its search reached its limit before all of the damage was searched through.\r\n"
                     "\r\nFailed to repair 1 file(s), namely:\r\nc\r\n"
                     "\r\n3 file(s) repaired.\r\n"
                     "\r\nThe repaired Zip File can be found at:\r\n/out/fixed.zip"});

    // A name cannot add a line, move the terminal or hide the next name.
    ReportData forged = testOk;
    forged.corrupt = {String(std::string_view("a.txt\r\n2 file(s) extracted.\x1b[2K", 34)),
                      String("tab\there\x7f\xc2\x9b")};
    cases.push_back({"control bytes in names", forged,
                     "Zip File: /in/a.zip\r\n2 file(s) were queued for testing.\r\nOf these 2 are corrupt, namely:\r\n"
                     "a.txt\\r\\n2 file(s) extracted.\\x1B[2K\r\ntab\\there\\x7F\\u009B\r\n"});

    // EXPECT_EQ lets the remaining cases run after a mismatch, so one run shows every text that
    // differs.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(BuildReport(c.data).c_str()), c.expected) << c.what;
}

// An entry the system could not read is named with its reason in every kind of report, beside
// failures that keep their short form; it is never among the corrupt ones.
TEST(OperationReport, ReadErrorsAreNamedWithTheirReason)
{
    for (const ReportKind kind : {ReportKind::Test, ReportKind::Extract, ReportKind::Repair}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ReportData data;
        data.kind = kind;
        data.archivePath = String("/in/a.zip");
        data.queued = 3;
        // Both calls record a failure with a reason, but only the one for c may reach readErrors,
        // which is why that list must hold exactly 1 name at the end.
        AddFailure(data, String("b"), "the file in the way cannot be deleted");
        AddReadFailure(data, String("c"), "read error: Input/output error");
        const std::string text = BuildReport(data).ToStdString();
        EXPECT_NE(text.find("c: read error: Input/output error\r\n"), std::string::npos) << text;
        // No entry was found corrupt, so that heading must be missing. For the test kind this must
        // not bring back the verdict that all is well, since c could not be read.
        EXPECT_EQ(text.find("corrupt, namely"), std::string::npos) << text;
        EXPECT_EQ(text.find("All tested files are OK"), std::string::npos) << text;
        ASSERT_EQ(data.readErrors.size(), 1u);
        EXPECT_EQ(data.readErrors[0], String("c"));
    }
}
