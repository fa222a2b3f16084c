// Entries tested ahead on another thread: each result is the one the caller's own test would
// give, and anything the thread cannot vouch for (another list, an entry taken out of order,
// no thread) comes back unknown, so that the caller tests it itself.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/parallel/TestAhead.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace keldor::test;

namespace {

std::string MakeArchive(const TempDir& dir, const std::string& name, int entries, int damaged)
{
    std::vector<RawEntry> list;
    for (int i = 0; i < entries; ++i) {
        std::string text;
        for (int line = 0; line < 400; ++line)
            text += "entry " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        list.push_back(DeflatedEntry("e" + std::to_string(i), text));
        if (i == damaged) // a changed byte in the middle of the deflated data
            list.back().data[list.back().data.size() / 2] ^= 0x5A;
    }
    return dir.Write(name, BuildArchive(list));
}

std::vector<std::uint32_t> Order(std::uint32_t n)
{
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i)
        order[i] = i;
    return order;
}

bool OwnTest(CZipArchive& zip, std::uint32_t index)
{
    try {
        return zip.TestEntry(index);
    } catch (...) {
        return false;
    }
}

} // namespace

// An entry no thread has begun is the caller's own, so which results come back known depends
// on timing; the threads get a head start here, and every known result must be the one the
// caller's own test gives.
TEST(TestAhead, ResultsAreTheCallersOwnAndUnknownWhenTheyCannotBe)
{
    TempDir dir;
    const std::string path = MakeArchive(dir, "a.zip", 6, 3);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    {
        keldor::TestAhead ahead(zip, path, {}, Order(6), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int known = 0;
        for (std::uint32_t i = 0; i < 6; ++i) {
            const auto r = ahead.Take(i);
            EXPECT_EQ(OwnTest(zip, i), i != 3) << i;
            if (!r.known)
                continue;
            ++known;
            EXPECT_EQ(r.tested, i != 3) << i;
        }
        EXPECT_GT(known, 0);
        EXPECT_FALSE(ahead.Take(2).known) << "taken out of order";
        EXPECT_FALSE(ahead.Take(6).known) << "no such entry";
    }

    // Another archive's list, or no thread: the caller tests everything.
    const std::string other = MakeArchive(dir, "b.zip", 7, -1);
    keldor::TestAhead unlike(zip, other, {}, Order(6), 1);
    keldor::TestAhead none(zip, path, {}, Order(6), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(unlike.Take(i).known) << i;
        EXPECT_FALSE(none.Take(i).known) << i;
    }

    // Dropped half-way (a cancel) and with most entries never taken: the threads stop
    // without waiting for the rest.
    keldor::TestAhead dropped(zip, path, {}, Order(6), 3, 1);
    dropped.Take(1);
}

TEST(TestAhead, KeptDataIsTheEntrysAndServesItsExtraction)
{
    TempDir dir;
    const std::string path = MakeArchive(dir, "a.zip", 8, 5);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    // A budget of one byte still lets one entry's data wait at a time.
    keldor::TestAhead ahead(zip, path, {}, Order(8), 2, 64, 1);
    int kept = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto r = ahead.Take(i);
        if (!r.known)
            continue;
        EXPECT_EQ(r.decoded.data != nullptr, i != 5) << i;
        if (!r.decoded.data)
            continue;
        ++kept;
        CZipFileHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, i));
        const std::string data(reinterpret_cast<const char*>(r.decoded.data.get()), header.m_uncompressedSize);
        EXPECT_EQ(Crc(data), header.m_crc32) << i;
        const std::uint64_t before = zip.m_codecCounts.wholeInflates;
        zip.AdoptDecoded(std::move(r.decoded));
        ASSERT_TRUE(zip.ExtractEntry(i, dir.File("out"))) << i;
        EXPECT_EQ(ReadFileBytes(dir.File("out/e" + std::to_string(i))), std::vector<std::uint8_t>(data.begin(), data.end()));
        EXPECT_EQ(zip.m_codecCounts.wholeInflates, before + 1) << "taken, not decoded again";
    }
    EXPECT_GT(kept, 0);
}

