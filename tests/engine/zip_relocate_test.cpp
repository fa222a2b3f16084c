// Damage that moves bytes while the directory stays intact, an old archive's directory left
// behind a new one, and headers that are only four bytes of data: each entry is found by its
// own local header, once, and nothing that was never an entry joins the list.

#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ExtraBytes.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace keldor::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Opened {
    std::vector<std::string> names;
    std::map<std::string, bool> tested; // by name: the entry's test passed
    bool damaged = false;
    std::size_t unlisted = 0;
};

bool Tests(CZipArchive& zip, std::uint32_t index)
{
    try {
        return zip.TestEntry(index);
    } catch (const std::exception&) {
        return false;
    }
}

Opened OpenAndTest(const std::string& path)
{
    Opened o;
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    o.damaged = zip.IsHeaderDamaged();
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        CZipFileHeader h;
        zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
        o.names.push_back(h.GetName());
        o.tested[h.GetName()] = Tests(zip, static_cast<std::uint32_t>(i));
    }
    o.unlisted = zip.IncludeUnlistedEntries().size();
    return o;
}

std::string Extracted(const std::string& path, const std::string& name, const TempDir& dir)
{
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    const int i = zip.FindEntry(name, true);
    if (i < 0)
        return "<missing>";
    const std::string out = dir.File("out");
    std::filesystem::remove_all(out);
    try {
        if (!zip.ExtractEntry(static_cast<std::uint32_t>(i), out))
            return "<failed>";
    } catch (const std::exception&) {
        return "<failed>";
    }
    return Str(ReadFileBytes(out + "/" + name));
}

// Local header offset and data end of every entry of a sound archive, by name.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> Layout(const std::string& path)
{
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> at;
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        CZipFileHeader h;
        zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
        const std::uint64_t data = h.m_localHeaderOffset + 30 + h.GetName().size();
        at[h.GetName()] = {h.m_localHeaderOffset, data + h.m_compressedSize};
    }
    return at;
}

std::vector<RawEntry> Entries(const std::string& prefix, int count, std::size_t size, std::uint32_t seed)
{
    std::vector<RawEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(DeflatedEntry(prefix + std::to_string(i) + ".txt",
                                        SampleBytes(size + 997 * static_cast<std::size_t>(i), seed + i)));
    return entries;
}

} // namespace

TEST(MovedBytes, EveryEntryOutsideTheDamageIsFoundAtItsOwnHeaderOnce)
{
    TempDir dir;
    const std::vector<RawEntry> entries = Entries("e", 12, 20000, 7);
    const Bytes sound = BuildArchive(entries);
    const auto at = Layout(dir.Write("sound.zip", sound));

    // 512 bytes of junk at a sector boundary inside e2's data.
    const std::uint64_t insertAt = (at.at("e2.txt").first + 3000) / 512 * 512 + 512;
    Bytes inserted(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(insertAt));
    const std::string junk = SampleBytes(512, 99);
    inserted.insert(inserted.end(), junk.begin(), junk.end());
    inserted.insert(inserted.end(), sound.begin() + static_cast<std::ptrdiff_t>(insertAt), sound.end());

    // A download resumed 64 KiB too early: the 64 KiB in front of a point inside e9 twice.
    // e9's header is in both copies, and the second runs on whole; so do e7 and e8's.
    const std::uint64_t resumeAt = at.at("e9.txt").first + 5000;
    ASSERT_LT(resumeAt - 65536, at.at("e7.txt").first) << "e7 lies inside the repeated stretch";
    ASSERT_GT(resumeAt - 65536, at.at("e2.txt").second);
    Bytes repeated(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(resumeAt));
    repeated.insert(repeated.end(), sound.begin() + static_cast<std::ptrdiff_t>(resumeAt - 65536), sound.end());

    struct Case {
        const char* what;
        const Bytes* bytes;
        const char* damagedEntry; // holds the damage; nullptr: every entry has a whole copy
    };
    for (const Case& c : {Case{"512 bytes inserted", &inserted, "e2.txt"}, Case{"64 KiB repeated", &repeated, nullptr}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("moved.zip", *c.bytes);
        const Opened o = OpenAndTest(path);
        std::vector<std::string> expected;
        for (const RawEntry& e : entries)
            expected.push_back(e.name);
        EXPECT_EQ(o.names, expected) << "every listed entry once, in the directory's order";
        EXPECT_TRUE(o.damaged) << "entries do not lie where the directory says";
        EXPECT_EQ(o.unlisted, 0u) << "the entries in front of the damage are the listed ones";
        for (const RawEntry& e : entries) {
            SCOPED_TRACE(e.name);
            if (c.damagedEntry != nullptr && e.name == c.damagedEntry) {
                EXPECT_FALSE(o.tested.at(e.name));
                continue;
            }
            EXPECT_TRUE(o.tested.at(e.name));
        }
        EXPECT_EQ(Extracted(path, "e0.txt", dir), SampleBytes(20000, 7));
        EXPECT_EQ(Extracted(path, "e11.txt", dir), SampleBytes(20000 + 11 * 997, 18));
    }
}

TEST(StaleTail, TheDirectoryThatFitsItsLocalHeadersIsTheArchive)
{
    // A smaller archive written over a larger one without cutting the file: the old
    // directory and end record are still at the end. Same names, new contents.
    TempDir dir;
    const std::vector<RawEntry> oldEntries = Entries("h", 8, 9000, 40);
    const std::vector<RawEntry> newEntries = Entries("h", 5, 4000, 60);
    const Bytes older = BuildArchive(oldEntries);
    const Bytes newer = BuildArchive(newEntries);
    ASSERT_LT(newer.size(), older.size());
    Bytes file = newer;
    file.insert(file.end(), older.begin() + static_cast<std::ptrdiff_t>(newer.size()), older.end());
    const std::string path = dir.Write("stale.zip", file);

    const Opened o = OpenAndTest(path);
    EXPECT_EQ(o.names, (std::vector<std::string>{"h0.txt", "h1.txt", "h2.txt", "h3.txt", "h4.txt"}));
    EXPECT_TRUE(o.damaged) << "the file does not end with its own directory";
    for (const RawEntry& e : newEntries) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(o.tested.at(e.name));
    }
    EXPECT_EQ(Extracted(path, "h3.txt", dir), SampleBytes(4000 + 3 * 997, 63)) << "the new version, never the old";
}

