// Deep recovery: inflating past a damaged spot. The data are text-like (what people most often
// need back from a damaged archive: logs, exports, mail), deflated by zlib at level 9 the way
// archivers write them, then damaged the ways disks and transfers damage files.

#include "engine/deflate/DeflateBlockProbe.h"
#include "engine/deflate/TolerantInflate.h"
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

using namespace keldor::recovery;

namespace {

using keldor::test::Bytes;
using keldor::test::CommonPrefix;
using keldor::test::RawDeflateBytes;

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

Bytes TableText(std::size_t size, unsigned seed);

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

} // namespace

TEST(TolerantInflate, CleanStreamDecodesExactly)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{900000}}) {
        SCOPED_TRACE(size);
        const Bytes text = LogText(size, 7);
        const Decoded run = Inflate(RawDeflateBytes(text));
        EXPECT_EQ(run.output, text);
        EXPECT_TRUE(run.result.reachedEnd);
        EXPECT_EQ(run.result.damagedSpots, 0);
        EXPECT_EQ(run.result.cleanPrefix, text.size());
        // With the CRC known, and even with a wrong one (a damaged header), clean data is
        // never taken for damaged data.
        const auto crc = static_cast<std::uint32_t>(crc32(0L, text.data(), static_cast<uInt>(text.size())));
        for (const std::uint32_t expected : {crc, crc ^ 0x5A5A5A5Au}) {
            const Decoded checked = Inflate(RawDeflateBytes(text), {.expectedCrc = expected});
            EXPECT_EQ(checked.output, text);
            EXPECT_EQ(checked.result.damagedSpots, 0);
        }
    }
    // Text that changes its kind half way looks, by its strings, like damage that inflate
    // decoded through; with a CRC that does not match (a damaged header) it must still come
    // out as it is.
    Bytes mixed = LogText(400000, 8);
    const Bytes table = TableText(400000, 8);
    mixed.insert(mixed.end(), table.begin(), table.end());
    const Decoded remixed = Inflate(RawDeflateBytes(mixed), {.expectedCrc = 0x12345678u});
    EXPECT_EQ(remixed.output, mixed);

    // Runs of zeros and 0xFF mark destroyed data, except as the plain content of stored blocks.
    Bytes raw = LogText(200000, 4);
    std::fill_n(raw.begin() + 1000, 5000, 0);
    std::fill_n(raw.begin() + 90000, 70000, 0xFF);
    const Decoded stored = Inflate(RawDeflateBytes(raw, 0));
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
    const Bytes packed = RawDeflateBytes(text);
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

// A decoder searching past a hole meets blocks flagged as the stream's last everywhere, and
// many of them run into an end code. Only the end where the data end is the stream's own.
TEST(TolerantInflate, ALastBlockInsideTheDataIsNotTheEnd)
{
    const Bytes front = LogText(200000, 21);
    const Bytes decoy = LogText(3000, 22);
    const Bytes back = LogText(300000, 23);
    // The front ends with a full flush: byte-aligned, and nothing after it refers into it.
    const auto deflated = [](const Bytes& data, int flush) {
        z_stream s{};
        EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 64);
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = static_cast<uInt>(data.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        EXPECT_NE(deflate(&s, flush), Z_STREAM_ERROR);
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    };
    Bytes damaged = deflated(front, Z_FULL_FLUSH);
    damaged.insert(damaged.end(), 4096, 0);
    const Bytes lastBlock = deflated(decoy, Z_FINISH);
    damaged.insert(damaged.end(), lastBlock.begin(), lastBlock.end());
    const Bytes rest = deflated(back, Z_FINISH);
    damaged.insert(damaged.end(), rest.begin(), rest.end());

    const Decoded run = Inflate(damaged);
    EXPECT_TRUE(run.result.reachedEnd);
    EXPECT_EQ(run.result.resumed, 1);
    ASSERT_GE(run.output.size(), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), run.output.end() - static_cast<std::ptrdiff_t>(back.size())))
        << "decoding picks up at the stream that runs to the end of the data";
    EXPECT_EQ(std::search(run.output.begin(), run.output.end(), decoy.begin(), decoy.begin() + 100), run.output.end());

    // The caller may know better (a container's next record follows the stream): its rule is
    // asked about an end inside the data, with the data and the bit where the stream ended.
    const std::size_t decoyEnd = damaged.size() - rest.size();
    std::vector<std::uint64_t> asked;
    TolerantInflateOptions believing;
    believing.believeEnd = [&](std::span<const std::uint8_t> data, std::uint64_t endBit) {
        EXPECT_EQ(data.size(), damaged.size());
        asked.push_back(endBit);
        return endBit > (decoyEnd - 1) * 8 && endBit <= decoyEnd * 8;
    };
    const Decoded told = Inflate(damaged, believing);
    EXPECT_FALSE(asked.empty());
    EXPECT_TRUE(told.result.reachedEnd);
    EXPECT_EQ(told.result.resumed, 1);
    ASSERT_GE(told.output.size(), decoy.size());
    EXPECT_TRUE(std::equal(decoy.begin(), decoy.end(), told.output.end() - static_cast<std::ptrdiff_t>(decoy.size())))
        << "decoding picks up at the stream whose end the rule believes, and ends with it";
}

