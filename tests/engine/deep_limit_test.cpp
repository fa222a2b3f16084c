// Deep recovery measured against the information limit: each case is a stream the test
// deflates itself, a hole of zeroed bytes in it, and the oracle's count of the output bytes
// any decoder could know past the hole. The tolerant inflater, told the stated size as the
// ZIP adapter tells it, must put nearly all of those at their place, write no wrong byte
// and give exactly the stated size.

#include "engine/deflate/TolerantInflate.h"
#include "engine/deflate/WorkMeter.h"
#include "support/DeflateStreams.h"
#include "support/KnowableBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace keldor::test;

namespace {

// A server log with a random id per line, reproducible from the seed.
Bytes ServerLog(std::size_t size, unsigned seed)
{
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const kPaths[] = {"/api/v1/items", "/api/v1/users", "/static/app.js", "/health",
                                         "/api/v2/orders", "/login"};
    std::mt19937_64 rng(seed);
    std::string text;
    std::uint64_t t = rng() % 1000000;
    char line[256];
    while (text.size() < size) {
        t += 1 + rng() % 4000;
        const auto s = t / 1000;
        std::snprintf(line, sizeof line, "2021-03-%02u %02u:%02u:%02u.%03u %s [worker-%u] GET %s/%u status=%d bytes=%u id=%016llx\n",
                      static_cast<unsigned>(4 + s / 86400), static_cast<unsigned>(s / 3600 % 24),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                      static_cast<unsigned>(t % 1000), kLevels[rng() % 6], static_cast<unsigned>(1 + rng() % 16),
                      kPaths[rng() % 6], static_cast<unsigned>(1 + rng() % 99999), static_cast<int>(200 + rng() % 4),
                      static_cast<unsigned>(rng() % 90000), static_cast<unsigned long long>(rng()));
        text += line;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

struct LimitCase {
    const char* what;
    std::size_t size;
    int level;
    std::size_t holeAtPerMille;
    std::size_t holeSize;
};

} // namespace

TEST(DeepLimit, PutsTheKnowableBytesInPlaceAndNoWrongOne)
{
    const LimitCase cases[] = {
        {"4 KiB hole at 46%, level 6", 3u << 20, 6, 460, 4096},
        {"4 KiB hole at 20%, level 6", 3u << 20, 6, 200, 4096},
        {"4 KiB hole at 70%, level 9", 3u << 20, 9, 700, 4096},
        {"64 KiB hole at 50%, level 6", 3u << 20, 6, 500, 65536},
        {"64 KiB hole at 30%, level 1", 3u << 20, 1, 300, 65536},
        {"512-byte hole at 60%, level 6", 3u << 20, 6, 600, 512},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = ServerLog(c.size, 21);
        Bytes compressed = RawDeflateBytes(data, c.level);
        const std::size_t at = compressed.size() * c.holeAtPerMille / 1000;
        const KnowableLimit limit = MeasureKnowable(compressed, at, at + c.holeSize);
        ASSERT_TRUE(limit.decoded);
        ASSERT_EQ(limit.output, data);
        std::fill_n(compressed.begin() + static_cast<std::ptrdiff_t>(at), c.holeSize, 0);

        Bytes got;
        keldor::recovery::TolerantInflateOptions options;
        options.outputLimit = data.size();
        const auto result = keldor::recovery::TolerantInflate(
            compressed,
            [&got](const std::uint8_t* d, std::size_t n) {
                got.insert(got.end(), d, d + n);
                return true;
            },
            options);
        const KnowableScore score = ScoreAgainstLimit(limit, got);
        std::printf("[ limit  ] %-32s knowable %8zu in place %8zu (%.2f%%) wrong %zu missing %zu, reported %llu\n",
                    c.what, score.knowable, score.inPlace, 100.0 * score.Share(), score.wrong, score.missing,
                    static_cast<unsigned long long>(result.afterDamage));
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(score.wrong, 0u);
        EXPECT_GE(score.Share(), 0.995);
    }
}

// 4 KiB holes all across one stream: wherever one falls (inside a block, over a block's end
// and the next header, over a header alone), no byte written is wrong and the output keeps
// its size. Over a block's end and the next header, the next block's data decode with the
// damaged block's codes to the true block end, reading much like the text.
TEST(DeepLimit, NoHoleAnywhereLeavesAWrongByte)
{
    const Bytes data = ServerLog(2u << 20, 33);
    const Bytes intact = RawDeflateBytes(data, 6);
    for (std::size_t perMille = 40; perMille < 1000; perMille += 40) {
        SCOPED_TRACE("a 4 KiB hole at " + std::to_string(perMille / 10) + "%");
        const std::size_t at = intact.size() * perMille / 1000;
        const KnowableLimit limit = MeasureKnowable(intact, at, at + 4096);
        ASSERT_TRUE(limit.decoded);
        Bytes compressed = intact;
        std::fill_n(compressed.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0);
        Bytes got;
        keldor::recovery::TolerantInflateOptions options;
        options.outputLimit = data.size();
        keldor::recovery::TolerantInflate(
            compressed,
            [&got](const std::uint8_t* d, std::size_t n) {
                got.insert(got.end(), d, d + n);
                return true;
            },
            options);
        const KnowableScore score = ScoreAgainstLimit(limit, got);
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(score.wrong, 0u);
        // Behind a hole that took less than the window, copies still reach the clean output
        // before it: the stated size tells where it lies.
        EXPECT_GE(score.Share(), 0.99) << score.inPlace << " of " << score.knowable;
        std::printf("[ limit  ] hole at %2zu%%: knowable %8zu in place %8zu (%.2f%%) wrong %zu\n", perMille / 10,
                    score.knowable, score.inPlace, 100.0 * score.Share(), score.wrong);
    }
}

namespace {

// Prose of words drawn by how common they are (a few very common, many rare), reproducible
// from the seed.
Bytes Prose(std::size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        for (std::size_t n = 2 + rng() % 8; n > 0; --n)
            word.push_back("etaoinshrdlucmfwyp"[rng() % 18]);
        vocabulary.push_back(word);
    }
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary.size(); ++i)
        weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::string text;
    while (text.size() < size)
        text += vocabulary[pick(rng)] + " ";
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

} // namespace

// A resume inside the damaged block is taken where every trial path has met, often some dozen
// symbols after the first true boundary; the bytes those symbols give are then lost, and so
// are all their copies further on (98.3% and 98.7% of the limit at the two holes named here).
// The earlier boundary is taken when the paths that may be the true one agree on what follows
// it; across the stream no wrong byte comes of it.
TEST(DeepLimit, ResumesInsideTheBlockAtTheEarliestSafeBoundary)
{
    const Bytes data = Prose(3u << 20, 41);
    const Bytes intact = RawDeflateBytes(data, 9);
    std::vector<std::size_t> holes = {455, 920};
    for (std::size_t perMille = 20; perMille < 1000; perMille += 45)
        holes.push_back(perMille);
    for (std::size_t i = 0; i < holes.size(); ++i) {
        const std::size_t perMille = holes[i];
        SCOPED_TRACE("a 4 KiB hole at " + std::to_string(perMille) + " per mille");
        const std::size_t at = intact.size() * perMille / 1000;
        const KnowableLimit limit = MeasureKnowable(intact, at, at + 4096);
        ASSERT_TRUE(limit.decoded);
        Bytes compressed = intact;
        std::fill_n(compressed.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0);
        Bytes got;
        keldor::recovery::TolerantInflateOptions options;
        options.outputLimit = data.size();
        keldor::recovery::TolerantInflate(
            compressed,
            [&got](const std::uint8_t* d, std::size_t n) {
                got.insert(got.end(), d, d + n);
                return true;
            },
            options);
        const KnowableScore score = ScoreAgainstLimit(limit, got);
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(score.wrong, 0u);
        if (i < 2) {
            EXPECT_GE(score.Share(), 0.999) << score.inPlace << " of " << score.knowable;
        }
    }
}

// With its work used up, the search past damage stops: what follows is gaps, the output
// keeps its size, and the result says so; nothing is cancelled and no byte is wrong.
TEST(DeepLimit, TheSearchStopsWhenItsWorkIsUsedUp)
{
    const Bytes data = ServerLog(1u << 20, 35);
    Bytes compressed = RawDeflateBytes(data, 6);
    const std::size_t at = compressed.size() / 2;
    std::fill_n(compressed.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0);
    for (const std::uint64_t work : {std::uint64_t{0}, std::uint64_t{1}}) {
        SCOPED_TRACE(work == 0 ? "no limit" : "no work");
        Bytes got;
        keldor::recovery::TolerantInflateOptions options;
        options.outputLimit = data.size();
        options.searchWork = work;
        const auto result = keldor::recovery::TolerantInflate(
            compressed,
            [&got](const std::uint8_t* d, std::size_t n) {
                got.insert(got.end(), d, d + n);
                return true;
            },
            options);
        ASSERT_EQ(got.size(), data.size());
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.budgetCut, work != 0);
        EXPECT_EQ(result.resumed > 0, work == 0);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < data.size(); ++i)
            wrong += got[i] != data[i] && got[i] != 0 ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
    }
}

