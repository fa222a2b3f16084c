// The whole-buffer codecs: entries that fit the budget are inflated and deflated in one piece
// by libdeflate, everything else streams through zlib. Either way the results must be the
// same: identical data for intact entries on both sides of the budget, the same salvaged
// bytes and the same failure for damaged ones, and written archives every peer accepts.

#include "support/PeerCheck.h"
#include "support/ReadFixtures.h"
#include "support/ZipBuilder.h"

#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kStreamAll = 0;

// Everything a caller can see of one test and one extraction of an entry.
struct Outcome {
    bool tested = false;
    std::string testError;
    EntryFailure testFailure = EntryFailure::None;
    bool extracted = false;
    std::string extractError;
    EntryFailure extractFailure = EntryFailure::None;
    std::optional<std::string> file; // what the extraction left on disk
    std::uint64_t lastDone = 0;      // the last progress the test reported

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "{tested " << o.tested << " '" << o.testError << "' failure " << static_cast<int>(o.testFailure)
        << ", extracted " << o.extracted << " '" << o.extractError << "' failure " << static_cast<int>(o.extractFailure)
        << ", file " << (o.file ? std::to_string(o.file->size()) + " bytes" : std::string("none")) << ", last done "
        << o.lastDone << "}";
}

std::string Describe(const std::exception& e)
{
    if (const auto* z = dynamic_cast<const CZipException*>(&e))
        return "zip error " + std::to_string(z->m_iCode);
    return e.what();
}

Outcome ReadEntry(const std::string& archive, std::uint32_t index, std::uint64_t budget, const TempDir& dir,
                  const std::string& password = {})
{
    static int run = 0;
    const std::string out = dir.File("out" + std::to_string(++run));
    Outcome o;
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    zip.m_wholeBufferBudget = budget;
    zip.SetPassword(password);
    try {
        o.tested = zip.TestEntry(index, [&o](std::uint64_t, std::uint64_t done, void*) {
            o.lastDone = done;
            return true;
        });
    } catch (const std::exception& e) {
        o.testError = Describe(e);
    }
    o.testFailure = zip.GetLastFailure();
    try {
        o.extracted = zip.ExtractEntry(index, out);
    } catch (const std::exception& e) {
        o.extractError = Describe(e);
        zip.CloseEntry(std::string(), true);
    }
    o.extractFailure = zip.GetLastFailure();
    CZipFileHeader h;
    zip.GetEntryInfo(h, index);
    const fs::path file = fs::path(out) / h.GetName();
    if (fs::is_regular_file(file))
        o.file = Str(ReadFileBytes(file.string()));
    return o;
}

std::uint64_t WholeInflatesOf(const std::string& archive, std::uint32_t index, std::uint64_t budget)
{
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    zip.m_wholeBufferBudget = budget;
    EXPECT_TRUE(zip.TestEntry(index));
    return zip.m_codecCounts.wholeInflates;
}

} // namespace

TEST(WholeBufferCodec, IntactEntriesAroundTheBudgetReadTheSameBothWays)
{
    TempDir dir;
    constexpr std::uint64_t kBudget = 100000;
    const std::vector<std::size_t> sizes = {kBudget - 1, kBudget, kBudget + 1, 1, 65535, 65536};
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        entries.push_back(DeflatedEntry("e" + std::to_string(i), SampleBytes(sizes[i], static_cast<std::uint32_t>(i))));
    // Streamed writers put the sizes after the data; the directory still has them.
    RawEntry described = DeflatedEntry("described", SampleBytes(kBudget - 1, 99));
    described.descriptor = true;
    entries.push_back(described);
    const std::string archive = dir.Write("intact.zip", BuildArchive(entries));

    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        const Outcome whole = ReadEntry(archive, i, kBudget, dir);
        EXPECT_TRUE(whole.tested);
        EXPECT_TRUE(whole.extracted);
        EXPECT_EQ(whole.file, entries[i].name == "described" ? SampleBytes(kBudget - 1, 99)
                                                             : SampleBytes(sizes[i], static_cast<std::uint32_t>(i)));
        EXPECT_EQ(whole.lastDone, whole.file->size());
        EXPECT_EQ(whole, ReadEntry(archive, i, kStreamAll, dir));
    }
    // Which way each took: up to the budget whole, past it streamed.
    EXPECT_EQ(WholeInflatesOf(archive, 1, kBudget), 1u);
    EXPECT_EQ(WholeInflatesOf(archive, 2, kBudget), 0u);
    EXPECT_EQ(WholeInflatesOf(archive, 1, kStreamAll), 0u);
}

