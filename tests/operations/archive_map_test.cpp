// The map of an archive file: every byte in one segment, each entry where its local header
// and data are, the bytes no entry claims, the directory (or where a damaged one is), and
// the states a run's report gives the entries.

#include "operations/ArchiveMap.h"
#include "operations/EntryVerdict.h"
#include "operations/OperationReport.h"
#include "support/WorkerFixture.h"

#include "engine/zip/ZipArchive.h"

#include <string>
#include <vector>

using namespace keldor::test;

namespace {

// Checks how an archive's bytes are divided into map segments and which state a report gives each
// of them. The table test builds small archives in memory, writes them to disk and passes them
// through MapOf; Seen then flattens the map into Expected rows that are compared whole. Further
// tests cover a run limited to some entries, data descriptors, lookup by offset and the tooltip
// text. The last one goes through the document and its workers, and reads the maps attached to the
// recorded reports.
struct Expected {
    MapKind kind;
    std::uint64_t start;
    std::uint64_t end;
    std::string name;
    std::uint64_t recovered = 0;
    bool cutShort = false;
};

// Lets gtest print a row in words when a comparison fails. It has to stay in the namespace of
// Expected, where argument-dependent lookup finds it; the same goes for operator== below.
std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << MapKindLabel(e.kind) << " " << e.start << "-" << e.end << " " << e.name << " recovered "
               << e.recovered << (e.cutShort ? " cut short" : "");
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.kind == b.kind && a.start == b.start && a.end == b.end && a.name == b.name &&
           a.recovered == b.recovered && a.cutShort == b.cutShort;
}

// Keeps the file order of the segments, so a comparison also fails on a wrong order. The entry's
// full size is not carried over; only the recovered count is compared.
std::vector<Expected> Seen(const ArchiveMap& map)
{
    std::vector<Expected> seen;
    for (const MapSegment& s : map.segments)
        seen.push_back({s.kind, s.start, s.end, s.name.ToStdString(), s.recovered, s.cutShort});
    return seen;
}

// The layout is read while the archive is open, and the map is used after the close. Opening
// read-only keeps the file as the case wrote it.
ArchiveMap MapOf(const std::string& path, const ReportData& report)
{
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    ArchiveMap map = BuildArchiveMap(ReadArchiveLayout(zip), report);
    zip.Close(true);
    return map;
}

// A stored entry's bytes: the local header, its name, its data.
std::uint64_t Span(const std::string& name, const std::string& data)
{
    // 30 is the fixed part of a zip local header. Extra fields and data descriptors are not
    // counted, so a caller whose entries have them must add their length.
    return 30 + name.size() + data.size();
}

} // namespace