namespace {

struct Recovered {
    Bytes output;
    keldor::recovery::TolerantInflateResult result;
    std::uint64_t work = 0;
};

Recovered RecoverWithBudget(const Bytes& compressed, const keldor::recovery::TolerantInflateOptions& options)
{
    Recovered r;
    const std::uint64_t before = keldor::recovery::WorkDone();
    r.result = keldor::recovery::TolerantInflate(
        compressed,
        [&r](const std::uint8_t* d, std::size_t n) {
            r.output.insert(r.output.end(), d, d + n);
            return true;
        },
        options);
    r.work = keldor::recovery::WorkDone() - before;
    return r;
}

} // namespace

// A budget cut falls at the same step of the work on every run: the same stream recovered
// alone, again, and on several threads at once (each loading the machine for the others)
// gives byte for byte the same output and figures, wherever in the search the budget ends.
// A budget of seconds cut each of these runs at another place.
TEST(DeepLimit, TheSameStreamGivesTheSameOutputUnderLoad)
{
    const Bytes data = ServerLog(1u << 20, 39);
    const Bytes intact = RawDeflateBytes(data, 9);
    // Several spots, so that a budget can run out between them.
    struct Damage {
        const char* what;
        std::vector<std::size_t> atPerMille;
        std::size_t size;
        bool flip;
    };
    const Damage damages[] = {{"4 KiB holes at 20%, 45% and 70%", {200, 450, 700}, 4096, false},
                              {"flipped bytes at 30% and 60%", {300, 600}, 1, true}};
    for (const Damage& damage : damages) {
        Bytes compressed = intact;
        for (const std::size_t perMille : damage.atPerMille) {
            const std::size_t at = compressed.size() * perMille / 1000;
            for (std::size_t i = at; i < at + damage.size; ++i)
                compressed[i] = damage.flip ? static_cast<std::uint8_t>(compressed[i] ^ 0x10) : 0;
        }
        keldor::recovery::TolerantInflateOptions options;
        options.outputLimit = data.size();
        options.expectedCrc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        const Recovered whole = RecoverWithBudget(compressed, options);
        ASSERT_FALSE(whole.result.budgetCut);
        // The budget is asked between steps: a cut shows where a step is asked for after it.
        bool cut = false;
        for (const std::uint64_t parts : {2u, 3u, 5u}) {
            SCOPED_TRACE(std::string(damage.what) + ", 1/" + std::to_string(parts) + " of the work");
            options.searchWork = whole.work / parts;
            const Recovered alone = RecoverWithBudget(compressed, options);
            cut = cut || alone.result.budgetCut;
            EXPECT_EQ(alone.output.size(), data.size());
            const Recovered again = RecoverWithBudget(compressed, options);
            EXPECT_TRUE(again.output == alone.output);
            EXPECT_EQ(again.work, alone.work);
            std::vector<Recovered> loaded(4);
            std::vector<std::thread> threads;
            for (Recovered& r : loaded)
                threads.emplace_back([&r, &compressed, &options] { r = RecoverWithBudget(compressed, options); });
            for (std::thread& t : threads)
                t.join();
            for (const Recovered& r : loaded) {
                EXPECT_TRUE(r.output == alone.output);
                EXPECT_EQ(r.result.afterDamage, alone.result.afterDamage);
                EXPECT_EQ(r.result.gaps, alone.result.gaps);
                EXPECT_EQ(r.result.resumed, alone.result.resumed);
                EXPECT_EQ(r.result.budgetCut, alone.result.budgetCut);
            }
        }
        EXPECT_TRUE(cut) << damage.what << ": no budget cut the search";
    }
}

