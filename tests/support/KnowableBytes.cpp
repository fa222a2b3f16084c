/*
 * Decodes an intact raw deflate stream while noting where blocks and symbols start and which
 * earlier byte a copied byte came from, then uses that record to work out what survives a hole.
 * Inflate fills a Trace, calling Codes for the Huffman-coded blocks, and a DecodeError drops the
 * whole trace. MeasureKnowable compares the recorded bit positions with the hole and follows the
 * copy sources forward to mark the output bytes. ScoreAgainstLimit takes that result and judges a
 * repaired output against it.
 */
#include "support/KnowableBytes.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace keldor::test {

namespace {

// A unit of the stream: a block header, a symbol (a stored block's byte counts as one), with
// the bit it starts at and the output offset it writes at.
struct Unit {
    std::uint64_t bit;
    std::size_t out;
    bool header;
    std::size_t block; // index into the blocks
};

struct Block {
    std::uint64_t startBit;
    std::uint64_t codesEndBit; // the header's end: the codes are known past it
    std::uint64_t endBit;
    std::size_t outStart;
};

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the stream from the lowest bit of a byte upwards. It keeps a reference, so the data must
// outlive it.
class Bits {
public:
    explicit Bits(const std::vector<std::uint8_t>& data) : m_data(data) {}
    // The first bit read becomes the lowest bit of the result: on the byte 0x05, Get(1) gives 1
    // and then Get(2) gives 2. Get(0) reads nothing and gives 0, which lengths and distances
    // without extra bits rely on.
    unsigned Get(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++m_bit) {
            if ((m_bit >> 3) >= m_data.size())
                throw DecodeError("past the end");
            v |= ((m_data[m_bit >> 3] >> (m_bit & 7)) & 1u) << i;
        }
        return v;
    }
    void AlignToByte() { m_bit = (m_bit + 7) & ~std::uint64_t{7}; }
    std::uint64_t Position() const { return m_bit; }

private:
    const std::vector<std::uint8_t>& m_data;
    std::uint64_t m_bit = 0;
};

// A canonical Huffman code: counts per length and symbols in code order.
struct Code {
    std::array<int, 16> count{};
    std::vector<int> symbol;
};

// Turns code lengths into the tables Decode walks: offs holds the next free slot in symbol for a
// length, and filling in rising symbol order gives the canonical order. Lengths {2, 1, 0, 2} put
// the symbols 1, 0, 3 in the first slots, for the codes 0, 10 and 11; a length of 0 means the
// symbol is unused.
Code Build(const int* lengths, int n)
{
    Code c;
    c.symbol.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        ++c.count[static_cast<std::size_t>(lengths[i])];
    std::array<int, 16> offs{};
    for (int len = 1; len < 15; ++len)
        offs[static_cast<std::size_t>(len + 1)] = offs[static_cast<std::size_t>(len)] + c.count[static_cast<std::size_t>(len)];
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0)
            c.symbol[static_cast<std::size_t>(offs[static_cast<std::size_t>(lengths[i])]++)] = i;
    return c;
}

// Adds one bit at a time until the code falls within the range of its length, where first is that
// length's lowest code and index the slot of its symbol. With the lengths {2, 1, 0, 2}, the bits
// 1, 1 give code 3 at length 2, with first 2 and index 1, so slot 2, symbol 3.
int Decode(Bits& in, const Code& c)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        code |= static_cast<int>(in.Get(1));
        const int count = c.count[static_cast<std::size_t>(len)];
        if (code - count < first)
            return c.symbol[static_cast<std::size_t>(index + (code - first))];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    throw DecodeError("bad code");
}

constexpr std::array<int, 29> kLenBase = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistBase = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Trace {
    std::vector<std::uint8_t> out;
    std::vector<std::int64_t> source; // per output byte: the byte it copies, or -1
    std::vector<Unit> units;
    std::vector<Block> blocks;
};

