#pragma once
// Deflate's window, bit reader and canonical Huffman codes, for the places that look into a
// deflate stream themselves instead of handing it to zlib: the probe for block starts and the
// resynchronisation inside a damaged block. Every read is checked against the end of the data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace keldor::recovery {

// How far back a copy may reach: the output a stream's decoding depends on at any point.
inline constexpr std::size_t kWindowSize = 32768;
inline constexpr int kMaxBits = 15;

// Reads bits in deflate's order (least significant first).
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> data, std::uint64_t bit) : m_data(data), m_pos(bit) {}

    // False once the data ran out; values read since are meaningless.
    bool Ok() const { return m_ok; }
    std::uint64_t Position() const { return m_pos; }

    unsigned Bit()
    {
        const std::uint64_t byte = m_pos >> 3;
        if (byte >= m_data.size()) {
            m_ok = false;
            return 0;
        }
        const unsigned bit = (m_data[static_cast<std::size_t>(byte)] >> (m_pos & 7)) & 1u;
        ++m_pos;
        return bit;
    }

    unsigned Take(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value |= Bit() << i;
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
struct HuffmanCode {
    std::array<int, kMaxBits + 1> count{};
    std::array<int, 320> symbol{};
    // Unused codes left at the longest length: 0 for a complete code, negative when
    // over-subscribed (the symbols are then not filled in).
    int left = 0;
    int maxLength = 0;
};

// lengths[0..n) with n <= 320 and every length <= kMaxBits.
HuffmanCode BuildCode(const int* lengths, int n);

// What zlib accepts: a complete code, or (for literal/length and distance codes) a single
// code of length one or no code at all (a block of literals needs no distances).
bool IsAcceptable(const HuffmanCode& code, bool allowSingle);

// The symbol at the reader, or -1 for a code the table does not have (or the data's end).
int DecodeSymbol(BitReader& in, const HuffmanCode& code);

// The codes of a dynamic block, read from just after its 3-bit block header; false when they
// are not codes zlib would accept (or the data end).
struct BlockCodes {
    HuffmanCode literal;
    HuffmanCode distance;
};
bool ReadDynamicCodes(BitReader& in, BlockCodes& codes);

} // namespace keldor::recovery
