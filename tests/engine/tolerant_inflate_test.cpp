// Deep recovery: inflating past a damaged spot. The data are text-like (what people most often
// need back from a damaged archive: logs, exports, mail), deflated by zlib at level 9 the way
// archivers write them, then damaged the ways disks and transfers damage files.

#include "engine/DeflateBlockProbe.h"
#include "engine/TolerantInflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A server log: timestamped lines with levels, paths, numbers and a random request id,
// reproducible from the seed.
Bytes LogText(std::size_t size, unsigned seed)
{
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const kMethods[] = {"GET", "GET", "POST", "PUT", "DELETE"};
    static const char* const kPaths[] = {"/api/v1/items", "/api/v1/users", "/static/app.js", "/health",
                                         "/api/v2/orders", "/login", "/api/v1/search"};
    static const int kStatus[] = {200, 200, 200, 204, 301, 404, 500};
    std::mt19937_64 rng(seed);
    std::string text;
    text.reserve(size + 200);
    std::uint64_t t = rng() % 1000000;
    char line[256];
    while (text.size() < size) {
        t += 1 + rng() % 4000;
        const auto s = t / 1000;
        std::snprintf(line, sizeof line,
                      "2021-03-%02u %02u:%02u:%02u.%03u %s [worker-%u] %s %s/%u status=%d bytes=%u took=%ums id=%016llx\n",
                      static_cast<unsigned>(4 + s / 86400), static_cast<unsigned>(s / 3600 % 24),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60), static_cast<unsigned>(t % 1000),
                      kLevels[rng() % 6], static_cast<unsigned>(1 + rng() % 16), kMethods[rng() % 5], kPaths[rng() % 7],
                      static_cast<unsigned>(1 + rng() % 99999), kStatus[rng() % 7], static_cast<unsigned>(rng() % 90001),
                      static_cast<unsigned>(rng() % 2501), static_cast<unsigned long long>(rng()));
        text += line;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes RawDeflate(const Bytes& data, int level = 9)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&s, static_cast<uLong>(data.size())));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Decoded {
    Bytes output;
    TolerantInflateResult result;
};

Decoded Inflate(const Bytes& compressed, TolerantInflateOptions options = {})
{
    Decoded run;
    run.result = TolerantInflate(
        compressed,
        [&run](const std::uint8_t* d, std::size_t n) {
            run.output.insert(run.output.end(), d, d + n);
            return true;
        },
        options);
    return run;
}

std::size_t CommonPrefix(const Bytes& a, const Bytes& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

TEST(TolerantInflate, CleanStreamDecodesExactly)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{900000}}) {
        SCOPED_TRACE(size);
        const Bytes text = LogText(size, 7);
        const Decoded run = Inflate(RawDeflate(text));
        EXPECT_EQ(run.output, text);
        EXPECT_TRUE(run.result.reachedEnd);
        EXPECT_EQ(run.result.damagedSpots, 0);
        EXPECT_EQ(run.result.cleanPrefix, text.size());
    }
    // Runs of zeros and 0xFF mark destroyed data, except as the plain content of stored blocks.
    Bytes raw = LogText(200000, 4);
    std::fill_n(raw.begin() + 1000, 5000, 0);
    std::fill_n(raw.begin() + 90000, 70000, 0xFF);
    const Decoded stored = Inflate(RawDeflate(raw, 0));
    EXPECT_EQ(stored.output, raw);
    EXPECT_EQ(stored.result.damagedSpots, 0);
}

// The request ids of the log lines that begin after `from` in the original: random, so each
// found in the output was decoded from the data after the damage, not guessed.
std::vector<std::string> IdsAfter(const Bytes& text, std::size_t from)
{
    std::vector<std::string> ids;
    const std::string body(text.begin(), text.end());
    for (std::size_t at = body.find("id=", from); at != std::string::npos && at + 19 <= body.size();
         at = body.find("id=", at + 19))
        ids.push_back(body.substr(at + 3, 16));
    return ids;
}

double FoundShare(const std::vector<std::string>& ids, const Bytes& output)
{
    // Every 16-character stretch of hexadecimal digits in the output.
    std::unordered_set<std::string> present;
    std::size_t run = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        run = std::isxdigit(output[i]) != 0 ? run + 1 : 0;
        if (run >= 16)
            present.emplace(reinterpret_cast<const char*>(output.data()) + i - 15, 16);
    }
    std::size_t found = 0;
    for (const auto& id : ids)
        found += present.count(id);
    return ids.empty() ? 0.0 : static_cast<double>(found) / static_cast<double>(ids.size());
}