void Codes(Trace& t, Bits& in, const Code& lit, const Code& dist, std::size_t block)
{
    for (;;) {
        // Noted before decoding, so the unit starts at the symbol's first bit. A copy's length,
        // distance and extra bits all belong to one unit, and the end-of-block symbol gets a unit
        // too though it writes nothing.
        t.units.push_back({in.Position(), t.out.size(), false, block});
        const int sym = Decode(in, lit);
        if (sym < 256) {
            t.out.push_back(static_cast<std::uint8_t>(sym));
            t.source.push_back(-1);
            continue;
        }
        if (sym == 256)
            return;
        const auto li = static_cast<std::size_t>(sym - 257);
        if (li >= kLenBase.size())
            throw DecodeError("bad length");
        // Symbol 266 has li 9: base 13 plus one extra bit, so a length of 13 or 14.
        const std::size_t len = static_cast<std::size_t>(kLenBase[li]) + in.Get(kLenExtra[li]);
        const auto di = static_cast<std::size_t>(Decode(in, dist));
        if (di >= kDistBase.size())
            throw DecodeError("bad distance");
        const std::size_t d = static_cast<std::size_t>(kDistBase[di]) + in.Get(kDistExtra[di]);
        if (d > t.out.size())
            throw DecodeError("distance too far");
        // Goes byte by byte because a copy may overlap its own output: with d 1 and len 5 the last
        // byte is repeated five times, and each new byte names the one just before it as its
        // source.
        for (std::size_t i = 0; i < len; ++i) {
            const std::size_t from = t.out.size() - d;
            t.out.push_back(t.out[from]);
            t.source.push_back(static_cast<std::int64_t>(from));
        }
    }
}

Trace Inflate(const std::vector<std::uint8_t>& data)
{
    Trace t;
    Bits in(data);
    for (bool last = false; !last;) {
        const std::size_t block = t.blocks.size();
        t.blocks.push_back({in.Position(), 0, 0, t.out.size()});
        t.units.push_back({in.Position(), t.out.size(), true, block});
        last = in.Get(1) != 0;
        const unsigned type = in.Get(2);
        if (type == 0) {
            in.AlignToByte();
            const unsigned len = in.Get(16);
            if ((in.Get(16) ^ 0xFFFFu) != len)
                throw DecodeError("bad stored length");
            // A stored block has no codes, but its length must be known before its bytes can be
            // read, so the header ends after the length words.
            t.blocks.back().codesEndBit = in.Position();
            for (unsigned i = 0; i < len; ++i) {
                t.units.push_back({in.Position(), t.out.size(), false, block});
                t.out.push_back(static_cast<std::uint8_t>(in.Get(8)));
                t.source.push_back(-1);
            }
        } else if (type == 1) {
            std::array<int, 288> l{};
            std::fill(l.begin(), l.begin() + 144, 8);
            std::fill(l.begin() + 144, l.begin() + 256, 9);
            std::fill(l.begin() + 256, l.begin() + 280, 7);
            std::fill(l.begin() + 280, l.end(), 8);
            std::array<int, 30> d{};
            d.fill(5);
            t.blocks.back().codesEndBit = in.Position();
            Codes(t, in, Build(l.data(), 288), Build(d.data(), 30), block);
        } else if (type == 2) {
            const int nlen = static_cast<int>(in.Get(5)) + 257;
            const int ndist = static_cast<int>(in.Get(5)) + 1;
            const int ncode = static_cast<int>(in.Get(4)) + 4;
            static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            std::array<int, 19> cl{};
            for (int i = 0; i < ncode; ++i)
                cl[static_cast<std::size_t>(kOrder[static_cast<std::size_t>(i)])] = static_cast<int>(in.Get(3));
            const Code lencode = Build(cl.data(), 19);
            // Literal and distance lengths form one run, so a repeat may cross from one to the
            // other. nlen is at most 288 and ndist at most 32, which together just fit the 320
            // places.
            std::array<int, 320> lengths{};
            for (int i = 0; i < nlen + ndist;) {
                const int sym = Decode(in, lencode);
                if (sym < 16) {
                    lengths[static_cast<std::size_t>(i++)] = sym;
                    continue;
                }
                int value = 0;
                int repeat = 0;
                if (sym == 16) {
                    if (i == 0)
                        throw DecodeError("repeat with nothing before");
                    value = lengths[static_cast<std::size_t>(i - 1)];
                    repeat = 3 + static_cast<int>(in.Get(2));
                } else if (sym == 17) {
                    repeat = 3 + static_cast<int>(in.Get(3));
                } else {
                    repeat = 11 + static_cast<int>(in.Get(7));
                }
                if (i + repeat > nlen + ndist)
                    throw DecodeError("too many lengths");
                while (repeat-- > 0)
                    lengths[static_cast<std::size_t>(i++)] = value;
            }
            t.blocks.back().codesEndBit = in.Position();
            Codes(t, in, Build(lengths.data(), nlen), Build(lengths.data() + nlen, ndist), block);
        } else {
            throw DecodeError("bad block type");
        }
        t.blocks.back().endBit = in.Position();
    }
    return t;
}

} // namespace