TEST(WholeBufferCodec, DamagedEntriesFailAndSalvageExactlyAsWhenStreamed)
{
    TempDir dir;
    const std::string content = SampleBytes(90000, 5);
    using Damage = void (*)(RawEntry&);
    const std::vector<std::pair<std::string, Damage>> cases = {
        {"bytes zeroed mid-stream",
         [](RawEntry& e) { std::fill(e.data.begin() + static_cast<long>(e.data.size() / 2),
                                     e.data.begin() + static_cast<long>(e.data.size() / 2 + 64), '\0'); }},
        {"bit flipped near the start", [](RawEntry& e) { e.data[40] = static_cast<char>(e.data[40] ^ 0x10); }},
        {"wrong crc", [](RawEntry& e) { e.crc ^= 1; }},
        {"stated size too large", [](RawEntry& e) { e.uncompressedSize += 1000; }},
        {"stated size too small", [](RawEntry& e) { e.uncompressedSize -= 1000; }},
        {"stream cut short", [](RawEntry& e) {
             e.data.resize(e.data.size() * 2 / 3);
             e.compressedSize = static_cast<std::uint32_t>(e.data.size());
         }},
        {"compressed size past the stream", [](RawEntry& e) {
             e.data += std::string(100, 'x');
             e.compressedSize = static_cast<std::uint32_t>(e.data.size());
         }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        RawEntry e = DeflatedEntry("damaged.bin", content);
        damage(e);
        const std::string archive = dir.Write("damaged.zip", BuildArchive({e, DeflatedEntry("after.txt", "fine")}));
        const Outcome streamed = ReadEntry(archive, 0, kStreamAll, dir);
        const Outcome whole = ReadEntry(archive, 0, keldor::kWholeBufferBudget, dir);
        EXPECT_EQ(whole, streamed);
        EXPECT_EQ(whole.testError, streamed.testError);
        EXPECT_EQ(whole.file, streamed.file);
        // The entry behind it is not disturbed by the way back to streaming.
        EXPECT_EQ(ReadEntry(archive, 1, keldor::kWholeBufferBudget, dir).file, std::optional<std::string>("fine"));
    }
    // A cut archive: the stated data runs past the end of the file.
    std::vector<std::uint8_t> cut = BuildArchive({DeflatedEntry("cut.bin", content)}, false);
    cut.resize(cut.size() - 500);
    const std::string archive = dir.Write("cut.zip", cut);
    const Outcome whole = ReadEntry(archive, 0, keldor::kWholeBufferBudget, dir);
    EXPECT_FALSE(whole.tested);
    EXPECT_TRUE(whole.file.has_value());
    EXPECT_EQ(whole, ReadEntry(archive, 0, kStreamAll, dir));
}

TEST(WholeBufferCodec, EncryptedEntriesAndTheKeptTestResult)
{
    TempDir dir;
    const std::string archive = dir.File("secret.zip");
    const std::string a = SampleBytes(70000, 1);
    const std::string b = SampleBytes(50000, 2);
    {
        std::ofstream(dir.File("a.txt"), std::ios::binary) << a;
        std::ofstream(dir.File("b.txt"), std::ios::binary) << b;
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        zip.SetPassword("pass word");
        ASSERT_TRUE(zip.AddFile(dir.File("a.txt"), false));
        ASSERT_TRUE(zip.AddFile(dir.File("b.txt"), false));
        zip.Close();
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Outcome whole = ReadEntry(archive, i, keldor::kWholeBufferBudget, dir, "pass word");
        EXPECT_TRUE(whole.tested && whole.extracted);
        EXPECT_EQ(whole.file, i == 0 ? a : b);
        EXPECT_EQ(whole, ReadEntry(archive, i, kStreamAll, dir, "pass word"));
        EXPECT_EQ(ReadEntry(archive, i, keldor::kWholeBufferBudget, dir, "wrong"),
                  ReadEntry(archive, i, kStreamAll, dir, "wrong"));
    }

    // What a test decoded serves only the same entry, and only under the password it was
    // decoded with.
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    zip.SetPassword("pass word");
    ASSERT_TRUE(zip.TestEntry(0));
    ASSERT_TRUE(zip.ExtractEntry(1, dir.File("other")));
    EXPECT_EQ(Str(ReadFileBytes(dir.File("other/b.txt"))), b);
    ASSERT_TRUE(zip.TestEntry(0));
    zip.SetPassword("wrong");
    bool extracted = false;
    try {
        extracted = zip.ExtractEntry(0, dir.File("after-change"));
    } catch (const std::exception&) {
        zip.CloseEntry(std::string(), true);
    }
    EXPECT_FALSE(extracted);
    EXPECT_NE(zip.GetLastFailure(), EntryFailure::None);
}

TEST(WholeBufferCodec, EveryLevelRoundTripsThroughThePeers)
{
    TempDir dir;
    const std::string text = SampleBytes(120000, 11);
    const std::string small = "a few words, a few words, a few words\n";
    std::ofstream(dir.File("text.txt"), std::ios::binary) << text;
    std::ofstream(dir.File("small.txt"), std::ios::binary) << small;
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string archive = dir.File("level" + std::to_string(level) + ".zip");
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        ASSERT_TRUE(zip.SetCompressionLevel(level));
        ASSERT_TRUE(zip.AddFile(dir.File("text.txt"), false));
        ASSERT_TRUE(zip.AddFile(dir.File("small.txt"), false));
        // Written piece by piece past the budget, as repair adds salvaged data: the held
        // part goes into a zlib stream and the rest follows it.
        zip.m_wholeBufferBudget = 50000;
        CZipFileHeader header;
        header.SetName("grown.txt");
        ASSERT_TRUE(zip.OpenNewEntry(header, std::string()));
        for (std::size_t at = 0; at < text.size(); at += 30000)
            ASSERT_TRUE(zip.WriteNewEntryData(text.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(30000, text.size() - at))));
        ASSERT_TRUE(zip.CloseNewEntry());
        // The small file goes to zlib too: its blocks are shorter on tiny data.
        EXPECT_EQ(zip.m_codecCounts.wholeDeflates, level == 0 ? 0u : 1u);
        EXPECT_EQ(zip.m_codecCounts.streamedDeflates, level == 0 ? 0u : 2u);
        for (int i = 0; i < 3; ++i) {
            CZipFileHeader h;
            zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
            EXPECT_EQ(h.m_method, level == 0 ? 0 : 8);
            // The deflate option bits say what Info-ZIP's zip says for the level.
            if (level > 0) {
                EXPECT_EQ(h.m_flags & 6, level >= 8 ? 2 : level == 2 ? 4 : level == 1 ? 6 : 0);
            }
        }
        zip.Close();
        EXPECT_EQ(PeerProblems(archive, {{"text.txt", text}, {"small.txt", small}, {"grown.txt", text}}), "");
    }
    CZipArchive zip;
    EXPECT_FALSE(zip.SetCompressionLevel(10));
    EXPECT_FALSE(zip.SetCompressionLevel(-1));
    EXPECT_EQ(zip.GetCompressionLevel(), 9);
}

