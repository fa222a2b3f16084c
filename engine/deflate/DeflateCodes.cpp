/*
 * Builds canonical Huffman codes from code lengths and decodes them bit by bit, without lookup
 * tables. BuildCode counts the lengths and sorts the symbols, IsAcceptable judges the result, and
 * DecodeSymbol walks the counts. ReadDynamicCodes joins them: it decodes a block's code lengths
 * with one code and builds the literal and distance codes from them.
 */
#include "engine/deflate/DeflateCodes.h"

namespace keldor::recovery {

HuffmanCode BuildCode(const int* lengths, int n)
{
    HuffmanCode code;
    for (int s = 0; s < n; ++s)
        ++code.count[static_cast<std::size_t>(lengths[s])];
    // Symbols of length 0 have no code and must not count as codes.
    code.count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        // Each further bit doubles the free codes, and the codes of that length use some up.
        // Lengths 1, 2, 2 give 1, then 0: complete. A lone one-bit code leaves 1, which keeps
        // doubling up to length 15.
        left = left * 2 - code.count[static_cast<std::size_t>(len)];
        if (code.count[static_cast<std::size_t>(len)] > 0)
            code.maxLength = len;
        if (left < 0) {
            code.left = left;
            return code;
        }
    }
    code.left = left;
    // offset[len] is where the symbols of that length begin. Lengths {2, 1, 2} sort the symbols as
    // 1, 0, 2.
    std::array<int, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len)
        offset[static_cast<std::size_t>(len + 1)] =
            offset[static_cast<std::size_t>(len)] + code.count[static_cast<std::size_t>(len)];
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0)
            code.symbol[static_cast<std::size_t>(offset[static_cast<std::size_t>(lengths[s])]++)] = s;
    return code;
}

bool IsAcceptable(const HuffmanCode& code, bool allowSingle)
{
    // An empty code also has left above zero, so it is settled before the tests on left.
    if (code.maxLength == 0)
        return allowSingle;
    if (code.left < 0)
        return false;
    if (code.left == 0)
        return true;
    return allowSingle && code.maxLength == 1;
}

int DecodeSymbol(BitReader& in, const HuffmanCode& code)
{
    int first = 0;
    int index = 0;
    int value = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        value |= static_cast<int>(in.Bit());
        if (!in.Ok())
            return -1;
        const int count = code.count[static_cast<std::size_t>(len)];
        // first is the lowest code of this length and index the place of its symbol. With lengths
        // {2, 1, 2}, the bits 1, 1 fail at length 1, then give value 3 against first 2 and index
        // 1, so symbol[2] = 2.
        if (value - count < first)
            return code.symbol[static_cast<std::size_t>(index + (value - first))];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -1;
}

bool ReadDynamicCodes(BitReader& in, BlockCodes& codes)
{
    static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(in.Take(5)) + 257;
    const int ndist = static_cast<int>(in.Take(5)) + 1;
    const int ncode = static_cast<int>(in.Take(4)) + 4;
    // These limits keep the lengths within 286 + 30 = 316, the size of the array below.
    if (!in.Ok() || nlen > 286 || ndist > 30)
        return false;
    std::array<int, 19> codeLengths{};
    for (int i = 0; i < ncode; ++i)
        codeLengths[static_cast<std::size_t>(kOrder[static_cast<std::size_t>(i)])] = static_cast<int>(in.Take(3));
    if (!in.Ok())
        return false;
    const HuffmanCode lengthCode = BuildCode(codeLengths.data(), 19);
    if (!IsAcceptable(lengthCode, false))
        return false;

    std::array<int, 316> lengths{};
    int at = 0;
    while (at < nlen + ndist) {
        const int symbol = DecodeSymbol(in, lengthCode);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[static_cast<std::size_t>(at++)] = symbol;
            continue;
        }
        int repeat = 0;
        int value = 0;
        if (symbol == 16) {
            if (at == 0)
                return false;
            value = lengths[static_cast<std::size_t>(at - 1)];
            repeat = 3 + static_cast<int>(in.Take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.Take(3));
        } else {
            repeat = 11 + static_cast<int>(in.Take(7));
        }
        // Tested before writing, so a run can neither pass the array nor come from bits beyond the
        // data.
        if (!in.Ok() || at + repeat > nlen + ndist)
            return false;
        while (repeat-- > 0)
            lengths[static_cast<std::size_t>(at++)] = value;
    }
    // Every block ends with the end-of-block symbol, so it must have a code.
    if (lengths[256] == 0)
        return false;
    // codes is filled before the final check, so its contents count only when the result is true.
    codes.literal = BuildCode(lengths.data(), nlen);
    codes.distance = BuildCode(lengths.data() + nlen, ndist);
    return IsAcceptable(codes.literal, true) && IsAcceptable(codes.distance, true);
}

} // namespace keldor::recovery
