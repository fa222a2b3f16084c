// The end-record locator on byte tails built case by case: which signatures it offers, what
// it says about each, and which one it takes for the archive's record.

#include "support/ZipBuilder.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipBigFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace keldor;
using Bytes = std::vector<std::uint8_t>;

namespace {

// An end record whose fields are recognisable: entries and directory size tell records apart.
Bytes Record(std::uint16_t entries, std::uint16_t commentLength, const std::string& comment = {})
{
    LeWriter w;
    w.U32(kEndRecordSignature);
    w.U16(0);
    w.U16(0);
    w.U16(entries);
    w.U16(entries);
    w.U32(46u * entries);
    w.U32(1000);
    w.U16(commentLength);
    w.Bytes(comment.data(), comment.size());
    return w.Data();
}

Bytes RecordWithComment(std::uint16_t entries, const std::string& comment)
{
    return Record(entries, static_cast<std::uint16_t>(comment.size()), comment);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Locator(std::uint64_t endOffset)
{
    LeWriter w;
    AppendZip64Locator(w, {.diskWithEnd = 0, .endOffset = endOffset, .totalDisks = 1});
    return w.Data();
}

} // namespace

TEST(EndRecordLocator, OffersEverySignatureWithRoomAndTakesTheArchivesOwn)
{
    const Bytes inner = Record(0, 0);
    const Bytes shortRecord(inner.begin(), inner.end() - 1);
    struct Case {
        const char* what;
        Bytes tail;
        std::uint64_t tailStart = 0;
        // Positions offered, nearest the end first.
        std::vector<std::uint64_t> offered;
        std::optional<std::uint64_t> taken;
        std::uint64_t trailing = 0; // of the one taken
        bool exact = true;          // its comment reaches the end
        bool cut = false;           // its comment runs past the end
    };
    const std::vector<Case> cases = {
        {"bare record", Record(0, 0), 0, {0}, 0},
        {"record behind data", Cat({Bytes(100, 'd'), Record(2, 0)}), 0, {100}, 100},
        {"positions count from the tail's start", Cat({Bytes(10, 'd'), Record(1, 0)}), 5000, {5010}, 5010},
        {"record with a comment", Cat({Bytes(7, 'd'), RecordWithComment(1, "hello")}), 0, {7}, 7},
        {"bytes appended after the record", Cat({Bytes(3, 'd'), Record(1, 0), Text("garbage")}), 0, {3}, 3, 7,
         false},
        {"comment cut off by the file's end", Cat({Bytes(3, 'd'), Record(1, 100, "only ten..")}), 0, {3}, 3, 0,
         false, true},
        {"a lying comment length does not move the search", Record(1, 0xFFFF), 0, {0}, 0, 0, false, true},
        // A signature without room for 22 bytes is no record: the true one stays the answer.
        {"signature in the last bytes", Cat({Record(1, 0), Text("PK\x05\x06xyz")}), 0, {0}, 0, 7, false},
        {"only a signature", Text("PK\x05\x06"), 0, {}, std::nullopt},
        {"shorter than a record", shortRecord, 0, {}, std::nullopt},
        {"empty", {}, 0, {}, std::nullopt},
        {"no signature", Bytes(5000, 'x'), 0, {}, std::nullopt},
        // A record inside the comment whose own comment does not reach the end loses to the
        // record whose comment does.
        {"record inside the comment, text behind it", RecordWithComment(2, "note " + test::Str(inner) + " more"), 0,
         {5 + 22, 0}, 0},
        // Both reach the end exactly: nothing tells them apart, and the nearer is taken (as
        // the other readers do).
        {"whole record at the end of the comment", RecordWithComment(2, "note " + test::Str(inner)), 0, {27, 0}, 27},
        // With no record reaching the end, the nearest with room is taken.
        {"two records, bytes after both", Cat({Record(1, 0), Record(2, 0), Text("zz")}), 0, {22, 0}, 22, 2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto matches = FindEndRecords(c.tail, c.tailStart);
        std::vector<std::uint64_t> offered;
        for (const auto& m : matches)
            offered.push_back(m.position);
        EXPECT_EQ(offered, c.offered);
        const auto taken = PickEndRecord(matches);
        ASSERT_EQ(taken.has_value(), c.taken.has_value());
        if (!taken)
            continue;
        EXPECT_EQ(taken->position, *c.taken);
        EXPECT_EQ(taken->CommentReachesEnd(), c.exact);
        EXPECT_EQ(taken->CommentCut(), c.cut);
        EXPECT_EQ(taken->Trailing(), c.trailing);
        EXPECT_EQ(LocateEndRecord(c.tail, c.tailStart)->position, *c.taken);
    }
}

TEST(EndRecordLocator, ReadsTheFieldsAndAZip64LocatorInFront)
{
    const Bytes tail = Cat({Bytes(30, 'd'), Locator(0x123456789ULL), RecordWithComment(3, "c")});
    const auto found = LocateEndRecord(tail, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->position, 50u);
    EXPECT_EQ(found->fields.entriesOnDisk, 3);
    EXPECT_EQ(found->fields.entriesTotal, 3);
    EXPECT_EQ(found->fields.dirSize, 138u);
    EXPECT_EQ(found->fields.dirOffset, 1000u);
    EXPECT_EQ(found->fields.commentLength, 1);
    ASSERT_TRUE(found->zip64Locator.has_value());
    EXPECT_EQ(found->zip64Locator->endOffset, 0x123456789ULL);

    Bytes record = Record(3, 0);
    EXPECT_EQ(ParseEndRecord(record)->entriesTotal, 3);
    record[2] = 0x03;
    EXPECT_FALSE(ParseEndRecord(record).has_value()) << "a wrong signature";
    record[2] = 0x05;
    record.pop_back();
    EXPECT_THROW(ParseEndRecord(record), RecordBoundsError);

    // Bytes in front that are no locator, or too few of them, give none.
    struct Case {
        const char* what;
        Bytes tail;
    };
    Bytes broken = Locator(1);
    broken[3] = 0x08;
    const Bytes locator = Locator(1);
    const Bytes cutLocator(locator.begin() + 1, locator.end());
    const std::vector<Case> without = {
        {"no locator", Cat({Bytes(40, 'd'), Record(1, 0)})},
        {"a broken locator signature", Cat({broken, Record(1, 0)})},
        {"a locator cut at the file's start", Cat({cutLocator, Record(1, 0)})},
    };
    for (const Case& c : without) {
        SCOPED_TRACE(c.what);
        const auto m = LocateEndRecord(c.tail, 0);
        ASSERT_TRUE(m.has_value());
        EXPECT_FALSE(m->zip64Locator.has_value());
    }
}

TEST(EndRecordLocator, SearchesTheCommentsReachAndNoFurther)
{
    const std::string longest(kMaxEndComment, 'c');
    struct Case {
        const char* what;
        Bytes tail;
        std::optional<std::uint64_t> taken;
        bool locator = false;
    };
    const std::vector<Case> cases = {
        // The longest comment puts the record exactly at the reach.
        {"record at the reach", Cat({Bytes(100, 'd'), RecordWithComment(1, longest)}), 100},
        // The bytes in front of the reach still give its ZIP64 locator.
        {"locator in front of the reach", Cat({Locator(7), RecordWithComment(1, longest)}), 20, true},
        // One byte appended moves the record out of reach; the signature is not looked for there.
        {"record one byte out of reach", Cat({Bytes(100, 'd'), RecordWithComment(1, longest), Text("!")}),
         std::nullopt},
        {"a signature in front of the reach is not searched",
         Cat({Record(1, 0), Bytes(kEndRecordReach - kEndRecordSize, 'x'), Bytes(kEndRecordSize, 'y')}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = LocateEndRecord(c.tail, 0);
        ASSERT_EQ(m.has_value(), c.taken.has_value());
        if (!m)
            continue;
        EXPECT_EQ(m->position, *c.taken);
        EXPECT_EQ(m->zip64Locator.has_value(), c.locator);
    }
}

TEST(EndRecordLocator, ReadsTheTailOfAFile)
{
    test::TempDir dir;
    // A self-extractor's shape: the archive ends before the file does.
    const Bytes archive = Cat({Bytes(70000, 'a'), RecordWithComment(4, "zip")});
    const std::string path = dir.Write("t.bin", Cat({archive, Text("trailer bytes")}));
    CZipBigFile file;
    ASSERT_TRUE(file.Open(path, CZipBigFile::modeRead));

    const auto whole = LocateEndRecord(file);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->position, 70000u);
    EXPECT_EQ(whole->Trailing(), 13u);

    const auto atArchiveEnd = FindEndRecords(file, archive.size());
    ASSERT_EQ(atArchiveEnd.size(), 1u);
    EXPECT_TRUE(atArchiveEnd.front().CommentReachesEnd());

    EXPECT_TRUE(FindEndRecords(file, archive.size() + 1000).empty()) << "an end past the file reads short";

    const std::string tiny = dir.Write("tiny.bin", Text("PK\x05\x06"));
    CZipBigFile small;
    ASSERT_TRUE(small.Open(tiny, CZipBigFile::modeRead));
    EXPECT_FALSE(LocateEndRecord(small).has_value());
}