TEST(WholeBufferCodec, LevelNineIsNoLargerThanZlibsLevelNine)
{
    TempDir dir;
    // Real text: the project's own read-me and engine sources (comments and code), where
    // a level that means less than 9 comes out larger than zlib's 9.
    const fs::path root = fs::path(KELDOR_TEST_DATA).parent_path().parent_path();
    std::string text;
    std::vector<fs::path> sources{root / "README.md"};
    for (const auto& e : fs::recursive_directory_iterator(root / "engine"))
        if (e.is_regular_file())
            sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    for (const auto& path : sources)
        text += Str(ReadFileBytes(path.string()));
    ASSERT_GT(text.size(), 100000u);
    for (const auto& [name, content] : {std::pair{"sources.txt", text}, std::pair{"sample.bin", SampleBytes(400000, 3)}}) {
        SCOPED_TRACE(name);
        std::ofstream(dir.File(name), std::ios::binary) << content;
        const std::string archive = dir.File(std::string(name) + ".zip");
        CZipArchive zip;
        zip.Open(archive, CZipArchive::zipCreate);
        ASSERT_TRUE(zip.AddFile(dir.File(name), false));
        CZipFileHeader h;
        zip.GetEntryInfo(h, 0);
        zip.Close();
        // The sources change with the project, and the two codecs trade the lead by fractions of
        // a percent on them; a weaker level would lose by more than the 1% allowed here.
        const std::size_t zlibNine = RawDeflate(content, 9).size();
        EXPECT_LE(h.m_compressedSize, zlibNine + zlibNine / 100);
        EXPECT_EQ(PeerProblems(archive, {{name, content}}), "");
    }
}
