#include "engine/zip/Bzip2Blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace keldor {

namespace {

constexpr std::uint64_t kMarkerMask = (std::uint64_t{1} << 48) - 1;

std::string Bzip2Error(int result)
{
    switch (result) {
    case BZ_DATA_ERROR: return "bzip2 data are corrupt";
    case BZ_DATA_ERROR_MAGIC: return "not a bzip2 stream";
    case BZ_MEM_ERROR: return "out of memory for bzip2";
    default: return "bzip2 error " + std::to_string(result);
    }
}

// Appends bits, most significant first, as bzip2 writes them.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Bits(std::uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_acc = static_cast<std::uint8_t>((m_acc << 1) | ((value >> i) & 1));
            if (++m_held == 8) {
                m_out.push_back(m_acc);
                m_acc = 0;
                m_held = 0;
            }
        }
    }
    void Pad()
    {
        if (m_held > 0)
            Bits(0, 8 - m_held);
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint8_t m_acc = 0;
    int m_held = 0;
};

std::uint64_t BitAt(std::span<const std::uint8_t> bytes, std::uint64_t bit)
{
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1u;
}

struct Marker {
    std::uint64_t at;
    bool end;
};

// Every marker in bytes from bit from on, up to and with the first end marker; markers do
// not overlap.
std::vector<Marker> FindMarkers(std::span<const std::uint8_t> bytes, std::uint64_t from)
{
    std::vector<Marker> found;
    std::uint64_t reg = 0;
    std::uint64_t minStart = from;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        reg = (reg << 8) | bytes[i];
        const std::uint64_t endBit = (std::uint64_t{i} + 1) * 8;
        for (unsigned k = 8; k-- > 0;) {
            const std::uint64_t window = (reg >> k) & kMarkerMask;
            if (window != kBzip2BlockMarker && window != kBzip2EndMarker)
                continue;
            if (endBit < 48 + k || endBit - k - 48 < minStart)
                continue;
            found.push_back({endBit - k - 48, window == kBzip2EndMarker});
            if (found.back().end)
                return found;
            minStart = endBit - k;
        }
    }
    return found;
}

} // namespace

bool DecodeBzip2Block(std::span<const std::uint8_t> bytes, std::uint64_t from, std::uint64_t to,
                      std::vector<std::uint8_t>& out, std::string& error)
{
    // The largest block size: the header's own digit only limits what a block may hold.
    std::vector<std::uint8_t> stream = {'B', 'Z', 'h', '9'};
    if (to < from + 80 || to > std::uint64_t{bytes.size()} * 8) {
        error = "bzip2 data are corrupt";
        return false;
    }
    const std::uint64_t length = to - from;
    stream.reserve(stream.size() + length / 8 + 16);
    const unsigned shift = from % 8;
    const std::size_t first = from / 8;
    const std::uint64_t whole = length / 8;
    for (std::uint64_t i = 0; i < whole; ++i) {
        const std::size_t at = first + i;
        const unsigned hi = static_cast<unsigned>(bytes[at]) << shift;
        const unsigned lo = shift == 0 ? 0u : static_cast<unsigned>(bytes[at + 1]) >> (8 - shift);
        stream.push_back(static_cast<std::uint8_t>(hi | lo));
    }
    BitWriter tail(stream);
    for (std::uint64_t bit = from + whole * 8; bit < to; ++bit)
        tail.Bits(BitAt(bytes, bit), 1);
    // The stream's CRC over one block is that block's, which follows its marker.
    std::uint32_t crc = 0;
    for (std::uint64_t bit = from + 48; bit < from + 80; ++bit)
        crc = (crc << 1) | static_cast<std::uint32_t>(BitAt(bytes, bit));
    tail.Bits(kBzip2EndMarker, 48);
    tail.Bits(crc, 32);
    tail.Pad();

    bz_stream s;
    std::memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
        error = "out of memory for bzip2";
        return false;
    }
    const std::size_t before = out.size();
    out.resize(before + (1u << 20));
    s.next_in = reinterpret_cast<char*>(stream.data());
    s.avail_in = static_cast<unsigned>(stream.size());
    int result = BZ_OK;
    std::size_t produced = 0;
    while (result == BZ_OK) {
        if (before + produced == out.size())
            out.resize(out.size() * 2);
        const std::size_t room = std::min<std::size_t>(out.size() - before - produced, UINT_MAX);
        s.next_out = reinterpret_cast<char*>(out.data() + before + produced);
        s.avail_out = static_cast<unsigned>(room);
        result = BZ2_bzDecompress(&s);
        produced += room - s.avail_out;
        if (result == BZ_OK && s.avail_in == 0 && s.avail_out > 0)
            result = BZ_UNEXPECTED_EOF;
    }
    BZ2_bzDecompressEnd(&s);
    if (result != BZ_STREAM_END) {
        out.resize(before);
        error = result == BZ_UNEXPECTED_EOF ? "bzip2 data are corrupt" : Bzip2Error(result);
        return false;
    }
    out.resize(before + produced);
    return true;
}