// The oracle itself: behind a full flush nothing refers to what came before, so with a hole
// in front of the flush every byte after it is knowable and none between the hole and it.
TEST(DeepLimit, TheOracleKnowsEveryByteBehindAFullFlush)
{
    const Bytes front = ServerLog(300000, 37);
    const Bytes back = ServerLog(200000, 38);
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes packed(deflateBound(&s, static_cast<uLong>(front.size() + back.size())) + 1024);
    s.next_out = packed.data();
    s.avail_out = static_cast<uInt>(packed.size());
    s.next_in = const_cast<Bytef*>(front.data());
    s.avail_in = static_cast<uInt>(front.size());
    ASSERT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
    const std::size_t flushAt = s.total_out;
    s.next_in = const_cast<Bytef*>(back.data());
    s.avail_in = static_cast<uInt>(back.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    packed.resize(s.total_out);
    deflateEnd(&s);

    const std::size_t at = flushAt / 2;
    const KnowableLimit limit = MeasureKnowable(packed, at, at + 4096);
    ASSERT_TRUE(limit.decoded);
    EXPECT_LT(limit.lostFrom, front.size());
    EXPECT_LE(limit.resumeOut, front.size());
    for (std::size_t i = front.size(); i < limit.knowable.size(); ++i)
        ASSERT_TRUE(limit.knowable[i]) << "byte " << i << " lies behind the flush";
    std::size_t knownBetween = 0;
    for (std::size_t i = limit.lostFrom; i < limit.resumeOut; ++i)
        knownBetween += limit.knowable[i] ? 1 : 0;
    EXPECT_EQ(knownBetween, 0u);
    // Scored against the original itself, every knowable byte is in place and none wrong.
    const KnowableScore perfect = ScoreAgainstLimit(limit, limit.output);
    EXPECT_EQ(perfect.inPlace, perfect.knowable);
    EXPECT_EQ(perfect.wrong, 0u);
    EXPECT_GE(perfect.knowable, back.size());
}