TEST(TolerantInflate, UnknownBytesTakeThePlaceholder)
{
    const Bytes text = LogText(1 << 20, 3);
    Bytes damaged = RawDeflateBytes(text);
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
    const Bytes packed = RawDeflateBytes(LogText(500000, 1));
    std::size_t calls = 0;
    const auto result = TolerantInflate(packed, [&calls](const std::uint8_t*, std::size_t) { return ++calls < 2; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(calls, 2u);
}

TEST(DeflateBlockProbe, FindsRealBlockStartsAndRejectsNoise)
{
    // A stored block: header bits 000 (not last, stored), then aligned LEN and NLEN.
    const Bytes stored = {0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(ProbeBlock(stored, 0), BlockKind::Stored);
    Bytes badLength = stored;
    badLength[3] = 0xFB;
    EXPECT_EQ(ProbeBlock(badLength, 0), BlockKind::None);

    // zlib's level 9 output of text begins with a dynamic block.
    const Bytes packed = RawDeflateBytes(LogText(100000, 2));
    EXPECT_EQ(ProbeBlock(packed, 0), BlockKind::Dynamic);
    EXPECT_EQ(ProbeBlock(packed, packed.size() * 8 + 5), BlockKind::None);

    std::mt19937 rng(9);
    Bytes noise(1 << 16);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    int passed = 0;
    for (std::uint64_t bit = 0; bit < noise.size() * 8; ++bit)
        passed += ProbeBlock(noise, bit) != BlockKind::None;
    EXPECT_LT(passed, 64) << "random bits rarely look like a block header";
}

namespace {

// A table export: numbered rows of words from a small vocabulary and numbers, reproducible
// from the seed.
Bytes TableText(std::size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        std::string word;
        for (std::size_t n = 2 + rng() % 8; n > 0; --n)
            word += "etaoinshrdlucmfwyp"[rng() % 18];
        words.push_back(word);
    }
    std::string text = "id,name,qty,price,flag\n";
    char row[128];
    for (unsigned id = 1; text.size() < size; ++id) {
        std::snprintf(row, sizeof row, "%u,%s,%u,%u.%02u,%c\n", id, words[rng() % words.size()].c_str(),
                      static_cast<unsigned>(rng() % 501), static_cast<unsigned>(rng() % 10000),
                      static_cast<unsigned>(rng() % 100), rng() % 2 != 0 ? 'Y' : 'N');
        text += row;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Where zlib's blocks start in a raw deflate stream, in bits.
std::vector<std::uint64_t> BlockStarts(const Bytes& packed)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    Bytes out(1 << 16);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = static_cast<uInt>(packed.size());
    std::vector<std::uint64_t> starts = {0};
    for (;;) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&s, Z_BLOCK);
        if (status != Z_OK)
            break;
        if ((s.data_type & 128) != 0 && (s.data_type & 64) == 0)
            starts.push_back(s.total_in * 8 - static_cast<std::uint64_t>(s.data_type & 7));
    }
    inflateEnd(&s);
    return starts;
}

// The share of the original past the correct prefix that comes back as whole 512-byte chunks,
// in order (a chunk with one unknown or wrong byte counts for nothing): what a reader of the
// recovered file gets back intact.
double WholeChunkShare(const Bytes& original, const Bytes& got)
{
    const std::size_t prefix = CommonPrefix(original, got);
    if (prefix == original.size())
        return 1.0;
    std::size_t found = 0;
    auto from = got.begin() + static_cast<std::ptrdiff_t>(prefix);
    for (std::size_t at = (prefix / 512 + 1) * 512; at + 512 <= original.size(); at += 512) {
        const auto limit = got.end() - from > 256 * 1024 + 512 ? from + 256 * 1024 + 512 : got.end();
        const auto chunk = original.begin() + static_cast<std::ptrdiff_t>(at);
        const auto hit = std::search(from, limit, chunk, chunk + 512);
        if (hit != limit) {
            found += 512;
            from = hit + 512;
        }
    }
    return static_cast<double>(found) / static_cast<double>(original.size() - prefix);
}

// The share of the original past the correct prefix that is back at its own place.
double InPlaceShare(const Bytes& original, const Bytes& got)
{
    const std::size_t prefix = CommonPrefix(original, got);
    if (prefix == original.size())
        return 1.0;
    std::size_t same = 0;
    for (std::size_t i = prefix; i < original.size() && i < got.size(); ++i)
        same += got[i] == original[i] ? 1 : 0;
    return static_cast<double>(same) / static_cast<double>(original.size() - prefix);
}

// Bytes of the output that are neither the original's nor the placeholder.
std::size_t WrongBytes(const Bytes& original, const Bytes& got, std::uint8_t placeholder)
{
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < original.size() && i < got.size(); ++i)
        wrong += got[i] != original[i] && got[i] != placeholder ? 1 : 0;
    return wrong;
}

} // namespace

