// A stop request ends deep recovery at once, wherever it is: in the bit by bit search past a
// damaged spot, in the search for damage inflate decoded through, in the plain decoding. The
// search gives nothing to the sink for a long time, so the sink alone cannot stop it.

#include "engine/deflate/TolerantInflate.h"
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using namespace keldor::recovery;

namespace {

using keldor::test::Bytes;
using keldor::test::RawDeflateBytes;

Bytes LogText(std::size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string text;
    char line[160];
    for (unsigned n = 0; text.size() < size; ++n) {
        std::snprintf(line, sizeof line, "%06u GET /api/v1/items/%u status=%u id=%016llx\n", n,
                      static_cast<unsigned>(rng() % 99999), static_cast<unsigned>(200 + rng() % 4),
                      static_cast<unsigned long long>(rng()));
        text += line;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// What one run did: for each look at the stop request, the bytes the sink had by then.
struct StopRun {
    TolerantInflateResult result;
    std::vector<std::size_t> looks;
    std::size_t sunk = 0;
    std::size_t sunkAfterStop = 0;
};

// Runs with a stop request that says yes from look number stopAt on (0: never).
StopRun RunStoppingAt(const Bytes& compressed, TolerantInflateOptions options, std::size_t stopAt)
{
    StopRun run;
    bool stopSaid = false;
    options.shouldStop = [&] {
        run.looks.push_back(run.sunk);
        stopSaid = stopAt != 0 && run.looks.size() >= stopAt;
        return stopSaid;
    };
    run.result = TolerantInflate(
        compressed,
        [&](const std::uint8_t*, std::size_t size) {
            run.sunk += size;
            if (stopSaid)
                run.sunkAfterStop += size;
            return true;
        },
        options);
    return run;
}

// The most looks in a row with nothing given to the sink between them, and the index of the
// middle one.
std::pair<std::size_t, std::size_t> LongestQuietStretch(const std::vector<std::size_t>& looks)
{
    std::size_t best = 0;
    std::size_t middle = 0;
    for (std::size_t begin = 0; begin < looks.size();) {
        std::size_t end = begin;
        while (end < looks.size() && looks[end] == looks[begin])
            ++end;
        if (end - begin > best) {
            best = end - begin;
            middle = begin + best / 2;
        }
        begin = end;
    }
    return {best, middle};
}

} // namespace

TEST(TolerantInflateStop, StopsAtOnceWhereverTheWorkIs)
{
    const Bytes text = LogText(3u << 20, 11);
    const Bytes clean = RawDeflateBytes(text);
    const auto crc = static_cast<std::uint32_t>(crc32(0L, text.data(), static_cast<uInt>(text.size())));
    // leastQuiet: the looks the longest stretch without output must have at least; the bit
    // by bit search looks at least once per 4 KiB searched, decoding once per 128 KiB.
    struct Case {
        const char* what;
        Bytes compressed;
        std::size_t leastQuiet;
    };
    std::vector<Case> cases;
    {
        // Random bytes where no block header passes: the search probes every bit of them.
        Bytes noise = clean;
        std::mt19937 rng(3);
        for (std::size_t i = 200000; i < 200000 + (512u << 10) && i < noise.size(); ++i)
            noise[i] = static_cast<std::uint8_t>(rng());
        cases.push_back({"random bytes over half a megabyte", std::move(noise), (512u << 10) / 4096});
    }
    {
        Bytes hole = clean;
        std::fill_n(hole.begin() + 300000, 65536, 0);
        cases.push_back({"a 64 KiB hole", std::move(hole), 8});
    }
    {
        // Decoded through without an error: the whole stream is decoded and looked at before
        // a byte is given.
        Bytes flipped = clean;
        for (std::size_t i = 0; i < 4; ++i)
            flipped[clean.size() / 3 + i] ^= 0xFF;
        cases.push_back({"four flipped bytes", std::move(flipped), text.size() / (128u << 10)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TolerantInflateOptions options;
        options.expectedCrc = crc;
        options.outputLimit = text.size();

        // Looked at, the request changes nothing when it never says yes.
        const StopRun whole = RunStoppingAt(c.compressed, options, 0);
        EXPECT_FALSE(whole.result.cancelled);
        EXPECT_GT(whole.result.damagedSpots, 0);
        Bytes unaskedOutput;
        const TolerantInflateResult unasked = TolerantInflate(
            c.compressed,
            [&](const std::uint8_t* data, std::size_t size) {
                unaskedOutput.insert(unaskedOutput.end(), data, data + size);
                return true;
            },
            options);
        EXPECT_EQ(unaskedOutput.size(), whole.sunk);
        EXPECT_EQ(unasked.afterDamage, whole.result.afterDamage);
        EXPECT_EQ(unasked.gaps, whole.result.gaps);

        // The search itself looks, not only the decoding around it.
        const auto [quiet, middle] = LongestQuietStretch(whole.looks);
        EXPECT_GE(quiet, c.leastQuiet) << "looks while nothing is given to the sink";

        // Stopped before anything, in the middle of the longest search, and at the last look:
        // the run ends there, asks no more, gives nothing more, and says it was cancelled.
        ASSERT_FALSE(whole.looks.empty());
        for (const std::size_t stopAt : {std::size_t{1}, middle + 1, whole.looks.size()}) {
            SCOPED_TRACE(stopAt);
            const StopRun stopped = RunStoppingAt(c.compressed, options, stopAt);
            EXPECT_TRUE(stopped.result.cancelled);
            EXPECT_FALSE(stopped.result.stopped) << "the sink never asked to stop";
            EXPECT_EQ(stopped.looks.size(), stopAt);
            EXPECT_EQ(stopped.sunkAfterStop, 0u);
            EXPECT_EQ(stopped.result.written, stopped.sunk);
            EXPECT_LE(stopped.sunk, whole.sunk);
            if (stopAt == 1) {
                EXPECT_EQ(stopped.sunk, 0u) << "a request made before the run starts stops it before any work";
            }
        }
    }
}
