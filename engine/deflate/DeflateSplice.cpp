/*
 * Cuts a deflate stream behind a whole block and makes the bytes that continue it. CutPoint is fed
 * decoded output and block ends in stream order and holds the latest cut with the window before it
 * and the tail after it. CutAfterBlocks then closes the kept bits on a byte boundary, and
 * DeflateAfterWindow compresses new data that may refer back into the window.
 */
#include "engine/deflate/DeflateSplice.h"

#include "engine/deflate/DeflateCodes.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace keldor::recovery {

void CutPoint::Output(const std::uint8_t* data, std::size_t size)
{
    m_tail.insert(m_tail.end(), data, data + size);
}

void CutPoint::BlockEnded(std::uint64_t bits, std::uint8_t lastByte)
{
    m_bits = bits;
    m_lastByte = lastByte;
    // The window is the last 32 KiB of everything decoded so far.
    if (m_tail.size() >= kWindowSize) {
        m_window.assign(m_tail.end() - static_cast<std::ptrdiff_t>(kWindowSize), m_tail.end());
    } else {
        // A short tail pushes out only the oldest bytes: a window of 30000 and a tail of 5000 keep
        // 27768, which makes 32768 again.
        const std::size_t keep = std::min(m_window.size(), kWindowSize - m_tail.size());
        m_window.erase(m_window.begin(), m_window.end() - static_cast<std::ptrdiff_t>(keep));
        m_window.insert(m_window.end(), m_tail.begin(), m_tail.end());
    }
    m_tail.clear();
}

std::vector<std::uint8_t> CutAfterBlocks(std::uint64_t bits, std::uint8_t lastByte)
{
    std::vector<std::uint8_t> out;
    const unsigned used = static_cast<unsigned>(bits & 7);
    // The stored block's header is three zero bits (not final, type 0) after the used ones;
    // the rest of its byte is padding, zero too.
    if (used != 0)
        out.push_back(static_cast<std::uint8_t>(lastByte & ((1u << used) - 1)));
    // With 5 bits used the three header bits just fit; with 6 they spill into another byte.
    if (used == 0 || used + 3 > 8)
        out.push_back(0);
    // LEN 0 and its complement.
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    return out;
}

std::vector<std::uint8_t> DeflateAfterWindow(std::span<const std::uint8_t> window,
                                             std::span<const std::uint8_t> data, int level)
{
    z_stream s{};
    // Negative window bits give raw deflate, without the zlib header and checksum that could not
    // stand mid-stream.
    if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start deflate");
    struct End {
        z_stream& s;
        ~End() { deflateEnd(&s); }
    } end{s};
    if (!window.empty()) {
        const std::span<const std::uint8_t> last =
            window.size() > kWindowSize ? window.last(kWindowSize) : window;
        if (deflateSetDictionary(&s, last.data(), static_cast<uInt>(last.size())) != Z_OK)
            throw std::runtime_error("cannot give deflate its dictionary");
    }
    std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
    s.next_in = const_cast<Bytef*>(data.data()); // zlib only reads its input
    std::size_t made = 0;
    std::size_t left = data.size();
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const auto take = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        s.avail_in = take;
        if (out.size() - made < 64)
            out.resize(out.size() * 2);
        // Set again each turn, as the resize may have moved the buffer; next_in is advanced by
        // deflate itself.
        s.next_out = out.data() + made;
        s.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - made, 1u << 30));
        const uInt roomBefore = s.avail_out;
        // Z_FINISH is given only once all remaining input is on offer, at once for empty data.
        // Z_BUF_ERROR just means no progress this turn.
        result = deflate(&s, left == take ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            throw std::runtime_error("deflate failed");
        made += roomBefore - s.avail_out;
        left -= take - s.avail_in;
    }
    out.resize(made);
    return out;
}

} // namespace keldor::recovery
