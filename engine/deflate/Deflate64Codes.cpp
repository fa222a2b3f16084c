// Literals and copies of a fixed or dynamic block: the loop most of the decoding time goes to.
#include "engine/deflate/Deflate64.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace keldor::recovery {

using deflate64::Entry;
using deflate64::EntryKind;

namespace {

// bits must stay below 64. Zero gives an empty mask, so a code without extra bits adds nothing to
// its base.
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
static_assert(Deflate64Decoder::kSlack >= 15);
// n must be at least 1, because the chunked loops write a whole chunk before they test for the
// end. With a distance of 16 or more, 20 bytes take two chunks of 16 and spill 12 bytes past the
// end.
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
        // A 16-byte chunk would read bytes here that it has yet to write itself; 8-byte chunks
        // keep source and destination apart and spill at most 7 bytes.
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, n);
    } else {
        // Distances 2 to 7 go byte by byte, since a byte just stored may be the source of a later
        // one: distance 3 after "abc" yields "abcabc".
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

} // namespace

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
            // With count at 20, the word lands above the 20 bits held, in moves on (63 - 20) >> 3
            // = 5 bytes, and count becomes 20 | 56 = 60, which is 20 + 40. The top four bits
            // belong to a byte not yet taken; the next refill ORs the same values over them.
            bits |= LoadLittle64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            // Near the end of the input an 8-byte load would read past it, so bytes are added
            // singly.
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
    // Each return of this function goes through here, or the members would lag behind the locals.
    // A damage text set beforehand overrides the stop that was passed in.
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
                if (e.Kind() == EntryKind::Subtable)
                    e = literals[e.value + ((bits >> kLiteralBits) & Mask(e.Extra()))];
                // The lookup may have used bits past count that are not input yet. An entry no
                // longer than count was picked by real bits alone; a longer one proves nothing, so
                // nothing is dropped and the lookup is repeated with more input.
                if (e.length > count)
                    return finish(Stop::Input);
                const EntryKind kind = e.Kind();
                if (kind == EntryKind::Literal) {
                    // Room is tested before the drop, so the code stays in the bit buffer and the
                    // next call decodes it again.
                    if (pos >= limit)
                        return finish(Stop::Room);
                    window[pos++] = static_cast<std::uint8_t>(e.value);
                    drop(e.length);
                    continue;
                }
                if (kind == EntryKind::Base) {
                    const unsigned all = e.length + e.Extra();
                    // Code and extra bits are taken together or not at all, because no mode exists
                    // for stopping between them.
                    if (static_cast<int>(all) > count)
                        return finish(Stop::Input);
                    if (pos >= limit)
                        return finish(Stop::Room);
                    length = e.value + ((bits >> e.length) & Mask(e.Extra()));
                    drop(all);
                    // From here the length is held in m_length across calls, so the input may end
                    // between a length and its distance.
                    mode = Mode::Distance;
                    break;
                }
                if (kind == EntryKind::EndOfBlock) {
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
            if (e.Kind() == EntryKind::Subtable)
                e = distances[e.value + ((bits >> kDistanceBits) & Mask(e.Extra()))];
            if (e.length > count)
                return finish(Stop::Input);
            if (e.Kind() != EntryKind::Base) {
                damage = "invalid distance code";
                return finish(Stop::Finished);
            }
            const unsigned all = e.length + e.Extra();
            if (static_cast<int>(all) > count)
                return finish(Stop::Input);
            distance = e.value + ((bits >> e.length) & Mask(e.Extra()));
            drop(all);
            // pos is also the number of bytes in front of the write position: a distance equal to
            // pos still reads the window's first byte, one more would read before it.
            if (distance > pos) {
                damage = "distance reaches back before the start of the output";
                return finish(Stop::Finished);
            }
            mode = Mode::Copy;
        }
        // Mode::Copy
        const std::size_t n = std::min(length, limit - pos);
        // n is 0 when a copy resumes with no room left, and CopyMatch must not be called then.
        if (n > 0) {
            CopyMatch(window + pos, distance, n);
            pos += n;
            length -= n;
        }
        // The rest of the copy waits in m_length. The distance still holds on resuming, since
        // source and destination advance together.
        if (length > 0)
            return finish(Stop::Room);
        mode = Mode::Literal;
    }
}

} // namespace keldor::recovery
