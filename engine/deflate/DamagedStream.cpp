/*
 * Decides where a damaged deflate stream can be read and whether decoding may resume at a given
 * bit. The constructor scans the data once for holes, and that sorted list then limits how far a
 * decoder reads. Confirm runs a trial decode up to the next hole, asking ClassifyHeader at block
 * boundaries and EndBelievable at the stream's end. It reuses one inflater and one scratch buffer,
 * so trials cannot overlap.
 */
#include "engine/deflate/DamagedStream.h"

#include "engine/deflate/WorkMeter.h"

#include "engine/deflate/DeflateBlockProbe.h"
#include "engine/deflate/DeflateCodes.h"

#include <algorithm>

namespace keldor::recovery {

namespace {

constexpr std::size_t kHoleRun = 64;
// A candidate block start is taken once this much decodes cleanly from it, or the stream ends
// there, or a whole block decodes.
constexpr std::uint64_t kConfirmOutput = 65536;
// A stream's last block ends where its data end, or, as the caller may tell, just in front of
// what follows it in the data.
constexpr std::uint64_t kEndSlack = 8;

std::vector<Hole> FindHoles(std::span<const std::uint8_t> in)
{
    std::vector<Hole> holes;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t j = i;
        if (in[i] == 0x00 || in[i] == 0xFF) {
            while (j < in.size() && in[j] == in[i])
                ++j;
        }
        if (j - i >= kHoleRun)
            holes.push_back({i, j});
        // For other byte values j still equals i, so i + 1 keeps the scan moving. Holes come out
        // in ascending order without overlap, which the binary search in HoleFrom needs.
        i = std::max(j, i + 1);
    }
    return holes;
}

} // namespace

// The data, believeEnd and stop are referred to, not copied, so they must outlive this object.
DamagedStream::DamagedStream(std::span<const std::uint8_t> data, std::uint8_t placeholder, const EndRule& believeEnd,
                             StopCheck& stop)
    : m_data(data), m_holes(FindHoles(data)), m_believeEnd(believeEnd), m_stop(stop),
      m_unknownWindow(kWindowSize, placeholder), m_scratch(kInflateChunk)
{
}

const Hole* DamagedStream::HoleFrom(std::uint64_t from) const
{
    const auto it = std::lower_bound(m_holes.begin(), m_holes.end(), from,
                                     [](const Hole& h, std::uint64_t at) { return h.begin < at; });
    return it == m_holes.end() ? nullptr : &*it;
}

std::span<const std::uint8_t> DamagedStream::UpToHole(std::uint64_t fromBit) const
{
    // A hole beginning in the very byte that holds fromBit leaves a span ending before that byte,
    // and BitInflater::Start then refuses it.
    const Hole* hole = HoleFrom(fromBit >> 3);
    return hole == nullptr ? m_data : m_data.subspan(0, static_cast<std::size_t>(hole->begin));
}

void DamagedStream::ExtendOverStoredData(std::uint64_t next, std::span<const std::uint8_t>& readable,
                                         BitInflater& inflater) const
{
    if (readable.size() == m_data.size() || ProbeBlock(m_data, next) != BlockKind::Stored)
        return;
    // Skips the three header bits and rounds up to a byte. For next = 13 the header fills bits 13
    // to 15, so the length is at byte 2 and, after two length bytes and their two-byte complement,
    // the data begin at byte 6.
    const std::uint64_t lengthAt = (next + 3 + 7) >> 3;
    const std::uint64_t dataBegin = lengthAt + 4;
    const std::uint64_t dataEnd =
        dataBegin + (m_data[lengthAt] | (static_cast<std::uint64_t>(m_data[lengthAt + 1]) << 8));
    // Acts only if the limit lies within the block's data. With data in bytes 6 to 1005 and holes
    // at 300 and 5000, the limit moves from 300 to 5000. One pass is enough, since
    // HoleFrom(dataEnd) cannot return a hole inside the data.
    while (readable.size() < m_data.size() && readable.size() >= dataBegin && readable.size() < dataEnd) {
        const Hole* hole = HoleFrom(dataEnd);
        readable = hole == nullptr ? m_data : m_data.subspan(0, static_cast<std::size_t>(hole->begin));
    }
    inflater.ExtendInput(readable);
}

HeaderVerdict DamagedStream::ClassifyHeader(std::uint64_t bit) const
{
    const std::span<const std::uint8_t> in = m_data;
    if (ProbeBlock(in, bit) != BlockKind::None)
        return HeaderVerdict::Good;
    const std::uint64_t byte = bit >> 3;
    if (byte >= in.size())
        return HeaderVerdict::Bad;
    const unsigned low = in[byte] >> (bit & 7);
    // From bit offset 6 or 7 the three header bits run into the next byte. At offset 6, low gives
    // two bits and the next byte is shifted left by 2 to supply the third.
    const unsigned bits = (bit & 7) <= 5 ? low : (low | (byte + 1 < in.size() ? in[byte + 1] << (8 - (bit & 7)) : 0u));
    const unsigned type = (bits >> 1) & 3u;
    if (type == 1)
        return HeaderVerdict::Fixed;
    if (type == 0) {
        // An empty stored block is what a flush writes.
        const std::uint64_t aligned = (bit + 3 + 7) >> 3;
        if (aligned + 4 <= in.size() && in[aligned] == 0 && in[aligned + 1] == 0 && in[aligned + 2] == 0xFF &&
            in[aligned + 3] == 0xFF)
            return HeaderVerdict::Good;
    }
    return HeaderVerdict::Bad;
}

bool DamagedStream::EndBelievable(std::uint64_t endBit) const
{
    const std::uint64_t byte = (endBit + 7) >> 3;
    // With 1000 bytes of data, an end at byte 992 or later is accepted outright. An earlier one
    // needs the caller's rule, and without a rule it is refused.
    if (byte + kEndSlack >= m_data.size())
        return true;
    return m_believeEnd && m_believeEnd(m_data, endBit);
}

// Only the headers after the first block are classified here, not the one at `bit` itself. The
// placeholder window keeps early back-references from failing, so the output may be wrong and is
// used only for its size.
bool DamagedStream::Confirm(std::uint64_t bit)
{
    if (!m_trial.Start(UpToHole(bit), bit, &m_unknownWindow))
        return false;
    std::uint64_t total = 0;
    int blocks = 0;
    bool fixedSeen = false;
    for (;;) {
        // A fixed-code block on the way is followed to the stream's end, however far that is.
        if (m_stop())
            return false;
        const auto step = m_trial.Step(m_scratch.data(), m_scratch.size());
        CountWork(step.produced);
        total += step.produced;
        if (step.status == Z_STREAM_END)
            return EndBelievable(m_trial.BitPosition());
        // Running out of readable input, at a hole or at the end of the data, also lands here once
        // inflate can make no more progress.
        if (step.status != Z_OK)
            return false;
        if (!fixedSeen && total >= kConfirmOutput)
            return true;
        if (!step.atBlockEnd)
            continue;
        const HeaderVerdict next = ClassifyHeader(m_trial.BitPosition());
        if (next == HeaderVerdict::Bad)
            return false;
        if (next == HeaderVerdict::Fixed) {
            fixedSeen = true;
            continue;
        }
        // A block counts once the header after it is good. After a fixed-code block neither this
        // count nor the output size can confirm; only the stream's end can.
        if (!fixedSeen && ++blocks >= 2)
            return true;
    }
}

} // namespace keldor::recovery
