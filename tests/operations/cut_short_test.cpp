// "Cut short" is part of the verdict on a corrupt entry: the archive ends inside its data.
// Judged from the archive and the entry alone, so the test, extract and repair workers all
// report it and every front end can say it.

#include "operations/EntryVerdict.h"
#include "operations/OperationReport.h"
#include "support/WorkerFixture.h"

#include "engine/zip/ZipArchive.h"

#include <algorithm>

using namespace keldor::test;
using Names = std::vector<std::string>;

namespace {

// The entries of the archive the verdict calls cut short, in archive order.
Names CutShortEntries(const std::string& path)
{
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    Names names;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        CZipFileHeader header;
        if (zip.GetEntryInfo(header, static_cast<std::uint32_t>(i)) && IsCutShort(zip, header))
            names.push_back(header.GetName());
    }
    zip.Close(true);
    return names;
}

std::vector<std::uint8_t> Without(std::vector<std::uint8_t> bytes, std::size_t tail)
{
    bytes.resize(bytes.size() - tail);
    return bytes;
}

} // namespace

TEST(CutShort, TheArchiveEndingInsideTheDataIsWhatCounts)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Names cutShort;
    };
    std::vector<Case> cases;
    {
        ZipBuilder b;
        b.AddEntry({.name = "one", .data = "11111"});
        b.AddEntry({.name = "two", .data = std::string(100, 'z')});
        cases.push_back({"whole archive", b.Finish(), {}});
    }
    {
        ZipBuilder b;
        b.AddEntry({.name = "one", .data = "11111"});
        b.AddEntry({.name = "two", .data = std::string(100, 'z')});
        cases.push_back({"cut inside the last entry's data", Without(b.Bytes(), 40), {"two"}});
        cases.push_back({"cut one byte short", Without(b.Bytes(), 1), {"two"}});
        // The directory is lost, but every byte of the entries is there.
        cases.push_back({"cut right behind the data", b.Bytes(), {}});
    }
    {
        ZipBuilder b;
        b.Raw(std::string(777, 'g'));
        b.AddEntry({.name = "late", .data = std::string(300, 'l')});
        cases.push_back({"bytes in front, cut inside the data", Without(b.Bytes(), 100), {"late"}});
    }
    {
        ZipBuilder b;
        const std::string stub(1000, '\x7f');
        b.Raw(stub);
        b.SetBase(stub.size());
        b.AddEntry({.name = "inside.txt", .data = "payload"});
        cases.push_back({"a stub in front of a whole archive", b.Finish(), {}});
    }
    {
        // A CP437 name is longer once converted for display; the name as stored is what lies
        // in front of the data.
        ZipBuilder b;
        b.AddEntry({.name = "caf\x82\x82\x82.txt", .data = "whole data"});
        cases.push_back({"a name that grows when converted", b.Bytes(), {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CutShortEntries(dir.Write("t.zip", c.bytes)), c.cutShort);
    }
}

TEST(CutShort, AddCorruptNamesTheEntryInBothLists)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "one", .data = "11111"});
    b.AddEntry({.name = "two", .data = std::string(100, 'z')});
    CZipArchive zip;
    zip.Open(dir.Write("t.zip", Without(b.Bytes(), 40)), CZipArchive::zipOpenReadOnly);
    ReportData report;
    for (std::uint32_t i = 0; i < 2; ++i) {
        CZipFileHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, i));
        AddCorrupt(report, String(header.GetName()), zip, header);
    }
    zip.Close(true);
    ASSERT_EQ(report.corrupt.size(), 2u);
    ASSERT_EQ(report.cutShort.size(), 1u);
    EXPECT_EQ(report.cutShort.front(), String("two"));
}

namespace {

class CutShortWorkers : public WorkerFixture {
protected:
    // good.txt whole, bad.txt with a flipped byte, cut.txt cut off inside its data.
    std::string Damaged()
    {
        ZipBuilder b;
        b.AddEntry({.name = "good.txt", .data = "good data"});
        b.AddEntry({.name = "bad.txt", .data = "bad data, flipped"});
        b.AddEntry({.name = "cut.txt", .data = std::string(4000, 'c')});
        auto bytes = WithFlippedByte(b.Bytes(), "flipped");
        bytes.resize(bytes.size() - 1000);
        return dir.Write("damaged.zip", bytes);
    }

    const ReportData* LastReport() const
    {
        const auto reports = ui.Reports();
        return reports.empty() ? nullptr : reports.back().report.get();
    }
};

} // namespace

TEST_F(CutShortWorkers, TestExtractAndRepairReportTheEntriesCutShort)
{
    const std::string archive = Damaged();
    for (const char* run : {"test", "extract", "repair"}) {
        SCOPED_TRACE(run);
        ui.Clear();
        ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
        const std::vector<String> all = {String("good.txt"), String("bad.txt"), String("cut.txt")};
        if (std::string(run) == "test")
            ASSERT_TRUE(doc.StartTest(all));
        else if (std::string(run) == "extract")
            ASSERT_TRUE(doc.StartExtract(all, String(dir.File("out")), false, false, true, false));
        else
            ASSERT_TRUE(doc.StartRepair(String(dir.File("repaired.zip"))));
        WaitForAllOperations();
        const ReportData* report = LastReport();
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->corrupt.size(), 2u);
        ASSERT_EQ(report->cutShort.size(), 1u);
        EXPECT_EQ(report->cutShort.front(), String("cut.txt"));
        const auto texts = ReportTexts();
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts.back().find("cut.txt is cut short: the Zip File ends inside its data."), std::string::npos)
            << texts.back();
        EXPECT_EQ(texts.back().find("bad.txt is cut short"), std::string::npos);
    }
}
