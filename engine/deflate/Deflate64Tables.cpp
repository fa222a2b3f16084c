/*
 * Turns lists of code lengths into tables that decode a symbol with one lookup, or two for long
 * codes. BuildTable takes the canonical code from BuildCode, rejects it if IsAcceptable does, and
 * copies each symbol's leaf into the slots its bits can select. The leaves say what a symbol means
 * and carry no code length until BuildTable sets it in its copy. Fixed blocks go through the same
 * builder; leaves and fixed tables are made on first use and then shared by all decoders.
 */
#include "engine/deflate/Deflate64Tables.h"

#include "engine/deflate/DeflateCodes.h"

#include <algorithm>

namespace keldor::recovery::deflate64 {

namespace {

// Canonical codes are numbered from their first bit down, while the bit buffer holds the first bit
// lowest. The code 110 (6) of length 3 becomes 011 (3).
unsigned Reverse(unsigned code, int length)
{
    unsigned reversed = 0;
    for (int i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1u);
        code >>= 1;
    }
    return reversed;
}

Entry Leaf(std::uint16_t value, EntryKind kind, unsigned extra = 0)
{
    return Entry{value, 0, Op(kind, extra)};
}

std::array<Entry, kLiteralSymbols> MakeLiteralLeaves()
{
    // Deflate's lengths, except that the last code carries sixteen extra bits from a base of 3.
    static constexpr std::array<std::uint16_t, 29> kBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                            15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                            67, 83, 99, 115, 131, 163, 195, 227, 3};
    // Symbol 265 has index 8: base 11 and one extra bit, so length 11 or 12. Symbol 285 covers 3
    // to 65538.
    static constexpr std::array<std::uint8_t, 29> kExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
    std::array<Entry, kLiteralSymbols> leaves{};
    for (int s = 0; s < 256; ++s)
        leaves[static_cast<std::size_t>(s)] = Leaf(static_cast<std::uint16_t>(s), EntryKind::Literal);
    leaves[256] = Leaf(0, EntryKind::EndOfBlock);
    for (std::size_t i = 0; i < kBase.size(); ++i)
        leaves[257 + i] = Leaf(kBase[i], EntryKind::Base, kExtra[i]);
    // Both symbols need a leaf because the fixed code assigns them codes. A default entry has kind
    // Literal and would decode as a zero byte, hence the explicit Invalid.
    leaves[286] = Leaf(0, EntryKind::Invalid);
    leaves[287] = Leaf(0, EntryKind::Invalid);
    return leaves;
}

std::array<Entry, kDistanceSymbols> MakeDistanceLeaves()
{
    std::array<Entry, kDistanceSymbols> leaves{};
    unsigned base = 1;
    for (int s = 0; s < kDistanceSymbols; ++s) {
        // Each base starts where the previous range ended: symbol 4 has one extra bit and covers 5
        // and 6, so symbol 5 starts at 7. The last, 31, has base 49153 and 14 extra bits. The sum
        // then passes 16 bits, but no leaf uses it.
        const unsigned extra = s < 4 ? 0u : static_cast<unsigned>(s / 2 - 1);
        leaves[static_cast<std::size_t>(s)] = Leaf(static_cast<std::uint16_t>(base), EntryKind::Base, extra);
        base += 1u << extra;
    }
    return leaves;
}

std::array<Entry, kCodeLengthSymbols> MakeCodeLengthLeaves()
{
    std::array<Entry, kCodeLengthSymbols> leaves{};
    for (int s = 0; s < kCodeLengthSymbols; ++s) {
        // Symbols 16 to 18 are repeats with 2, 3 and 7 extra bits. They share the kind Literal
        // with plain lengths, so the reader tells them apart by value.
        const unsigned extra = s == 16 ? 2u : s == 17 ? 3u : s == 18 ? 7u : 0u;
        leaves[static_cast<std::size_t>(s)] = Leaf(static_cast<std::uint16_t>(s), EntryKind::Literal, extra);
    }
    return leaves;
}

} // namespace

