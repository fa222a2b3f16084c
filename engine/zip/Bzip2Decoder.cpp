// bzip2 (method 12) through libbz2, one block at a time. A bzip2 block is known good only at
// its end, where its CRC is checked; libbz2's stream decoder hands out the block's bytes
// before that, so a damaged block would come out as up to 900 kB of wrong data in front of
// the error. Here the blocks are found by their start marker and decoded each on its own
// (Bzip2Blocks.h), their bytes handed out only once they checked out: a damaged entry gives
// exactly its good blocks in front of the damage. Blocks are decoded on a few threads while
// the stream is read on.

#include "engine/zip/MethodDecoders.h"

#include "engine/zip/Bzip2Blocks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace keldor {

namespace {

constexpr std::uint64_t kMarkerMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kBlockMarker = kBzip2BlockMarker;
constexpr std::uint64_t kEndMarker = kBzip2EndMarker;
// A block holds at most 900 kB before its run-length coding, so its compressed form is a
// little over that; anything longer without a marker is not bzip2.
constexpr std::size_t kMaxBlockBytes = 2u << 20;

// Blocks decoded at the same time, each on a thread of its own, while the stream is read on.
unsigned BlocksInFlight()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// One block's outcome, handed over from the thread that decoded it.
struct BlockResult {
    bool good = false;
    std::vector<std::uint8_t> data;
    std::string error;
};

class Bzip2Decoder final : public EntryDecoder {
public:
    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        Step step;
        Deliver(out, step, false);
        if (!m_scanDone && m_blockFailure.empty()) {
            if (in.empty()) {
                Fail("the bzip2 stream is cut short");
            } else if (m_blocks.size() < m_inFlight) {
                m_pending.insert(m_pending.end(), in.begin(), in.end());
                step.consumed = in.size();
                Scan();
            }
        }
        Deliver(out, step, false);
        // Nothing else can move: the oldest block is waited for.
        if (step.consumed == 0 && step.produced == 0 && !out.empty())
            Deliver(out, step, true);
        if (m_readyAt == m_ready.size() && m_blocks.empty()) {
            if (!m_blockFailure.empty()) {
                step.status = Status::Damaged;
                step.error = m_blockFailure;
            } else if (m_scanDone) {
                step.status = m_ended ? Status::End : Status::Damaged;
                step.error = m_failure;
            }
        }
        return step;
    }

private:
    // Hands out decoded bytes in block order: those ready, then the blocks finished (the
    // oldest waited for when wait is set); a block that did not check out ends it all.
    void Deliver(std::span<std::uint8_t> out, Step& step, bool wait)
    {
        for (;;) {
            const std::size_t n = std::min(out.size() - step.produced, m_ready.size() - m_readyAt);
            if (n > 0)
                std::memcpy(out.data() + step.produced, m_ready.data() + m_readyAt, n);
            m_readyAt += n;
            step.produced += n;
            if (m_readyAt < m_ready.size())
                return;
            m_ready.clear();
            m_readyAt = 0;
            if (m_blocks.empty() || step.produced == out.size())
                return;
            if (!wait && m_blocks.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            BlockResult block = m_blocks.front().get();
            m_blocks.pop_front();
            wait = false;
            if (!block.good) {
                m_blockFailure = block.error;
                m_blocks.clear(); // what follows a damaged block is not handed out
                return;
            }
            m_ready = std::move(block.data);
        }
    }

    // The stream cannot be read on: said once the blocks in front of here are out.
    void Fail(std::string why)
    {
        if (m_failure.empty())
            m_failure = std::move(why);
        m_scanDone = true;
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
            m_scanDone = true;
            return false;
        }
        m_blockAt = at;
        m_minStart = at + 48; // the next marker cannot start inside this one
        return true;
    }

    // Starts decoding the block at bits [from, to) of m_pending on a thread of its own, on a
    // copy of its bytes.
    bool DecodeBlock(std::uint64_t from, std::uint64_t to)
    {
        const std::size_t first = static_cast<std::size_t>(from / 8);
        const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>((to + 7) / 8, m_pending.size()));
        std::vector<std::uint8_t> bytes(m_pending.begin() + static_cast<std::ptrdiff_t>(first),
                                        m_pending.begin() + static_cast<std::ptrdiff_t>(last));
        const std::uint64_t shift = std::uint64_t{first} * 8;
        m_blocks.push_back(std::async(std::launch::async, [bytes = std::move(bytes), from = from - shift,
                                                           to = to - shift] {
            BlockResult result;
            result.good = DecodeBzip2Block(bytes, from, to, result.data, result.error);
            return result;
        }));
        return true;
    }

    std::vector<std::uint8_t> m_pending; // input from the start of the block being read
    std::size_t m_scanByte = 0;          // the next byte of m_pending to look at
    std::uint64_t m_register = 0;        // the last bytes looked at
    std::uint64_t m_minStart = 0;        // the first bit a marker may start at
    std::optional<std::uint64_t> m_blockAt; // where the block being read starts in m_pending
    std::uint8_t m_level = 0;
    std::vector<std::uint8_t> m_ready; // decoded bytes of blocks that checked out
    std::size_t m_readyAt = 0;
    std::string m_failure;      // why the stream cannot be read on, if it cannot
    std::string m_blockFailure; // why a block did not check out
    bool m_scanDone = false;    // the end marker was found, or the stream cannot be read on
    bool m_ended = false;
    std::deque<std::future<BlockResult>> m_blocks; // decoding, in stream order
    unsigned m_inFlight = BlocksInFlight();
};

} // namespace

std::unique_ptr<EntryDecoder> MakeBzip2Decoder()
{
    return std::make_unique<Bzip2Decoder>();
}

} // namespace keldor
