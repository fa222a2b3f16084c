#pragma once
// Lookup tables for decoding Deflate64's Huffman codes a whole symbol at a time: a primary
// table indexed by the next bits of the stream, and small second-level tables for the codes
// longer than its index. Built from code lengths through the canonical codes of DeflateCodes.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace keldor::recovery::deflate64 {

// What a table entry stands for. The kind sits in the top three bits of Entry::op, the number
// of extra bits that follow the code (or a second-level table's index width) in the low five.
enum class EntryKind : std::uint8_t { Literal = 0, Base = 1, EndOfBlock = 2, Subtable = 3, Invalid = 4 };

struct Entry {
    std::uint16_t value = 0; // literal byte, length or distance base, or second-level offset
    std::uint8_t length = 0; // bits of the code; for Invalid the bits needed to know it is invalid
    std::uint8_t op = 0;

    EntryKind Kind() const { return static_cast<EntryKind>(op >> 5); }
    unsigned Extra() const { return op & 31u; }
};

constexpr std::uint8_t Op(EntryKind kind, unsigned extra)
{
    return static_cast<std::uint8_t>((static_cast<unsigned>(kind) << 5) | extra);
}

inline constexpr int kLiteralBits = 10;
inline constexpr int kDistanceBits = 8;
inline constexpr int kCodeLengthBits = 7;
inline constexpr int kLiteralSymbols = 288;
inline constexpr int kDistanceSymbols = 32;
inline constexpr int kCodeLengthSymbols = 19;

// Room for the primary table and one second-level table per long code, at most.
template <int PrimaryBits, int Symbols>
using Table = std::array<Entry, (std::size_t{1} << PrimaryBits) + std::size_t{Symbols} * (std::size_t{1} << (15 - PrimaryBits))>;

using LiteralTable = Table<kLiteralBits, kLiteralSymbols>;
using DistanceTable = Table<kDistanceBits, kDistanceSymbols>;
using CodeLengthTable = std::array<Entry, std::size_t{1} << kCodeLengthBits>;

// Fills table for the code given by lengths (one per symbol, each <= 15); leaves[s] is what
// symbol s decodes to (its length field is set here). Codes zlib would refuse, over-subscribed
// or incomplete other than a lone one-bit code (allowSingle), give false and a reason.
bool BuildTable(std::span<const std::uint8_t> lengths, std::span<const Entry> leaves, int primaryBits,
                bool allowSingle, std::span<Entry> table, std::string& error);

// What each literal/length and distance symbol decodes to, with Deflate64's long lengths and
// far distances.
std::span<const Entry> LiteralLeaves();
std::span<const Entry> DistanceLeaves();
std::span<const Entry> CodeLengthLeaves();

// The tables of a fixed-Huffman block, built once.
const LiteralTable& FixedLiterals();
const DistanceTable& FixedDistances();

} // namespace keldor::recovery::deflate64