bool BuildTable(std::span<const std::uint8_t> lengths, std::span<const Entry> leaves, int primaryBits,
                bool allowSingle, std::span<Entry> table, std::string& error)
{
    // Clamping to kMaxBits keeps BuildCode's index into its counts in range.
    std::array<int, 320> asInts{};
    const std::size_t n = std::min(lengths.size(), std::min(leaves.size(), asInts.size()));
    for (std::size_t s = 0; s < n; ++s)
        asInts[s] = std::min<int>(lengths[s], kMaxBits);
    const HuffmanCode code = BuildCode(asInts.data(), static_cast<int>(n));
    if (!IsAcceptable(code, allowSingle)) {
        error = code.left < 0 ? "over-subscribed" : "incomplete";
        return false;
    }

    const std::size_t primarySize = std::size_t{1} << primaryBits;
    // Second-level tables all have the width the longest code needs: with a maximum of 13 bits and
    // a primary index of 10, each has 8 entries.
    const int subBits = std::max(0, code.maxLength - primaryBits);
    const std::size_t subSize = std::size_t{1} << subBits;
    // Slots that no code claims stay Invalid, as half of them do for a lone one-bit code. Their
    // length makes the decoder wait for all index bits before it reports damage.
    std::fill_n(table.begin(), primarySize,
                Entry{0, static_cast<std::uint8_t>(primaryBits), Op(EntryKind::Invalid, 0)});
    std::size_t next = primarySize;
    unsigned canonical = 0;
    std::size_t index = 0;
    for (int len = 1; len <= code.maxLength; ++len) {
        for (int i = 0; i < code.count[static_cast<std::size_t>(len)]; ++i, ++canonical) {
            Entry leaf = leaves[static_cast<std::size_t>(code.symbol[index++])];
            leaf.length = static_cast<std::uint8_t>(len);
            const unsigned reversed = Reverse(canonical, len);
            if (len <= primaryBits) {
                // The bits above the code may be anything, so the leaf is repeated every 2^len
                // slots: a 3-bit code fills 128 slots of a 1024-entry table.
                for (std::size_t at = reversed; at < primarySize; at += std::size_t{1} << len)
                    table[at] = leaf;
                continue;
            }
            Entry& head = table[reversed & (primarySize - 1)];
            if (head.Kind() != EntryKind::Subtable) {
                // The code length table has no room for a second level and needs none, since its
                // 3-bit lengths never exceed the 7 index bits.
                if (next + subSize > table.size()) {
                    error = "too many long codes";
                    return false;
                }
                head = Entry{static_cast<std::uint16_t>(next), static_cast<std::uint8_t>(primaryBits),
                             Op(EntryKind::Subtable, static_cast<unsigned>(subBits))};
                std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(next), subSize,
                            Entry{0, static_cast<std::uint8_t>(primaryBits + subBits), Op(EntryKind::Invalid, 0)});
                next += subSize;
            }
            const std::size_t base = head.value;
            // leaf.length stays the full code length, so the decoder drops the code once, after
            // the second lookup. A 12-bit code behind 10 index bits fills every fourth slot.
            for (std::size_t at = reversed >> primaryBits; at < subSize; at += std::size_t{1} << (len - primaryBits))
                table[base + at] = leaf;
        }
        // Going to the next length appends a zero bit: after the one-bit code 0 the counter is 1,
        // and the two-bit codes start at 10.
        canonical <<= 1;
    }
    return true;
}

std::span<const Entry> LiteralLeaves()
{
    static const std::array<Entry, kLiteralSymbols> leaves = MakeLiteralLeaves();
    return leaves;
}

std::span<const Entry> DistanceLeaves()
{
    static const std::array<Entry, kDistanceSymbols> leaves = MakeDistanceLeaves();
    return leaves;
}

std::span<const Entry> CodeLengthLeaves()
{
    static const std::array<Entry, kCodeLengthSymbols> leaves = MakeCodeLengthLeaves();
    return leaves;
}

const LiteralTable& FixedLiterals()
{
    static const LiteralTable table = [] {
        std::array<std::uint8_t, kLiteralSymbols> lengths{};
        std::fill_n(lengths.begin(), 144, std::uint8_t{8});
        std::fill(lengths.begin() + 144, lengths.begin() + 256, std::uint8_t{9});
        std::fill(lengths.begin() + 256, lengths.begin() + 280, std::uint8_t{7});
        std::fill(lengths.begin() + 280, lengths.end(), std::uint8_t{8});
        LiteralTable t{};
        std::string ignored;
        // The result can be ignored: these lengths form a complete code, and with 9 bits at most
        // no second-level table is needed.
        BuildTable(lengths, LiteralLeaves(), kLiteralBits, false, t, ignored);
        return t;
    }();
    return table;
}

const DistanceTable& FixedDistances()
{
    // All 32 five-bit codes: the two deflate leaves unused are Deflate64's far distances.
    static const DistanceTable table = [] {
        std::array<std::uint8_t, kDistanceSymbols> lengths{};
        lengths.fill(5);
        DistanceTable t{};
        std::string ignored;
        BuildTable(lengths, DistanceLeaves(), kDistanceBits, false, t, ignored);
        return t;
    }();
    return table;
}

} // namespace keldor::recovery::deflate64