recovery::TolerantInflateResult RecoverBzip2Blocks(std::span<const std::uint8_t> compressed,
                                                   const recovery::InflateSink& sink, std::uint8_t placeholder,
                                                   std::uint64_t outputLimit, const std::function<bool()>& shouldStop)
{
    recovery::TolerantInflateResult result;
    // The stretches between markers; one in front of the first marker (past a damaged
    // header or first marker) is a damaged block too.
    struct Stretch {
        std::uint64_t from, to;
        bool good = false;
        std::uint64_t size = 0; // bytes it holds: decoded, or for a damaged one the estimate
    };
    const std::vector<Marker> markers = FindMarkers(compressed, 32);
    std::vector<Stretch> stretches;
    const std::uint64_t bits = std::uint64_t{compressed.size()} * 8;
    if (markers.empty() || markers.front().at > 32)
        stretches.push_back({32, markers.empty() ? bits : markers.front().at});
    for (std::size_t i = 0; i < markers.size() && !markers[i].end; ++i)
        stretches.push_back({markers[i].at, i + 1 < markers.size() ? markers[i + 1].at : bits});
    result.reachedEnd = !markers.empty() && markers.back().end;

    // First pass: which blocks check out, and how much each holds.
    std::vector<std::uint8_t> block;
    std::string why;
    std::uint64_t goodBytes = 0, goodBits = 0, lostBits = 0;
    for (Stretch& s : stretches) {
        if (shouldStop && shouldStop()) {
            result.cancelled = true;
            return result;
        }
        block.clear();
        s.good = DecodeBzip2Block(compressed, s.from, s.to, block, why);
        s.size = block.size();
        if (s.good) {
            goodBytes += s.size;
            goodBits += s.to - s.from;
        } else {
            lostBits += s.to - s.from;
        }
    }
    // A lost block most likely held as much per bit as the others; with the entry's size
    // known, the lost ones together hold exactly what the good ones leave.
    const double perBit = goodBits > 0 ? static_cast<double>(goodBytes) / static_cast<double>(goodBits) : 0.0;
    const bool sized = outputLimit > 0;
    const std::uint64_t lostTotal = sized ? (outputLimit > goodBytes ? outputLimit - goodBytes : 0)
                                          : static_cast<std::uint64_t>(perBit * static_cast<double>(lostBits));
    std::uint64_t assigned = 0;
    std::size_t lastLost = stretches.size();
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        if (stretches[i].good)
            continue;
        const double share = lostBits > 0 ? static_cast<double>(stretches[i].to - stretches[i].from) /
                                                 static_cast<double>(lostBits)
                                           : 0.0;
        stretches[i].size = static_cast<std::uint64_t>(share * static_cast<double>(lostTotal));
        assigned += stretches[i].size;
        lastLost = i;
    }
    if (lastLost < stretches.size() && assigned < lostTotal)
        stretches[lastLost].size += lostTotal - assigned;

    // Second pass: the good blocks' bytes and the lost ones' placeholders, in order.
    const std::vector<std::uint8_t> filler(1u << 16, placeholder);
    bool damaged = false;
    auto give = [&](const std::uint8_t* data, std::uint64_t size) {
        if (sized)
            size = std::min(size, outputLimit - result.written);
        if (size > 0 && !sink(data, static_cast<std::size_t>(size))) {
            result.stopped = true;
            return false;
        }
        result.written += size;
        return true;
    };
    for (const Stretch& s : stretches) {
        if (shouldStop && shouldStop()) {
            result.cancelled = true;
            return result;
        }
        if (s.good) {
            block.clear();
            DecodeBzip2Block(compressed, s.from, s.to, block, why);
            if (!give(block.data(), block.size()))
                return result;
            (damaged ? result.afterDamage : result.cleanPrefix) += block.size();
            continue;
        }
        if (!damaged)
            damaged = true;
        ++result.damagedSpots;
        for (std::uint64_t left = s.size; left > 0;) {
            const std::uint64_t step = std::min<std::uint64_t>(left, filler.size());
            const std::uint64_t before = result.written;
            if (!give(filler.data(), step))
                return result;
            result.gaps += result.written - before;
            left -= step;
            if (result.written - before < step)
                break; // the entry's size is reached
        }
    }
    if (damaged)
        result.resumed = result.damagedSpots;
    return result;
}

} // namespace keldor