// A repair's testers also find a damaged entry's good front. The verdicts stay those of the
// caller's own test, whether the test was left to the salvage decode or not, and what comes
// with a failed entry is what the caller would find itself.
TEST(TestAhead, AFailedEntryComesWithItsSalvage)
{
    TempDir dir;
    auto text = [](int seed, int lines) {
        std::string s;
        for (int line = 0; line < lines; ++line)
            s += "entry " + std::to_string(seed) + " line " + std::to_string(line * 7919 % 100003) + " of many\n";
        return s;
    };
    std::vector<RawEntry> list;
    list.push_back(DeflatedEntry("intact", text(0, 20000)));
    list.push_back(DeflatedEntry("flipped", text(1, 20000)));
    list.back().data[list.back().data.size() * 2 / 3] ^= 0x5A;
    list.push_back(DeflatedEntry("small", text(2, 20)));
    list.back().data[list.back().data.size() / 2] ^= 0x5A;
    list.push_back(DeflatedEntry("crc", text(3, 20000)));
    list.back().crc ^= 1;
    list.push_back(DeflatedEntry("cut", text(4, 20000)));
    list.back().data.resize(list.back().data.size() / 2);
    list.back().compressedSize = static_cast<std::uint32_t>(list.back().data.size());
    const std::string path = dir.Write("a.zip", BuildArchive(list));
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    const std::uint32_t n = 5;

    for (const int level : {0, 9}) {
        SCOPED_TRACE(level);
        keldor::TestAhead ahead(zip, path, {}, Order(n), 2, 64, 0, level);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int salvaged = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto r = ahead.Take(i);
            const bool own = OwnTest(zip, i);
            EXPECT_EQ(own, i == 0) << i;
            if (!r.known)
                continue;
            EXPECT_EQ(r.tested, own) << i;
            if (level == 0 || i == 0 || i == 2) {
                EXPECT_FALSE(r.salvage.has_value()) << i;
                continue;
            }
            ASSERT_TRUE(r.salvage.has_value()) << i;
            ++salvaged;
            const auto mine = zip.DecodeSalvagedPrefix(i);
            ASSERT_TRUE(mine.has_value());
            EXPECT_EQ(r.salvage->size, mine->size) << i;
            EXPECT_EQ(r.salvage->crc, mine->crc) << i;
            EXPECT_EQ(r.salvage->cut.Bits(), mine->cut.Bits()) << i;
            EXPECT_EQ(r.salvage->restLevel, level);
            EXPECT_GT(r.salvage->cut.Bits(), 0u);
        }
        if (level != 0) {
            EXPECT_GT(salvaged, 0);
        }
    }
}

// Once the caller's object knows an entry's true sizes (stated cut to 32 bits), the threads,
// which read the caller's list, test with them.
TEST(TestAhead, ThreadsTakeTheSizesTheCallerFoundStatedCutTo32Bits)
{
    TempDir dir;
    const std::string path = MakeArchive(dir, "a.zip", 6, -1);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    CZipFileHeader h;
    ASSERT_TRUE(zip.GetEntryInfo(h, 5));
    const keldor::EntrySizes stated{h.m_compressedSize, h.m_uncompressedSize};
    ASSERT_TRUE(zip.AdoptWrappedSizes(5, {stated, {stated.compressed, stated.uncompressed + keldor::kSizeWrap}}));
    keldor::TestAhead ahead(zip, path, {}, Order(6), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int known = 0;
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto r = ahead.Take(i);
        if (!r.known)
            continue;
        ++known;
        EXPECT_TRUE(r.tested) << i;
    }
    EXPECT_GT(known, 0);
}

// The threads read the caller's list, which describes the file the caller has open. A copy
// renamed over the path since, with the same list and one byte of data changed, is not
// tested with it: every result is the caller's own.
TEST(TestAhead, AFileRenamedOverTheArchiveIsNotTestedWithTheCallersList)
{
    TempDir dir;
    const std::string path = MakeArchive(dir, "a.zip", 6, -1);
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    const std::string copy = MakeArchive(dir, "b.zip", 6, 2);
    std::filesystem::rename(copy, path);
    keldor::TestAhead ahead(zip, path, {}, Order(6), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(ahead.Take(i).known) << i;
        EXPECT_TRUE(OwnTest(zip, i)) << i;
    }
}

// The window's places go round many times while entries are taken, passed over and given up
// on, with data kept for the caller: every result that comes back known is that of the entry
// asked for, and its data that entry's.
TEST(TestAhead, ResultsStayTheirEntrysWhileTheWindowGoesRound)
{
    TempDir dir;
    std::vector<RawEntry> list;
    for (int i = 0; i < 120; ++i) {
        // Sizes from a few bytes to some 100 KiB, so that runs of several entries and entries
        // alone both occur.
        const std::string text = SampleBytes(static_cast<std::size_t>(20 + (i * 7919) % (i % 5 == 0 ? 100000 : 3000)),
                                             static_cast<std::uint32_t>(i));
        list.push_back(DeflatedEntry("e" + std::to_string(i), text));
        if (i % 11 == 4)
            list.back().data[list.back().data.size() / 2] ^= 0x5A;
    }
    const std::string path = dir.Write("a.zip", BuildArchive(list));
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    std::vector<bool> own(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i)
        own[i] = OwnTest(zip, i);

    const struct {
        const char* label;
        std::uint32_t window;
        std::uint64_t keepBytes;
    } cases[] = {{"window of 3", 3, 0}, {"window of 3, data kept", 3, 64 << 10}, {"wide window, data kept", 256, 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        keldor::TestAhead ahead(zip, path, {}, Order(static_cast<std::uint32_t>(list.size())), 4, c.window, c.keepBytes);
        int known = 0;
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            if (i % 13 == 6)
                continue; // passed over
            if (i % 17 == 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Now and then the caller gives up waiting at once.
            auto r = i % 7 == 2 ? ahead.Take(i, [](std::uint64_t, std::uint64_t) { return false; }) : ahead.Take(i);
            if (!r.known)
                continue;
            ++known;
            EXPECT_EQ(r.tested, own[i]) << i;
            if (!r.decoded.data)
                continue;
            CZipFileHeader header;
            ASSERT_TRUE(zip.GetEntryInfo(header, i));
            EXPECT_EQ(r.decoded.index, i);
            const std::string data(reinterpret_cast<const char*>(r.decoded.data.get()), header.m_uncompressedSize);
            EXPECT_EQ(Crc(data), header.m_crc32) << i;
        }
        EXPECT_GT(known, 0);
    }
}