TEST(StaleTail, ARecordAtTheHeaderOfAnotherNameNeverGetsItsData)
{
    // The directory's record for x.txt points at the local header of y.txt, whose data is
    // not x's: the directory is not the file's, and the local headers give the list.
    TempDir dir;
    ZipBuilder locals;
    const std::size_t yAt = locals.AddEntry({.name = "y.txt", .data = "the data of y"});
    const std::size_t zAt = locals.AddEntry({.name = "z.txt", .data = "the data of z"});
    ZipBuilder b;
    b.Raw(locals.Bytes());
    b.AddListing({.name = "x.txt", .data = "x had other data"}, yAt);
    b.AddListing({.name = "z.txt", .data = "the data of z"}, zAt);
    const std::string path = dir.Write("other-name.zip", b.Finish());
    const Opened o = OpenAndTest(path);
    EXPECT_TRUE(o.damaged);
    EXPECT_EQ(o.names, (std::vector<std::string>{"y.txt", "z.txt"}));
    EXPECT_EQ(Extracted(path, "y.txt", dir), "the data of y");
    EXPECT_EQ(Extracted(path, "z.txt", dir), "the data of z");
}

TEST(WalkJunk, AHeaderInsideDataThatChecksOutIsNoEntry)
{
    // No directory; a deflated entry of stored blocks holds four bytes of local signature
    // and a header behind them (a one-byte name of 0x1C, no data), and the header after the
    // entry is damaged, so that its stated end leads to no record.
    TempDir dir;
    const std::string fake = std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0", 14) + std::string(12, '\0') +
                             std::string("\x01\0\0\0\x1c", 5);
    const std::string content = SampleBytes(3000, 1) + fake + SampleBytes(3000, 2);
    RawEntry holder = DeflatedEntry("holder.bin", content);
    holder.data = RawDeflate(content, 0);
    holder.compressedSize = static_cast<std::uint32_t>(holder.data.size());
    Bytes bytes = BuildArchive({DeflatedEntry("a.txt", SampleBytes(5000, 3)), holder,
                                DeflatedEntry("b.txt", SampleBytes(5000, 4)), DeflatedEntry("c.txt", SampleBytes(5000, 5))},
                               false);
    const auto b = std::search(bytes.begin(), bytes.end(), std::begin("b.txt"), std::end("b.txt") - 1);
    ASSERT_NE(b, bytes.end());
    std::fill(b - 30, b - 26, 0); // b.txt's signature

    const Opened o = OpenAndTest(dir.Write("walk.zip", bytes));
    ASSERT_TRUE(o.damaged);
    EXPECT_EQ(o.names, (std::vector<std::string>{"a.txt", "holder.bin", "c.txt"}));
    EXPECT_TRUE(o.tested.count("holder.bin") && o.tested.at("holder.bin")) << "its data ends where its sizes say, fake header and all";
    EXPECT_TRUE(o.tested.count("c.txt") && o.tested.at("c.txt"));
}

