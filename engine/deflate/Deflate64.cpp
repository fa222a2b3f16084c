#include "engine/deflate/Deflate64.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace keldor::recovery {

namespace {

using deflate64::Entry;
using deflate64::Kind;

// The farthest a copy reaches back (49153 + 16383), kept in front of new output.
constexpr std::size_t kHistory = 65536;
// New output decoded per pass before the history slides down; large enough that the slide
// costs little, small enough to stay in cache.
constexpr std::size_t kWork = 256 * 1024;
// Copies move whole 16-byte chunks and may write a little past their end.
constexpr std::size_t kSlack = 32;

std::uint64_t Mask(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

std::uint64_t LoadLittle64(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// Copies n bytes from distance back, the source may overlap the destination (a run).
// Writes up to 15 bytes past dst + n, which the window's slack holds.
inline void CopyMatch(std::uint8_t* dst, std::size_t distance, std::size_t n)
{
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + n;
    if (distance >= 16) {
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

} // namespace

Deflate64Decoder::Deflate64Decoder() : m_window(kHistory + kWork + kSlack) {}

Deflate64Decoder::Step Deflate64Decoder::Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    Step step;
    if (m_mode == Mode::Bad) {
        step.status = Status::Damaged;
        step.error = m_error;
        return step;
    }
    Cursor c{in.data(), in.data() + in.size(), 0};
    const std::size_t end = kHistory + kWork;
    Stop stop = Stop::Finished;
    while (m_mode != Mode::Done) {
        if (m_pos == end) {
            std::memmove(m_window.data(), m_window.data() + m_pos - kHistory, kHistory);
            m_pos = kHistory;
        }
        const std::size_t start = m_pos;
        c.limit = m_pos + std::min(out.size() - step.produced, end - m_pos);
        stop = Run(c);
        if (m_pos > start) {
            std::memcpy(out.data() + step.produced, m_window.data() + start, m_pos - start);
            step.produced += m_pos - start;
        }
        if (stop != Stop::Room || step.produced == out.size())
            break;
    }
    // Whole bytes taken ahead of need go back to the caller, so that at the end consumed
    // stops at the stream's last byte. Bits held while waiting for input are all needed.
    if (stop != Stop::Input) {
        const auto back = std::min<std::size_t>(static_cast<std::size_t>(m_bitCount / 8),
                                                static_cast<std::size_t>(c.in - in.data()));
        c.in -= back;
        m_bitCount -= static_cast<int>(8 * back);
    }
    m_bitBuffer &= Mask(static_cast<unsigned>(m_bitCount));
    step.consumed = static_cast<std::size_t>(c.in - in.data());
    if (m_mode == Mode::Done) {
        step.status = Status::End;
    } else if (m_mode == Mode::Bad) {
        step.status = Status::Damaged;
        step.error = m_error;
    }
    return step;
}

Deflate64Decoder::Stop Deflate64Decoder::Fail(std::string error)
{
    m_mode = Mode::Bad;
    m_error = std::move(error);
    return Stop::Finished;
}

bool Deflate64Decoder::Need(Cursor& c, int bits)
{
    while (m_bitCount <= 48 && c.in < c.inEnd) {
        m_bitBuffer |= std::uint64_t{*c.in++} << m_bitCount;
        m_bitCount += 8;
    }
    return m_bitCount >= bits;
}

Deflate64Decoder::Stop Deflate64Decoder::Run(Cursor& c)
{
    for (;;) {
        Stop stop = Stop::Next;
        switch (m_mode) {
        case Mode::BlockHeader: {
            if (!Need(c, 3))
                return Stop::Input;
            m_lastBlock = (m_bitBuffer & 1u) != 0;
            const unsigned type = Peek(3) >> 1;
            Drop(3);
            if (type == 0) {
                Drop(m_bitCount & 7);
                m_mode = Mode::StoredLength;
            } else if (type == 1) {
                m_fixed = true;
                m_mode = Mode::Literal;
            } else if (type == 2) {
                m_mode = Mode::TableCounts;
            } else {
                return Fail("invalid block type");
            }
            break;
        }
        case Mode::StoredLength:
        case Mode::StoredCopy:
            stop = RunStored(c);
            break;
        case Mode::TableCounts:
        case Mode::CodeLengthCodes:
        case Mode::CodeLengths:
            stop = RunTables(c);
            break;
        case Mode::Literal:
        case Mode::Distance:
        case Mode::Copy:
            stop = RunCodes(c);
            break;
        case Mode::Done:
        case Mode::Bad:
            return Stop::Finished;
        }
        if (stop != Stop::Next)
            return stop;
    }
}

Deflate64Decoder::Stop Deflate64Decoder::RunStored(Cursor& c)
{
    if (m_mode == Mode::StoredLength) {
        if (!Need(c, 32))
            return Stop::Input;
        const unsigned length = Peek(16);
        const unsigned check = static_cast<unsigned>(m_bitBuffer >> 16) & 0xFFFFu;
        Drop(32);
        if (length != (~check & 0xFFFFu))
            return Fail("stored block length does not match its check");
        m_storedLeft = length;
        m_mode = Mode::StoredCopy;
    }
    while (m_storedLeft > 0) {
        if (m_pos >= c.limit)
            return Stop::Room;
        if (m_bitCount >= 8) {
            m_window[m_pos++] = static_cast<std::uint8_t>(m_bitBuffer);
            Drop(8);
            --m_storedLeft;
            continue;
        }
        // The bits held are used up; what the buffer holds past them is input read ahead.
        m_bitBuffer = 0;
        if (c.in == c.inEnd)
            return Stop::Input;
        const std::size_t n = std::min({m_storedLeft, c.limit - m_pos, static_cast<std::size_t>(c.inEnd - c.in)});
        std::memcpy(m_window.data() + m_pos, c.in, n);
        m_pos += n;
        c.in += n;
        m_storedLeft -= n;
    }
    m_mode = m_lastBlock ? Mode::Done : Mode::BlockHeader;
    return Stop::Next;
}

Deflate64Decoder::Stop Deflate64Decoder::RunTables(Cursor& c)
{
    using namespace deflate64;
    if (m_mode == Mode::TableCounts) {
        if (!Need(c, 14))
            return Stop::Input;
        m_literalCount = static_cast<int>(Peek(5)) + 257;
        Drop(5);
        m_distanceCount = static_cast<int>(Peek(5)) + 1;
        Drop(5);
        m_codeLengthCount = static_cast<int>(Peek(4)) + 4;
        Drop(4);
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
        m_lengthsRead = 0;
        m_mode = Mode::CodeLengths;
    }
    const int total = m_literalCount + m_distanceCount;
    while (m_lengthsRead < total) {
        Need(c, 14);
        const Entry e = m_codeLengthTable[Peek(kCodeLengthBits)];
        if (e.length > m_bitCount)
            return Stop::Input;
        if (e.kind() == Kind::Invalid)
            return Fail("invalid code length code");
        if (e.length + static_cast<int>(e.extra()) > m_bitCount)
            return Stop::Input;
        Drop(e.length);
        const unsigned extra = Peek(static_cast<int>(e.extra()));
        Drop(static_cast<int>(e.extra()));
        if (e.value < 16) {
            m_lengths[static_cast<std::size_t>(m_lengthsRead++)] = static_cast<std::uint8_t>(e.value);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (e.value == 16) {
            if (m_lengthsRead == 0)
                return Fail("a dynamic block repeats a code length before the first");
            value = m_lengths[static_cast<std::size_t>(m_lengthsRead - 1)];
            repeat = 3 + static_cast<int>(extra);
        } else {
            repeat = (e.value == 17 ? 3 : 11) + static_cast<int>(extra);
        }
        if (m_lengthsRead + repeat > total)
            return Fail("a dynamic block's code lengths run past their count");
        std::fill_n(m_lengths.begin() + m_lengthsRead, repeat, value);
        m_lengthsRead += repeat;
    }
    const std::span<const std::uint8_t> lengths(m_lengths);
    if (lengths[256] == 0)
        return Fail("a dynamic block has no end-of-block code");
    std::string why;
    if (!BuildTable(lengths.first(static_cast<std::size_t>(m_literalCount)), LiteralLeaves(), kLiteralBits, true,
                    m_literals, why))
        return Fail("the literal/length code of a dynamic block is " + why);
    if (!BuildTable(lengths.subspan(static_cast<std::size_t>(m_literalCount), static_cast<std::size_t>(m_distanceCount)),
                    DistanceLeaves(), kDistanceBits, true, m_distances, why))
        return Fail("the distance code of a dynamic block is " + why);
    m_fixed = false;
    m_mode = Mode::Literal;
    return Stop::Next;
}

// The hot loop: state in locals so that it stays in registers, written back on every exit.
Deflate64Decoder::Stop Deflate64Decoder::RunCodes(Cursor& c)
{
    using namespace deflate64;
    const Entry* const literals = m_fixed ? FixedLiterals().data() : m_literals.data();
    const Entry* const distances = m_fixed ? FixedDistances().data() : m_distances.data();
    std::uint64_t bits = m_bitBuffer;
    int count = m_bitCount;
    const std::uint8_t* in = c.in;
    const std::uint8_t* const inEnd = c.inEnd;
    std::uint8_t* const window = m_window.data();
    std::size_t pos = m_pos;
    const std::size_t limit = c.limit;
    std::size_t length = m_length;
    std::size_t distance = m_distance;
    Mode mode = m_mode;
    const char* damage = nullptr;

    // At least 49 bits after a refill while input lasts: a length or a distance with its
    // extra bits needs at most 31. Bits past count are the input that follows, read ahead.
    const auto refill = [&] {
        if (inEnd - in >= 8) {
            bits |= LoadLittle64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 48 && in < inEnd) {
                bits |= std::uint64_t{*in++} << count;
                count += 8;
            }
        }
    };
    const auto drop = [&](unsigned n) {
        bits >>= n;
        count -= static_cast<int>(n);
    };
    const auto finish = [&](Stop stop) {
        m_bitBuffer = bits;
        m_bitCount = count;
        c.in = in;
        m_pos = pos;
        m_length = length;
        m_distance = distance;
        m_mode = mode;
        return damage ? Fail(damage) : stop;
    };

    for (;;) {
        if (mode == Mode::Literal) {
            for (;;) {
                refill();
                Entry e = literals[bits & Mask(kLiteralBits)];
                if (e.kind() == Kind::Subtable)
                    e = literals[e.value + ((bits >> kLiteralBits) & Mask(e.extra()))];
                if (e.length > count)
                    return finish(Stop::Input);
                const Kind kind = e.kind();
                if (kind == Kind::Literal) {
                    if (pos >= limit)
                        return finish(Stop::Room);
                    window[pos++] = static_cast<std::uint8_t>(e.value);
                    drop(e.length);
                    continue;
                }
                if (kind == Kind::Base) {
                    const unsigned all = e.length + e.extra();
                    if (static_cast<int>(all) > count)
                        return finish(Stop::Input);
                    if (pos >= limit)
                        return finish(Stop::Room);
                    length = e.value + ((bits >> e.length) & Mask(e.extra()));
                    drop(all);
                    mode = Mode::Distance;
                    break;
                }
                if (kind == Kind::EndOfBlock) {
                    drop(e.length);
                    mode = m_lastBlock ? Mode::Done : Mode::BlockHeader;
                    return finish(Stop::Next);
                }
                damage = "invalid literal/length code";
                return finish(Stop::Finished);
            }
        }
        if (mode == Mode::Distance) {
            refill();
            Entry e = distances[bits & Mask(kDistanceBits)];
            if (e.kind() == Kind::Subtable)
                e = distances[e.value + ((bits >> kDistanceBits) & Mask(e.extra()))];
            if (e.length > count)
                return finish(Stop::Input);
            if (e.kind() != Kind::Base) {
                damage = "invalid distance code";
                return finish(Stop::Finished);
            }
            const unsigned all = e.length + e.extra();
            if (static_cast<int>(all) > count)
                return finish(Stop::Input);
            distance = e.value + ((bits >> e.length) & Mask(e.extra()));
            drop(all);
            if (distance > pos) {
                damage = "distance reaches back before the start of the output";
                return finish(Stop::Finished);
            }
            mode = Mode::Copy;
        }
        // Mode::Copy
        const std::size_t n = std::min(length, limit - pos);
        if (n > 0) {
            CopyMatch(window + pos, distance, n);
            pos += n;
            length -= n;
        }
        if (length > 0)
            return finish(Stop::Room);
        mode = Mode::Literal;
    }
}

} // namespace keldor::recovery
