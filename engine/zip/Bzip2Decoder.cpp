// bzip2 (method 12) through libbz2, one block at a time. A bzip2 block is known good only at
// its end, where its CRC is checked; libbz2's stream decoder hands out the block's bytes
// before that, so a damaged block would come out as up to 900 kB of wrong data in front of
// the error. Here the blocks are found by their start marker and decoded each on its own
// (Bzip2Blocks.h), their bytes handed out only once they checked out: a damaged entry gives
// exactly its good blocks in front of the damage.

#include "engine/zip/MethodDecoders.h"

#include "engine/zip/Bzip2Blocks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace keldor {

namespace {

constexpr std::uint64_t kMarkerMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kBlockMarker = kBzip2BlockMarker;
constexpr std::uint64_t kEndMarker = kBzip2EndMarker;
// A block holds at most 900 kB before its run-length coding, so its compressed form is a
// little over that; anything longer without a marker is not bzip2.
constexpr std::size_t kMaxBlockBytes = 2u << 20;

class Bzip2Decoder final : public EntryDecoder {
public:
    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        Step step;
        Drain(out, step);
        if (m_failure.empty() && m_ready.size() == m_readyAt && !m_ended) {
            if (in.empty()) {
                Fail("the bzip2 stream is cut short");
            } else {
                m_pending.insert(m_pending.end(), in.begin(), in.end());
                step.consumed = in.size();
                Scan();
            }
            Drain(out.subspan(step.produced), step);
        }
        if (m_ready.size() == m_readyAt) {
            if (!m_failure.empty()) {
                step.status = Status::Damaged;
                step.error = m_failure;
            } else if (m_ended) {
                step.status = Status::End;
            }
        }
        return step;
    }

private:
    void Drain(std::span<std::uint8_t> out, Step& step)
    {
        const std::size_t n = std::min(out.size(), m_ready.size() - m_readyAt);
        if (n > 0)
            std::memcpy(out.data(), m_ready.data() + m_readyAt, n);
        m_readyAt += n;
        step.produced += n;
        if (m_readyAt == m_ready.size()) {
            m_ready.clear();
            m_readyAt = 0;
        }
    }

    void Fail(std::string why)
    {
        if (m_failure.empty())
            m_failure = std::move(why);
    }

    // Looks for the markers in the bytes not yet scanned, at each of the eight bit offsets;
    // each block found whole is decoded.
    void Scan()
    {
        if (m_level == 0) {
            if (m_pending.size() < 4)
                return;
            if (m_pending[0] != 'B' || m_pending[1] != 'Z' || m_pending[2] != 'h' || m_pending[3] < '1' ||
                m_pending[3] > '9') {
                Fail("not a bzip2 stream");
                return;
            }
            m_level = m_pending[3];
            m_scanByte = 4;
            m_minStart = 32;
        }
        while (m_scanByte < m_pending.size()) {
            m_register = (m_register << 8) | m_pending[m_scanByte];
            ++m_scanByte;
            const std::uint64_t endBit = std::uint64_t{m_scanByte} * 8;
            // The earliest start first: a larger shift is a window that starts sooner.
            for (unsigned k = 8; k-- > 0;) {
                const std::uint64_t window = (m_register >> k) & kMarkerMask;
                if (window != kBlockMarker && window != kEndMarker)
                    continue;
                if (endBit < 48 + k || endBit - k - 48 < m_minStart)
                    continue;
                if (!Marker(endBit - k - 48, window == kEndMarker))
                    return;
            }
            // Bytes in front of the block being read are no longer needed.
            if (m_blockAt && *m_blockAt >= 8) {
                const std::size_t drop = static_cast<std::size_t>(*m_blockAt / 8);
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(drop));
                m_scanByte -= drop;
                m_minStart -= std::uint64_t{drop} * 8;
                *m_blockAt -= std::uint64_t{drop} * 8;
            }
        }
        if (m_blockAt && m_pending.size() > kMaxBlockBytes)
            Fail("bzip2 data are corrupt");
    }

    // A marker at bit at: the block before it, if any, is decoded; false when that failed or
    // the stream ended here.
    bool Marker(std::uint64_t at, bool end)
    {
        if (m_blockAt) {
            if (!DecodeBlock(*m_blockAt, at))
                return false;
        } else if (at != 32) {
            Fail("bzip2 data are corrupt");
            return false;
        }
        if (end) {
            m_ended = true;
            return false;
        }
        m_blockAt = at;
        m_minStart = at + 48; // the next marker cannot start inside this one
        return true;
    }

    // Decodes the block at bits [from, to) of m_pending; false, with the failure kept, when it
    // does not check out.
    bool DecodeBlock(std::uint64_t from, std::uint64_t to)
    {
        std::string why;
        if (DecodeBzip2Block(m_pending, from, to, m_ready, why))
            return true;
        Fail(why);
        return false;
    }

    std::vector<std::uint8_t> m_pending; // input from the start of the block being read
    std::size_t m_scanByte = 0;          // the next byte of m_pending to look at
    std::uint64_t m_register = 0;        // the last bytes looked at
    std::uint64_t m_minStart = 0;        // the first bit a marker may start at
    std::optional<std::uint64_t> m_blockAt; // where the block being read starts in m_pending
    std::uint8_t m_level = 0;
    std::vector<std::uint8_t> m_ready; // decoded bytes of blocks that checked out
    std::size_t m_readyAt = 0;
    std::string m_failure;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<EntryDecoder> MakeBzip2Decoder()
{
    return std::make_unique<Bzip2Decoder>();
}

} // namespace keldor