TEST(ExtraBytes, TheBytesInsertedOrRepeatedAreTakenOutWhenThatMakesTheEntryWhole)
{
    TempDir dir;
    // e1 is deflated text (Huffman blocks, which junk soon breaks) and well over 128 KiB
    // stored, so that a repeated 64 KiB fits inside it.
    std::string big;
    std::uint32_t state = 12345;
    while (big.size() < 900000) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t length = 2 + (state >> 16) % 8;
        for (std::uint32_t k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            big += static_cast<char>('a' + (state >> 16) % 26);
        }
        big += ' ';
    }
    const std::string small = SampleBytes(30000, 5);
    const std::vector<RawEntry> entries = {DeflatedEntry("e0.txt", small), DeflatedEntry("e1.txt", big),
                                           StoredEntry("s2.txt", SampleBytes(40000, 6)),
                                           DeflatedEntry("e3.txt", SampleBytes(20000, 7))};
    const Bytes sound = BuildArchive(entries);
    const auto at = Layout(dir.Write("sound.zip", sound));
    ASSERT_GT(at.at("e1.txt").second - at.at("e1.txt").first, 140000u);

    auto insert = [&](std::uint64_t pos, const std::string& junk) {
        Bytes b(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(pos));
        b.insert(b.end(), junk.begin(), junk.end());
        b.insert(b.end(), sound.begin() + static_cast<std::ptrdiff_t>(pos), sound.end());
        return b;
    };
    auto repeat = [&](std::uint64_t resume, std::uint64_t n) {
        Bytes b(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(resume));
        b.insert(b.end(), sound.begin() + static_cast<std::ptrdiff_t>(resume - n), sound.end());
        return b;
    };
    const std::uint64_t inE1 = (at.at("e1.txt").first + 50000) / 512 * 512;
    const std::uint64_t inS2 = (at.at("s2.txt").first + 9000) / 512 * 512;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* entry;
        std::string content;
        std::uint64_t removedAt; // 0: no removal makes the entry whole
    };
    const Case cases[] = {
        {"a sector of junk in deflated data", insert(inE1, SampleBytes(512, 31)), "e1.txt", big, inE1},
        {"a sector of junk in stored data", insert(inS2, SampleBytes(512, 32)), "s2.txt", SampleBytes(40000, 6), inS2},
        {"64 KiB repeated inside deflated data", repeat(at.at("e1.txt").first + 70000, 65536), "e1.txt", big,
         at.at("e1.txt").first + 70000 - 65536},
        // Off a sector boundary and not a repeat: no place tried gives the entry back.
        {"junk off a sector boundary", insert(inE1 + 77, SampleBytes(300, 33)), "e1.txt", big, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipArchive zip;
        zip.Open(dir.Write("moved.zip", c.bytes), CZipArchive::zipOpenReadOnly);
        const int index = zip.FindEntry(c.entry, true);
        ASSERT_GE(index, 0);
        const auto i = static_cast<std::uint32_t>(index);
        EXPECT_FALSE(Tests(zip, i));
        const std::uint64_t extra = c.bytes.size() - sound.size();
        EXPECT_EQ(keldor::ExtraBytesOf(zip, i), std::optional<std::uint64_t>(extra));
        std::string out;
        const auto fix = keldor::DecodeWithoutExtraBytes(zip, i, [&](std::span<const std::uint8_t> b) {
            out.append(reinterpret_cast<const char*>(b.data()), b.size());
            return true;
        });
        if (c.removedAt == 0) {
            EXPECT_FALSE(fix.has_value());
            EXPECT_TRUE(out.empty()) << "nothing goes out of a removal that does not hold";
            continue;
        }
        ASSERT_TRUE(fix.has_value());
        EXPECT_EQ(fix->length, extra);
        // A repeat is the same data whichever copy goes.
        if (std::string(c.what).find("repeated") == std::string::npos) {
            EXPECT_EQ(fix->position, c.removedAt);
        }
        EXPECT_TRUE(out == c.content);
        // The entries around it are as they were.
        EXPECT_TRUE(Tests(zip, static_cast<std::uint32_t>(zip.FindEntry("e0.txt", true))));
        EXPECT_TRUE(Tests(zip, static_cast<std::uint32_t>(zip.FindEntry("e3.txt", true))));
    }
    // A sound entry has no extra bytes.
    CZipArchive zip;
    zip.Open(dir.File("sound.zip"), CZipArchive::zipOpenReadOnly);
    for (int i = 0; i < zip.GetEntryCount(); ++i)
        EXPECT_FALSE(keldor::ExtraBytesOf(zip, static_cast<std::uint32_t>(i)).has_value());
}
