// Cutting a deflate stream after a whole block and deflating the rest behind it: the joined
// stream must decode to exactly the original data, wherever in its byte the block ended.

#include "engine/deflate/DeflateSplice.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes MixedData(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        if (rng() % 4 == 0) { // a run of noise: stored blocks or long codes
            for (auto i = 0u, n = static_cast<unsigned>(200 + rng() % 3000); i < n; ++i)
                out.push_back(static_cast<std::uint8_t>(rng()));
        } else {
            const std::string line = "record " + std::to_string(rng() % 5000) + " value=" +
                                     std::to_string(rng() % 100) + " state=ok\n";
            out.insert(out.end(), line.begin(), line.end());
        }
    }
    out.resize(size);
    return out;
}

// Deflates data in many blocks: a block flush every step bytes ends blocks at every bit.
Bytes DeflateInBlocks(const Bytes& data, int level, std::size_t step)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + data.size() / step * 16 + 64);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    for (std::size_t at = 0; at < data.size(); at += step) {
        const std::size_t n = std::min(step, data.size() - at);
        s.next_in = const_cast<Bytef*>(data.data() + at);
        s.avail_in = static_cast<uInt>(n);
        const bool last = at + n >= data.size();
        EXPECT_EQ(deflate(&s, last ? Z_FINISH : Z_BLOCK), last ? Z_STREAM_END : Z_OK);
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Inflated {
    Bytes data;
    bool complete = false;
};

Inflated InflateAll(const Bytes& stream)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    Inflated result;
    std::array<std::uint8_t, 65536> chunk{};
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    int r = Z_OK;
    while (r == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        r = inflate(&s, Z_NO_FLUSH);
        result.data.insert(result.data.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    }
    result.complete = r == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return result;
}

// Every non-final block end of stream, found as a reader finds them: (bits, lastByte,
// bytes decoded before it).
struct BlockEnd {
    std::uint64_t bits;
    std::uint8_t lastByte;
    std::size_t decoded;
};

std::vector<BlockEnd> BlockEnds(const Bytes& stream)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    std::vector<BlockEnd> ends;
    Bytes out(1 << 16);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    int r = Z_OK;
    while (r == Z_OK || r == Z_BUF_ERROR) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        const uLong before = s.total_in + s.total_out;
        r = inflate(&s, Z_BLOCK);
        if ((s.data_type & 128) && !(s.data_type & 64) && s.total_in > 0)
            ends.push_back({std::uint64_t{s.total_in} * 8 - static_cast<unsigned>(s.data_type & 7), s.next_in[-1],
                            static_cast<std::size_t>(s.total_out)});
        if (r == Z_BUF_ERROR && s.total_in + s.total_out == before && !(s.data_type & 128))
            break;
    }
    inflateEnd(&s);
    return ends;
}

TEST(DeflateSplice, CutAfterAnyBlockAndDeflatingTheRestDecodesToTheSameData)
{
    std::array<int, 8> residues{};
    for (const int level : {1, 6, 9}) {
        for (const std::size_t step : {std::size_t{997}, std::size_t{40000}}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", a block every " + std::to_string(step) + " bytes");
            const Bytes data = MixedData(150000, static_cast<unsigned>(level * 7 + step));
            const Bytes stream = DeflateInBlocks(data, level, step);
            const auto ends = BlockEnds(stream);
            ASSERT_GT(ends.size(), 3u);
            for (const BlockEnd& end : ends) {
                ++residues[end.bits % 8];
                Bytes joined(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end.bits / 8));
                const Bytes joint = keldor::recovery::CutAfterBlocks(end.bits, end.lastByte);
                joined.insert(joined.end(), joint.begin(), joint.end());
                const std::span<const std::uint8_t> before(data.data(), end.decoded);
                const std::span<const std::uint8_t> after(data.data() + end.decoded, data.size() - end.decoded);
                const Bytes rest = keldor::recovery::DeflateAfterWindow(before, after, level);
                joined.insert(joined.end(), rest.begin(), rest.end());
                const Inflated back = InflateAll(joined);
                ASSERT_TRUE(back.complete) << "cut after bit " << end.bits;
                ASSERT_EQ(back.data, data) << "cut after bit " << end.bits;
            }
        }
    }
    for (int r = 0; r < 8; ++r)
        EXPECT_GT(residues[static_cast<std::size_t>(r)], 0) << "no block ended at bit " << r << " of a byte";
}

TEST(DeflateSplice, NothingAfterTheCutStillEndsTheStream)
{
    const Bytes data = MixedData(100000, 3);
    const Bytes stream = DeflateInBlocks(data, 6, 20000);
    const auto ends = BlockEnds(stream);
    ASSERT_FALSE(ends.empty());
    const BlockEnd& end = ends.back();
    Bytes joined(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end.bits / 8));
    const Bytes joint = keldor::recovery::CutAfterBlocks(end.bits, end.lastByte);
    joined.insert(joined.end(), joint.begin(), joint.end());
    const Bytes rest = keldor::recovery::DeflateAfterWindow(std::span<const std::uint8_t>(data.data(), end.decoded), {}, 9);
    joined.insert(joined.end(), rest.begin(), rest.end());
    const Inflated back = InflateAll(joined);
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.data, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end.decoded)));
}

// The cut point keeps the last 32 KiB before the last block end and everything after it,
// however the output arrives.
TEST(DeflateSplice, TheCutPointKeepsTheWindowBeforeItAndTheTailAfterIt)
{
    const Bytes data = MixedData(200000, 11);
    struct Case {
        std::vector<std::size_t> pieces; // output arrives in these sizes; a block ends after each
        std::size_t blocksEnded;         // after the first this many pieces
    };
    const Case cases[] = {
        {{100, 200, 300}, 2},            // less than a window before the cut
        {{40000, 5, 70000, 1234}, 3},    // a whole window in the last piece before the cut
        {{10000, 30000, 9000, 100}, 3},  // the window spans three pieces
        {{5000, 6000}, 0},               // no block ended: the cut is the start
        {{32768, 1}, 1},                 // exactly one window before the cut
    };
    for (const Case& c : cases) {
        keldor::recovery::CutPoint cut;
        std::size_t at = 0;
        std::size_t cutAt = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            cut.Output(data.data() + at, c.pieces[i]);
            at += c.pieces[i];
            if (i < c.blocksEnded) {
                cut.BlockEnded(at * 8 + 3, 0x5A);
                cutAt = at;
            }
        }
        const std::size_t windowStart = cutAt > 32768 ? cutAt - 32768 : 0;
        EXPECT_EQ(Bytes(cut.Window().begin(), cut.Window().end()),
                  Bytes(data.begin() + static_cast<std::ptrdiff_t>(windowStart),
                        data.begin() + static_cast<std::ptrdiff_t>(cutAt)));
        EXPECT_EQ(Bytes(cut.Tail().begin(), cut.Tail().end()),
                  Bytes(data.begin() + static_cast<std::ptrdiff_t>(cutAt), data.begin() + static_cast<std::ptrdiff_t>(at)));
        EXPECT_EQ(cut.Bits(), c.blocksEnded == 0 ? 0u : cutAt * 8 + 3);
    }
}

} // namespace
