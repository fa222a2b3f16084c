// The code tables of a dynamic block, read a few bits at a time so that the header may be
// split anywhere between calls.
#include "engine/deflate/Deflate64.h"

#include <algorithm>

namespace keldor::recovery {

// Resumable at each return for input: m_mode tells which part of the header was reached and
// m_lengthsRead how far into it, so finished parts are skipped on the next call.
Deflate64Decoder::Stop Deflate64Decoder::RunTables(Cursor& c)
{
    using namespace deflate64;
    if (m_mode == Mode::TableCounts) {
        // The three counts take 5 + 5 + 4 = 14 bits and are read together, so no partly read set
        // has to be remembered.
        if (!Need(c, 14))
            return Stop::Input;
        // All 288 literal/length lengths the field can count are taken, unlike zlib; the two codes past
        // 285 decode as damage if they are ever used.
        m_literalCount = static_cast<int>(Peek(5)) + 257;
        Drop(5);
        m_distanceCount = static_cast<int>(Peek(5)) + 1;
        Drop(5);
        m_codeLengthCount = static_cast<int>(Peek(4)) + 4;
        Drop(4);
        // Code lengths that the block does not send count as zero, and values from an earlier
        // block must not remain.
        m_codeLengthLengths.fill(0);
        m_lengthsRead = 0;
        m_mode = Mode::CodeLengthCodes;
    }
    if (m_mode == Mode::CodeLengthCodes) {
        static constexpr std::array<std::uint8_t, kCodeLengthSymbols> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
        while (m_lengthsRead < m_codeLengthCount) {
            if (!Need(c, 3))
                return Stop::Input;
            m_codeLengthLengths[kOrder[static_cast<std::size_t>(m_lengthsRead++)]] = static_cast<std::uint8_t>(Peek(3));
            Drop(3);
        }
        std::string why;
        if (!BuildTable(m_codeLengthLengths, CodeLengthLeaves(), kCodeLengthBits, false, m_codeLengthTable, why))
            return Fail("the code of a dynamic block's code lengths is " + why);
        // The same counter now starts over for the literal and distance lengths.
        m_lengthsRead = 0;
        m_mode = Mode::CodeLengths;
    }
    const int total = m_literalCount + m_distanceCount;
    while (m_lengthsRead < total) {
        // The result is ignored on purpose: 14 bits cover the longest case, a 7-bit code with 7
        // extra bits, but the last symbols may need fewer. The checks against m_bitCount below
        // decide instead.
        Need(c, 14);
        const Entry e = m_codeLengthTable[Peek(kCodeLengthBits)];
        if (e.length > m_bitCount)
            return Stop::Input;
        if (e.Kind() == EntryKind::Invalid)
            return Fail("invalid code length code");
        // Checked before the code is dropped, so that a symbol cut off by the end of the input is
        // decoded again whole.
        if (e.length + static_cast<int>(e.Extra()) > m_bitCount)
            return Stop::Input;
        Drop(e.length);
        const unsigned extra = Peek(static_cast<int>(e.Extra()));
        Drop(static_cast<int>(e.Extra()));
        if (e.value < 16) {
            m_lengths[static_cast<std::size_t>(m_lengthsRead++)] = static_cast<std::uint8_t>(e.value);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (e.value == 16) {
            if (m_lengthsRead == 0)
                return Fail("a dynamic block repeats a code length before the first");
            // Literal and distance lengths form one sequence, so a repeat may carry the last
            // literal length over into the distance lengths.
            value = m_lengths[static_cast<std::size_t>(m_lengthsRead - 1)];
            repeat = 3 + static_cast<int>(extra);
        } else {
            // Runs of zeros: 17 gives 3 to 10 of them, 18 gives 11 to 138.
            repeat = (e.value == 17 ? 3 : 11) + static_cast<int>(extra);
        }
        // total is at most 288 + 32 = 320, the size of m_lengths, so this check also keeps the
        // fill inside the array.
        if (m_lengthsRead + repeat > total)
            return Fail("a dynamic block's code lengths run past their count");
        std::fill_n(m_lengths.begin() + m_lengthsRead, repeat, value);
        m_lengthsRead += repeat;
    }
    const std::span<const std::uint8_t> lengths(m_lengths);
    // m_literalCount is at least 257, so entry 256 was written by this block and is not left from
    // an earlier one.
    if (lengths[256] == 0)
        return Fail("a dynamic block has no end-of-block code");
    std::string why;
    if (!BuildTable(lengths.first(static_cast<std::size_t>(m_literalCount)), LiteralLeaves(), kLiteralBits, true,
                    m_literals, why))
        return Fail("the literal/length code of a dynamic block is " + why);
    if (!BuildTable(lengths.subspan(static_cast<std::size_t>(m_literalCount), static_cast<std::size_t>(m_distanceCount)),
                    DistanceLeaves(), kDistanceBits, true, m_distances, why))
        return Fail("the distance code of a dynamic block is " + why);
    // Makes RunCodes use the tables just built instead of the fixed ones.
    m_fixed = false;
    m_mode = Mode::Literal;
    return Stop::Next;
}

} // namespace keldor::recovery