KnowableLimit MeasureKnowable(const std::vector<std::uint8_t>& compressed, std::size_t holeBegin, std::size_t holeEnd)
{
    KnowableLimit limit;
    Trace t;
    try {
        t = Inflate(compressed);
    } catch (const DecodeError&) {
        return limit;
    }
    limit.decoded = true;
    const std::size_t n = t.out.size();
    const std::uint64_t a = std::uint64_t{holeBegin} * 8;
    const std::uint64_t b = std::uint64_t{holeEnd} * 8;
    // The clean prefix ends at the first unit whose bits reach the hole: a unit ends where the
    // next one starts.
    limit.lostFrom = n;
    for (std::size_t i = 0; i < t.units.size(); ++i) {
        const std::uint64_t end = i + 1 < t.units.size() ? t.units[i + 1].bit : t.blocks.back().endBit;
        // A hole from byte 10 gives a = 80: a unit with bits 75 to 82 ends at 83 and is lost,
        // while one that ends at 80 is kept.
        if (end > a) {
            limit.lostFrom = t.units[i].out;
            break;
        }
    }
    // Where decoding can pick up again.
    limit.resumeOut = n;
    // The first block that ends past the hole. Decoding can resume inside it only when its codes
    // were read in full before the hole; a block that starts at b or later is left to the else
    // branch.
    const auto inHole = std::find_if(t.blocks.begin(), t.blocks.end(), [b](const Block& k) { return k.endBit > b; });
    if (inHole != t.blocks.end() && inHole->startBit < b && inHole->codesEndBit <= a) {
        const std::size_t block = static_cast<std::size_t>(inHole - t.blocks.begin());
        for (const Unit& u : t.units)
            if (u.block == block && !u.header && u.bit >= b) {
                limit.resumeOut = u.out;
                limit.resumeInsideBlock = true;
                break;
            }
        // No symbol of the block starts past the hole, as when its end-of-block code straddles the
        // hole's end, so the next block is the place to resume. Without a next block resumeOut
        // stays n.
        if (!limit.resumeInsideBlock && block + 1 < t.blocks.size())
            limit.resumeOut = t.blocks[block + 1].outStart;
    } else {
        for (const Block& k : t.blocks)
            if (k.startBit >= b) {
                limit.resumeOut = k.outStart;
                break;
            }
    }
    limit.resumeOut = std::max(limit.resumeOut, limit.lostFrom);
    limit.knowable.assign(n, false);
    // A source offset is less than i, so its answer is already set when it is needed. With
    // lostFrom 100 and resumeOut 150, a byte at 160 copied from 120 is unknown, and so is one at
    // 170 copied from 160, while one copied from 90 is known.
    for (std::size_t i = 0; i < n; ++i) {
        if (i < limit.lostFrom)
            limit.knowable[i] = true;
        else if (i >= limit.resumeOut)
            limit.knowable[i] = t.source[i] < 0 || limit.knowable[static_cast<std::size_t>(t.source[i])];
        if (i >= limit.lostFrom && limit.knowable[i])
            ++limit.knowableAfter;
    }
    limit.output = std::move(t.out);
    return limit;
}

// Judges only the bytes from lostFrom on. A byte that is right but not knowable is counted
// nowhere, and a differing byte equal to placeholder is taken as a gap, not as wrong. When the
// stream did not decode, truth is empty and all of got counts as extra.
KnowableScore ScoreAgainstLimit(const KnowableLimit& limit, const std::vector<std::uint8_t>& got, std::uint8_t placeholder)
{
    KnowableScore score;
    const std::vector<std::uint8_t>& truth = limit.output;
    score.knowable = limit.knowableAfter;
    for (std::size_t i = limit.lostFrom; i < truth.size(); ++i) {
        if (i >= got.size()) {
            ++score.missing;
            continue;
        }
        if (got[i] == truth[i])
            score.inPlace += limit.knowable[i] ? 1 : 0;
        else if (got[i] != placeholder)
            ++score.wrong;
    }
    score.extra = got.size() > truth.size() ? got.size() - truth.size() : 0;
    return score;
}

} // namespace keldor::test