TEST(ArchiveMap, SegmentsFollowTheFileAndTheReport)
{
    TempDir dir;
    const std::string a(10, 'a');
    const std::string b(200, 'b');
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ReportData report;
        std::vector<Expected> expected;
    };
    std::vector<Case> cases;
    // With these names and data, a takes 30 + 1 + 10 = 41 bytes and b 30 + 1 + 200 = 231, so endA
    // is 41 and endB is 272.
    const std::uint64_t endA = Span("a", a);
    const std::uint64_t endB = endA + Span("b", b);
    {
        ZipBuilder z;
        z.AddEntry({.name = "a", .data = a});
        z.AddEntry({.name = "b", .data = b});
        auto bytes = z.Finish();
        const std::uint64_t length = bytes.size();
        // An empty report means that nothing went wrong: both entries count as intact with their
        // full size recovered. The last segment takes all that follows the entries, up to the end
        // of the file.
        cases.push_back({"intact",
                         bytes,
                         {},
                         {{MapKind::Intact, 0, endA, "a", 10},
                          {MapKind::Intact, endA, endB, "b", 200},
                          {MapKind::Directory, endB, length, ""}}});
    }
    {
        ZipBuilder z;
        z.AddEntry({.name = "a", .data = a});
        z.AddEntry({.name = "b", .data = b});
        auto bytes = z.Finish();
        const std::uint64_t length = bytes.size();
        ReportData repair;
        repair.kind = ReportKind::Repair;
        repair.corrupt = {String("b")};
        // Name, full size and recovered bytes: 120 of 200 came back, which makes b salvaged rather
        // than lost.
        repair.damaged = {{String("b"), 200, 120}};
        cases.push_back({"one corrupt entry, salvaged in part",
                         bytes,
                         repair,
                         {{MapKind::Intact, 0, endA, "a", 10},
                          {MapKind::Salvaged, endA, endB, "b", 120},
                          {MapKind::Directory, endB, length, ""}}});
        ReportData skipped = repair;
        // The same repair with nothing recovered: 0 of 200 bytes turns the segment from salvaged
        // to lost.
        skipped.damaged = {{String("b"), 200, 0}};
        cases.push_back({"one corrupt entry left out",
                         bytes,
                         skipped,
                         {{MapKind::Intact, 0, endA, "a", 10},
                          {MapKind::Lost, endA, endB, "b", 0},
                          {MapKind::Directory, endB, length, ""}}});
        ReportData test;
        // The kind is left at its default here. A corrupt entry without a damaged record is shown
        // as corrupt, with no bytes counted as recovered, and an unchecked one is not taken for
        // intact.
        test.corrupt = {String("b")};
        test.unchecked = {{String("a"), String("unsupported method")}};
        cases.push_back({"a test's corrupt and unchecked entries",
                         bytes,
                         test,
                         {{MapKind::NotChecked, 0, endA, "a", 0},
                          {MapKind::Corrupt, endA, endB, "b", 0},
                          {MapKind::Directory, endB, length, ""}}});
    }
    {
        ZipBuilder z;
        z.AddEntry({.name = "a", .data = a});
        z.AddEntry({.name = "b", .data = b});
        // Bytes is taken instead of Finish, so the two entries are all there is: 272 bytes, of
        // which 222 remain after the cut. The segment of b must end at 222 and not at the 272 its
        // header promises, and the missing directory becomes an empty segment at 222.
        auto bytes = z.Bytes();
        bytes.resize(bytes.size() - 50); // no directory, and b's data cut
        const std::uint64_t length = bytes.size();
        ReportData test;
        test.corrupt = {String("b")};
        test.cutShort = {String("b")};
        cases.push_back({"a cut-off archive: b ends with the file, the directory is nowhere",
                         bytes,
                         test,
                         {{MapKind::Intact, 0, endA, "a", 10},
                          {MapKind::Corrupt, endA, length, "b", 0, true},
                          {MapKind::DamagedDirectory, length, length, ""}}});
    }
    {
        ZipBuilder z;
        z.AddEntry({.name = "a", .data = a});
        // These 17 bytes belong to no entry, so they need a segment of their own, from 41 to 58; b
        // and the directory move back by 17.
        z.Raw(std::string(17, 'J'));
        z.AddEntry({.name = "b", .data = b});
        auto bytes = z.Finish();
        const std::uint64_t length = bytes.size();
        cases.push_back({"junk between entries",
                         bytes,
                         {},
                         {{MapKind::Intact, 0, endA, "a", 10},
                          {MapKind::Unlisted, endA, endA + 17, ""},
                          {MapKind::Intact, endA + 17, endB + 17, "b", 200},
                          {MapKind::Directory, endB + 17, length, ""}}});
    }
    {
        ZipBuilder z;
        z.Raw(std::string(64, 'S')); // a stub in front, which the offsets do not count
        // The offsets stored in the archive start from 0 behind the stub, while the map counts
        // from the start of the file: a is expected at 64 to 105, b at 105 to 336.
        z.SetBase(64);
        z.AddEntry({.name = "a", .data = a});
        z.AddEntry({.name = "b", .data = b});
        auto bytes = z.Finish();
        const std::uint64_t length = bytes.size();
        cases.push_back({"bytes in front of the archive proper",
                         bytes,
                         {},
                         {{MapKind::Unlisted, 0, 64, ""},
                          {MapKind::Intact, 64, 64 + endA, "a", 10},
                          {MapKind::Intact, 64 + endA, 64 + endB, "b", 200},
                          {MapKind::Directory, 64 + endB, length, ""}}});
    }
    {
        ZipBuilder z;
        z.AddEntry({.name = "a", .data = a});
        z.AddEntry({.name = "b", .data = b});
        auto bytes = z.Finish();
        const std::uint64_t length = bytes.size();
        // The directory's records overwritten: the list comes from the local headers.
        for (std::uint64_t i = endB; i < length; ++i)
            bytes[i] = 'X';
        ReportData test;
        // The file keeps its length, so the damaged directory covers the overwritten bytes from
        // endB on, unlike the empty segment of the cut-off archive.
        test.headerDamaged = true;
        cases.push_back({"a lost directory",
                         bytes,
                         test,
                         {{MapKind::Intact, 0, endA, "a", 10},
                          {MapKind::Intact, endA, endB, "b", 200},
                          {MapKind::DamagedDirectory, endB, length, ""}}});
    }
    {
        ZipBuilder z;
        z.AddEntry({.name = "a", .data = a});
        z.AddEntry({.name = "b", .data = b});
        auto bytes = z.Finish();
        const std::uint64_t length = bytes.size();
        ReportData extract;
        extract.kind = ReportKind::Repair;
        // Both entries are filed through the same call, and the reason makes the difference: a
        // failed write means the data did not come out, a wrong password says nothing about the
        // state of the bytes.
        AddFailure(extract, String("a"), "disk full");
        AddFailure(extract, String("b"), std::string(kWrongPasswordReason));
        cases.push_back({"a failed write is lost, a wrong password is no damage",
                         bytes,
                         extract,
                         {{MapKind::Lost, 0, endA, "a", 0},
                          {MapKind::NotChecked, endA, endB, "b", 0},
                          {MapKind::Directory, endB, length, ""}}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, which works because MapOf has closed the archive
        // before the next round.
        const std::string path = dir.Write("map.zip", c.bytes);
        const ArchiveMap map = MapOf(path, c.report);
        EXPECT_EQ(map.fileLength, c.bytes.size());
        EXPECT_EQ(Seen(map), c.expected);
    }
}

TEST(ArchiveMap, EntriesOutsideTheRunAreNotTestedButFoldersNeverAre)
{
    TempDir dir;
    ZipBuilder z;
    // 0x10 is the DOS directory attribute; the entry has no data that a run could test.
    z.AddEntry({.name = "d/", .data = "", .attributes = 0x10});
    z.AddEntry({.name = "d/a", .data = "aaaa"});
    z.AddEntry({.name = "d/b", .data = "bbbb"});
    const std::string path = dir.Write("part.zip", z.Finish());
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    const std::vector<String> asked = {String("d/b")};
    // The report is empty, so the list of asked names alone sets d/a apart from d/b. The folder d/
    // was not asked for either, yet stays intact.
    const ArchiveMap map = BuildArchiveMap(ReadArchiveLayout(zip), ReportData{}, &asked);
    zip.Close(true);
    ASSERT_EQ(map.segments.size(), 4u);
    EXPECT_EQ(map.segments[0].kind, MapKind::Intact);
    EXPECT_EQ(map.segments[1].kind, MapKind::NotTested);
    EXPECT_EQ(map.segments[2].kind, MapKind::Intact);
}

TEST(ArchiveMap, DescriptorsAndOffsetsOfAnyByteAreFound)
{
    TempDir dir;
    ZipBuilder z;
    z.AddEntry({.name = "a", .data = "12345", .descriptor = true});
    z.AddEntry({.name = "b", .data = "67890", .descriptor = true, .descriptorSig = false});
    auto bytes = z.Finish();
    const std::string path = dir.Write("desc.zip", bytes);
    const ArchiveMap map = MapOf(path, {});
    // A descriptor holds a CRC and two sizes, 12 bytes, and 4 more with its signature. So a ends
    // at 36 + 16 = 52 and b at 52 + 36 + 12 = 100; a reader that assumed the signature would be
    // off by 4 for b.
    const std::uint64_t endA = Span("a", "12345") + 16;
    const std::uint64_t endB = endA + Span("b", "67890") + 12;
    ASSERT_EQ(map.segments.size(), 3u) << "no unlisted bytes between entries with descriptors";
    EXPECT_EQ(map.segments[0].end, endA);
    EXPECT_EQ(map.segments[1].end, endB);
    // A segment includes its start but not its end: offset 51 still belongs to a, 52 to b, and the
    // file length itself to none. The pointers are compared, so At must return the map's own
    // segments, not copies.
    EXPECT_EQ(map.At(0), &map.segments[0]);
    EXPECT_EQ(map.At(endA - 1), &map.segments[0]);
    EXPECT_EQ(map.At(endA), &map.segments[1]);
    EXPECT_EQ(map.At(bytes.size() - 1), &map.segments[2]);
    EXPECT_EQ(map.At(bytes.size()), nullptr);
}

TEST(ArchiveMap, TooltipsNameTheEntryItsBytesAndWhatCameBack)
{
    // The 250 bytes are the span in the file, while the last line counts against the entry's size
    // of 1000, so the two figures need not agree.
    MapSegment salvaged{100, 350, MapKind::Salvaged, String("docs/report.txt"), 1000, 400, true};
    EXPECT_EQ(DescribeSegment(salvaged).ToStdString(),
              "docs/report.txt\nBytes 100 to 350 (250 bytes)\nsalvaged in part, the archive ends inside it\n"
              "Recovered 400 of 1000 bytes\n");
    // Without a name the first line says what the bytes are, and no recovered line follows.
    MapSegment junk;
    junk.end = 64;
    junk.kind = MapKind::Unlisted;
    EXPECT_EQ(DescribeSegment(junk).ToStdString(), "Bytes no listed entry claims\nBytes 0 to 64 (64 bytes)\n");
    MapSegment none;
    // An empty segment, as a cut-off archive gets for its missing directory; it is still
    // described, with 0 bytes.
    none.start = none.end = 500;
    none.kind = MapKind::DamagedDirectory;
    EXPECT_EQ(DescribeSegment(none).ToStdString(), "No directory found\nBytes 500 to 500 (0 bytes)\n");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ArchiveMapWorkers : public WorkerFixture {};

TEST_F(ArchiveMapWorkers, TestAndRepairReportsCarryTheMapAndLeaveTheArchiveAsItWas)
{
    const auto path = WriteArchive("bad.zip", {FileEntry("a.txt", "alpha"), FileEntry("b.txt", std::string(300, 'b'))});
    DamageEntryData(path, {"b.txt"});
    // Taken after the damage is done, so the comparison at the end shows only what the test and
    // the repair did to the file.
    const auto before = ReadFileBytes(path);
    ASSERT_TRUE(doc.OnOpenDocument(String(path)));
    ASSERT_TRUE(doc.StartTest({String("a.txt"), String("b.txt")}));
    // The test has to end before the repair starts; this also fixes the order of the reports, the
    // test's at index 0 and the repair's at index 1.
    WaitForAllOperations();
    ASSERT_TRUE(doc.StartRepair(String(dir.File("out.zip"))));
    WaitForAllOperations();

    const auto reports = ui.Reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const RecordedCall& report : reports) {
        SCOPED_TRACE(report.text);
        // Stops here if the report has no map, as the next line dereferences it.
        ASSERT_TRUE(report.map);
        const ArchiveMap& map = *report.map;
        EXPECT_EQ(map.fileLength, before.size());
        ASSERT_GE(map.segments.size(), 3u);
        EXPECT_EQ(map.segments[0].name, "a.txt");
        EXPECT_EQ(map.segments[0].kind, MapKind::Intact);
        EXPECT_EQ(map.segments[1].name, "b.txt");
        EXPECT_EQ(map.segments.back().kind, MapKind::Directory);
    }
    EXPECT_EQ(reports[0].map->segments[1].kind, MapKind::Corrupt);
    // A stored entry with a changed byte gives all its bytes back, one of them wrong.
    EXPECT_TRUE(reports[1].map->segments[1].kind == MapKind::Salvaged ||
                reports[1].map->segments[1].kind == MapKind::Lost);
    EXPECT_EQ(ReadFileBytes(path), before);
}