// Damage inside one block: decoding picks up again within that block with its own codes, the
// window is lined up with the output before the damage, and the text after the damage comes
// back in whole chunks. Flipped bits decode without an error; the CRC tells they are there.
TEST(TolerantInflate, DamageInsideABlockLosesLittle)
{
    struct Case {
        const char* what;
        bool log;
        int level;
        bool flip;          // four bytes inverted, else a 1 KiB run of zeros
        double where;       // how far into the block
        double inPlace;     // share of the text past the damage back at its place, and in
        double wholeChunks; // whole chunks (measured: 0.90-0.998 in place; chunks 0.05-0.90)
    };
    // Behind a zeroed run the lost bytes are never guessed (measured: 0.81-0.85 in place).
    const Case cases[] = {
        {"log, level 9, flipped bytes", true, 9, true, 0.33, 0.9, 0.02},
        {"log, level 6, flipped bytes", true, 6, true, 0.33, 0.95, 0.25},
        {"log, level 9, flipped bytes at the block's end", true, 9, true, 0.995, 0.95, 0.5},
        {"table, level 9, flipped bytes", false, 9, true, 0.33, 0.9, 0.0},
        {"table, level 6, flipped bytes", false, 6, true, 0.33, 0.9, 0.0},
        {"log, level 9, zeroed run", true, 9, false, 0.33, 0.75, 0.0},
        {"log, level 6, zeroed run", true, 6, false, 0.33, 0.75, 0.0},
        {"table, level 9, zeroed run", false, 9, false, 0.33, 0.75, 0.0},
        {"table, level 6, zeroed run", false, 6, false, 0.33, 0.75, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes text = c.log ? LogText(700000, 17) : TableText(700000, 17);
        const Bytes packed = RawDeflateBytes(text, c.level);
        // The middle of a block that starts near 40% of the data.
        const auto starts = BlockStarts(packed);
        ASSERT_GT(starts.size(), 4u);
        std::size_t b = 1;
        while (b + 2 < starts.size() && starts[b] < packed.size() * 8 * 4 / 10)
            ++b;
        const std::size_t begin = static_cast<std::size_t>(starts[b] / 8);
        const std::size_t end = static_cast<std::size_t>(starts[b + 1] / 8);
        ASSERT_GT(end - begin, 2048u) << "the damage must fit inside the block";
        Bytes damaged = packed;
        const std::size_t at = std::min(begin + static_cast<std::size_t>(static_cast<double>(end - begin) * c.where),
                                        end - (c.flip ? 4 : 1024));
        if (c.flip) {
            for (std::size_t i = at; i < at + 4; ++i)
                damaged[i] ^= 0xFF;
        } else {
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), 1024, 0);
        }
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, text.data(), static_cast<uInt>(text.size())));
        TolerantInflateOptions exact;
        exact.outputLimit = text.size();
        exact.expectedCrc = crc;
        exact.guessLostBytes = false;
        const Decoded decoded = Inflate(damaged, exact);
        EXPECT_EQ(decoded.result.damagedSpots, 1);
        EXPECT_EQ(decoded.result.resumed, 1);
        // The lost stretch was measured: the output lines up with the original again, and
        // every byte not marked unknown is the original's.
        ASSERT_EQ(decoded.output.size(), text.size());
        EXPECT_EQ(WrongBytes(text, decoded.output, exact.placeholder), 0u);
        TolerantInflateOptions guessing = exact;
        guessing.guessLostBytes = true;
        const Decoded guessed = Inflate(damaged, guessing);
        ASSERT_EQ(guessed.output.size(), text.size());
        const double share = WholeChunkShare(text, guessed.output);
        EXPECT_GE(InPlaceShare(text, guessed.output), c.inPlace);
        EXPECT_GE(InPlaceShare(text, decoded.output), c.inPlace - 0.1) << "decoded bytes alone";
        EXPECT_GE(share, c.wholeChunks);
        EXPECT_LE(WrongBytes(text, guessed.output, guessing.placeholder), text.size() / 1000);
        if (!c.flip) {
            EXPECT_EQ(guessed.output, decoded.output) << "behind a hole nothing is guessed";
        }
    }
}