TEST(TolerantInflate, DecodingPicksUpAgainAfterTheDamage)
{
    const Bytes text = LogText(3 << 20, 11);
    const Bytes packed = RawDeflate(text);
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> holes; // per mille of the data, length
        int spots;
        std::uint8_t fill = 0;
    };
    const std::vector<Case> cases = {
        {"a zeroed 4 KiB sector", {{460, 4096}}, 1},
        {"an erased 4 KiB page", {{460, 4096}}, 1, 0xFF},
        {"a 64 KiB hole in the middle", {{500, 65536}}, 1},
        {"a 64 KiB hole near the start", {{60, 65536}}, 1},
        {"two holes", {{300, 65536}, {700, 32768}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = packed;
        for (const auto& [where, length] : c.holes)
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(packed.size() * where / 1000), length, c.fill);

        TolerantInflateOptions plainOptions;
        plainOptions.searchLimit = 0;
        const Decoded plain = Inflate(damaged, plainOptions);
        const Decoded deep = Inflate(damaged, {.outputLimit = text.size()});
        EXPECT_EQ(deep.result.damagedSpots, c.spots);
        EXPECT_EQ(deep.result.resumed, c.spots);
        EXPECT_LE(deep.output.size(), text.size());
        const std::size_t prefix = CommonPrefix(text, plain.output);
        EXPECT_GE(CommonPrefix(text, deep.output), prefix) << "all that plain inflate gets right before the damage";

        // What the damage took is gone. After the last hole the bytes written as literals come
        // back; those copied from the lost part stay unknown, which takes some of the ids.
        const std::size_t lastHole = packed.size() * c.holes.back().first / 1000 + c.holes.back().second;
        const std::size_t tailFrom = text.size() - (text.size() * (packed.size() - lastHole) / packed.size()) * 9 / 10;
        const auto ids = IdsAfter(text, tailFrom);
        ASSERT_GT(ids.size(), 1000u);
        EXPECT_EQ(FoundShare(ids, plain.output), 0.0);
        EXPECT_GT(FoundShare(ids, deep.output), 0.8);
    }
}

TEST(TolerantInflate, UnknownBytesTakeThePlaceholder)
{
    const Bytes text = LogText(1 << 20, 3);
    Bytes damaged = RawDeflate(text);
    std::memset(damaged.data() + damaged.size() / 2, 0, 65536);
    for (const std::uint8_t placeholder : {std::uint8_t{0}, std::uint8_t{0xAB}}) {
        const Decoded run = Inflate(damaged, {.placeholder = placeholder});
        ASSERT_GE(run.result.resumed, 1);
        const auto tail = run.output.begin() + static_cast<std::ptrdiff_t>(run.result.cleanPrefix);
        EXPECT_GT(std::count(tail, run.output.end(), placeholder), 0) << "the text itself holds no such byte";
        const std::uint8_t other = placeholder == 0 ? 0xAB : 0;
        EXPECT_EQ(std::count(tail, run.output.end(), other), 0);
    }
}

TEST(TolerantInflate, HopelessDataEndsWithinItsLimits)
{
    std::mt19937 rng(5);
    Bytes noise(1 << 20);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    const Decoded run = Inflate(noise, {.searchLimit = 128 * 1024, .outputLimit = 4 << 20});
    EXPECT_FALSE(run.result.reachedEnd);
    EXPECT_LE(run.output.size(), 4u << 20);

    // A sink that stops ends the run at once.
    const Bytes packed = RawDeflate(LogText(500000, 1));
    std::size_t calls = 0;
    const auto result = TolerantInflate(packed, [&calls](const std::uint8_t*, std::size_t) { return ++calls < 2; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(calls, 2u);
}

TEST(DeflateBlockProbe, FindsRealBlockStartsAndRejectsNoise)
{
    // A stored block: header bits 000 (not last, stored), then aligned LEN and NLEN.
    const Bytes stored = {0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(ProbeDeflateBlock(stored, 0), DeflateBlockKind::Stored);
    Bytes badLength = stored;
    badLength[3] = 0xFB;
    EXPECT_EQ(ProbeDeflateBlock(badLength, 0), DeflateBlockKind::None);

    // zlib's level 9 output of text begins with a dynamic block.
    const Bytes packed = RawDeflate(LogText(100000, 2));
    EXPECT_EQ(ProbeDeflateBlock(packed, 0), DeflateBlockKind::Dynamic);
    EXPECT_EQ(ProbeDeflateBlock(packed, packed.size() * 8 + 5), DeflateBlockKind::None);

    std::mt19937 rng(9);
    Bytes noise(1 << 16);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    int passed = 0;
    for (std::uint64_t bit = 0; bit < noise.size() * 8; ++bit)
        passed += ProbeDeflateBlock(noise, bit) != DeflateBlockKind::None;
    EXPECT_LT(passed, 64) << "random bits rarely look like a block header";
}
