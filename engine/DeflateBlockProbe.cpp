#include "engine/DeflateBlockProbe.h"

#include <array>

namespace {

constexpr int kMaxBits = 15;

class BitCursor {
public:
    BitCursor(std::span<const std::uint8_t> data, std::uint64_t bitPos) : m_data(data), m_pos(bitPos) {}

    // False once the data ran out; the value read is then meaningless.
    bool ok() const { return m_ok; }

    unsigned Take(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t byte = m_pos >> 3;
            if (byte >= m_data.size()) {
                m_ok = false;
                return 0;
            }
            value |= static_cast<unsigned>((m_data[byte] >> (m_pos & 7)) & 1u) << i;
            ++m_pos;
        }
        return value;
    }

    void AlignToByte() { m_pos = (m_pos + 7) & ~std::uint64_t{7}; }

private:
    std::span<const std::uint8_t> m_data;
    std::uint64_t m_pos;
    bool m_ok = true;
};

// A canonical Huffman code given by its code lengths: counts per length and the symbols in
// code order, which is all deflate needs to decode a symbol bit by bit.
struct Code {
    std::array<int, kMaxBits + 1> count{};
    std::array<int, 320> symbol{};
    // Number of unused codes left at the longest length: 0 for a complete code, negative when
    // over-subscribed.
    int left = 0;
    int maxLength = 0;
};

Code BuildCode(const int* lengths, int n)
{
    Code code;
    for (int s = 0; s < n; ++s)
        ++code.count[lengths[s]];
    code.count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= code.count[len];
        if (code.count[len] > 0)
            code.maxLength = len;
        if (left < 0) {
            code.left = left;
            return code;
        }
    }
    code.left = left;
    std::array<int, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len)
        offset[len + 1] = offset[len] + code.count[len];
    for (int s = 0; s < n; ++s) {
        if (lengths[s] != 0)
            code.symbol[offset[lengths[s]]++] = s;
    }
    return code;
}

// What zlib accepts: a complete code, or (for literal/length and distance codes) a single
// code of length one or no code at all (a block of literals needs no distances).
bool Acceptable(const Code& code, bool allowSingle)
{
    if (code.maxLength == 0)
        return allowSingle;
    if (code.left < 0)
        return false;
    if (code.left == 0)
        return true;
    return allowSingle && code.maxLength == 1;
}

int Decode(BitCursor& in, const Code& code)
{
    int first = 0;
    int index = 0;
    int value = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        value |= static_cast<int>(in.Take(1));
        if (!in.ok())
            return -1;
        const int count = code.count[len];
        if (value - count < first)
            return code.symbol[index + (value - first)];
        index += count;
        first += count;
        first <<= 1;
        value <<= 1;
    }
    return -1;
}

bool DynamicHeaderHolds(BitCursor& in)
{
    static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(in.Take(5)) + 257;
    const int ndist = static_cast<int>(in.Take(5)) + 1;
    const int ncode = static_cast<int>(in.Take(4)) + 4;
    if (!in.ok() || nlen > 286 || ndist > 30)
        return false;

    std::array<int, 19> codeLengths{};
    for (int i = 0; i < ncode; ++i)
        codeLengths[kOrder[i]] = static_cast<int>(in.Take(3));
    if (!in.ok())
        return false;
    const Code lengthCode = BuildCode(codeLengths.data(), 19);
    if (!Acceptable(lengthCode, false))
        return false;

    std::array<int, 316> lengths{};
    int at = 0;
    while (at < nlen + ndist) {
        const int symbol = Decode(in, lengthCode);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[at++] = symbol;
            continue;
        }
        int repeat = 0;
        int value = 0;
        if (symbol == 16) {
            if (at == 0)
                return false;
            value = lengths[at - 1];
            repeat = 3 + static_cast<int>(in.Take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.Take(3));
        } else {
            repeat = 11 + static_cast<int>(in.Take(7));
        }
        if (!in.ok() || at + repeat > nlen + ndist)
            return false;
        while (repeat-- > 0)
            lengths[at++] = value;
    }
    // Every block ends with the end-of-block symbol, so it must have a code.
    if (lengths[256] == 0)
        return false;
    return Acceptable(BuildCode(lengths.data(), nlen), true) &&
           Acceptable(BuildCode(lengths.data() + nlen, ndist), true);
}

} // namespace

DeflateBlockKind ProbeDeflateBlock(std::span<const std::uint8_t> data, std::uint64_t bitPos)
{
    BitCursor in(data, bitPos);
    in.Take(1); // last-block flag: either value is possible
    const unsigned type = in.Take(2);
    if (!in.ok())
        return DeflateBlockKind::None;
    if (type == 2)
        return DynamicHeaderHolds(in) ? DeflateBlockKind::Dynamic : DeflateBlockKind::None;
    if (type == 0) {
        in.AlignToByte();
        const unsigned length = in.Take(16);
        const unsigned complement = in.Take(16);
        // Empty stored blocks are what a flush writes; they say nothing about the data.
        if (in.ok() && length != 0 && (length ^ 0xFFFFu) == complement)
            return DeflateBlockKind::Stored;
    }
    return DeflateBlockKind::None;
}
