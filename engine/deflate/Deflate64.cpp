// The decoder's calls and blocks: the window, the bits held between calls, block headers
// and stored blocks; the codes of the other blocks are read in Deflate64Dynamic.cpp and
// Deflate64Codes.cpp.
#include "engine/deflate/Deflate64.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace keldor::recovery {

namespace {

// Gives the low `bits` bits set, so Mask(5) is 31. The argument must stay below 64, as a wider
// shift is undefined; Need stops filling at 56.
std::uint64_t Mask(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

} // namespace

Deflate64Decoder::Deflate64Decoder() : m_window(kHistory + kWork + kSlack) {}

// Resumable: the mode, window and leftover bits live in members, so a call may stop in the middle
// of a block. The caller must pass the input again from `consumed` onwards. Once damaged, the
// decoder reports the same error on later calls and takes no input.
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
        // The window is full, so its last kHistory bytes slide to the front, where later matches
        // can still reach them.
        if (m_pos == end) {
            std::memmove(m_window.data(), m_window.data() + m_pos - kHistory, kHistory);
            m_pos = kHistory;
        }
        const std::size_t start = m_pos;
        // A pass is bounded by both the output space and the window. With 100 bytes of output left
        // but 30 of window, the first pass yields 30, the window slides, and the next pass can
        // yield the other 70.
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
        // With 19 bits held, two bytes go back and 3 bits stay. Bytes taken in an earlier call
        // cannot be returned through this call's input, hence the second bound.
        const auto back = std::min<std::size_t>(static_cast<std::size_t>(m_bitCount / 8),
                                                static_cast<std::size_t>(c.in - in.data()));
        c.in -= back;
        m_bitCount -= static_cast<int>(8 * back);
    }
    // Need ORs new bytes in above m_bitCount, so bits of returned bytes must not linger there.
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

// Reads ahead beyond the request, up to 56 bits. On false nothing has been dropped, so the caller
// can return Stop::Input in the same mode and repeat the step when more input comes.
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
            // The low bit is the last-block flag and the next two are the type: a value of 5 means
            // a last block of type 2.
            const unsigned type = Peek(3) >> 1;
            Drop(3);
            if (type == 0) {
                // Input enters in whole bytes, so the count modulo 8 is the padding before the
                // length. With 13 bits left after the header, 5 are dropped.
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
        // The check is the length's complement: a length of 5 needs 0xFFFA.
        if (length != (~check & 0xFFFFu))
            return Fail("stored block length does not match its check");
        m_storedLeft = length;
        m_mode = Mode::StoredCopy;
    }
    while (m_storedLeft > 0) {
        if (m_pos >= c.limit)
            return Stop::Room;
        // Need may have read past the length fields. Those bytes come before c.in in the stream,
        // so they must be written before the direct copy.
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
    // An empty stored block gets here directly, without needing output room.
    m_mode = m_lastBlock ? Mode::Done : Mode::BlockHeader;
    return Stop::Next;
}

} // namespace keldor::recovery
